// `Gui::dialog`: the open box drawn in its frame over the faded screen, and
// its answer applied after drawing (a chosen row, an action, the audio-saved
// box's buttons, or the make-video box's edit and answer), one answer a frame.
#include <string>
#include <variant>

#include <fmt/format.h>

#include "tarnvik/live/door.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/saved_ui.hpp"
#include "tarnvik/live/gui/video_box.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/video/video_box.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float COMPARE_TOP = 84.0f;  // the compare box hangs this far below the window's top

Action close() { return act::CloseDialog{}; }

// The saved-file panel's answer: the copy's record, and Play, Show or Close
// while the audio-saved box is still the one open.
void apply_saved(LiveDoor& app, platform::FrameServices* services, const SavedAnswer& saved) {
    if (saved.copied) {
        app.run_action(act::PathCopied{*saved.copied});
    }
    if (saved.repaint_soon && services != nullptr) services->repaint_after(COPIED_REPAINT);
    if (saved.button == saved_button::NONE) return;
    const LiveView view = app.view();
    const auto* box = std::get_if<dialog::AudioSaved>(&view.box);
    if (box == nullptr) return;
    if (saved.button == saved_button::CLOSE) return app.run_action(close());
    if (const auto done = open_saved(saved.button, box->path); !done) {
        app.run_action(act::Report{saved_failure(done.error(), box->path)});
    }
}

}  // namespace

void Gui::dialog(const LiveView& view) {
    BoxAnswer answer;
    std::optional<Action> outside;  // what a click on the backdrop means; none: it is ignored
    bool outside_clicked = false;
    std::optional<SavedAnswer> saved;
    std::uint8_t video_answer = NO_VIDEO_ANSWER;
    std::optional<Action> video_edit;    // the make-video box's fields, when the frame changed them
    std::optional<Action> video_copied;  // its saved panel's path copy, when the frame made one
    std::optional<CompareAnswer> compared;
    std::optional<AboutPress> about;
    bool guide = false;
    const bool host = view.output_mode == player::OutputMode::Host;
    bool appearing = false;
    const auto show = [&](PopUp popup, const std::function<void()>& body) {
        const bool clicked = popup.show(body);
        appearing = popup.appearing;
        return clicked;
    };
    std::visit(
        [&](const auto& box) {
            using Box = std::decay_t<decltype(box)>;
            if constexpr (std::is_same_v<Box, dialog::List>) {
                if (box.kind == ListKind::Help) {
                    const std::vector<Shortcut> rows = app_->help_rows(host);
                    outside_clicked = show(PopUp{.title = box.title},
                        [&] { guide = help_body(rows, product::get().description, answer); });
                } else {
                    outside = close();
                    outside_clicked = show(PopUp{.title = title_lines(box.title).first},
                        [&] { list_body(box, shown_row, answer); });
                }
            } else if constexpr (std::is_same_v<Box, dialog::SavePreset>) {
                outside_clicked = show(PopUp{.title = box.title}, [&] { save_body(box, answer); });
            } else if constexpr (std::is_same_v<Box, dialog::SlotSettings>) {
                const std::size_t slot = std::min<std::size_t>(box.slot, view.slots.size() - 1);
                const std::string title = fmt::format("Slot {}: {}", slot_letter(slot), view.slots[slot].name);
                outside = act::LayerEdit{.field = static_cast<std::uint8_t>(LayerEdit::Close)};
                outside_clicked = show(PopUp{.title = title}, [&] { slot_body(view.slots[slot], answer); });
            } else if constexpr (std::is_same_v<Box, dialog::About>) {
                outside = close();
                const platform::TextureId picture = icon(ABOUT_ICON_SIZE);
                outside_clicked = show(PopUp{}, [&] { about = about_body(box, host, picture); });
            } else if constexpr (std::is_same_v<Box, dialog::Compare>) {
                if (view.compare) {
                    const std::string title = compare_title(view.compare->compare);
                    const CompareFile file{view.file.has_value(), view.file && view.file->playing};
                    // It ends above the keys drawn over it, else above the window's bottom.
                    const std::optional<float> keys_top =
                        keys_rect ? std::optional<float>(keys_rect->top) : std::nullopt;
                    show(PopUp{.title = title, .dims = false, .top = COMPARE_TOP, .bottom_limit = keys_top}, [&] {
                        compared.emplace();
                        compare_body(view.compare->compare, view.compare->edited, file, view.fine, wheel, *compared);
                    });
                }
            } else if constexpr (std::is_same_v<Box, dialog::Confirm>) {
                outside = close();
                outside_clicked = show(PopUp{.title = confirm_title(box.then, product::get().name)},
                    [&] { confirm_body(box, answer); });
            } else if constexpr (std::is_same_v<Box, dialog::AudioSaved>) {
                outside_clicked = show(PopUp{.title = "Render to audio"}, [&] {
                    content_width(600.0f);
                    saved = saved_ui("Audio saved", box.path, box.text, box.copied, "Play", app_->now(), copy_asked);
                });
            } else if constexpr (std::is_same_v<Box, dialog::Video>) {
                // Drawn from the view's copy with the window's own screen state; what the
                // frame changed of the copy goes back as actions.
                video::hand::VideoBox edited = box.box;
                if (!video_screen) video_screen = std::make_unique<VideoBoxScreen>();
                outside_clicked = show(PopUp{.title = "Make a song video"}, [&] {
                    BoxFrame context{.services = services_,
                                     .textures = preview_textures,
                                     .now = app_->now(),
                                     .copy_asked = copy_asked,
                                     .keys = slider_keys,
                                     .parent_window = platform::window_handle(),
                                     .organ = product::get().name == product::ORGAN.name};
                    video_answer = box_ui(edited, *video_screen, context);
                    crosshair = crosshair || context.crosshair;
                });
                if (video::hand::BoxEdit edit = edited.edit(); edit != box.box.edit())
                    video_edit = act::EditVideo{std::move(edit)};
                if (edited.copied && edited.copied != box.box.copied) {
                    video_copied = act::PathCopied{edited.copied->failure};
                }
            }
            // The key-curve box is never opened.
        },
        view.box);

    // A new box is measured in its first frame and shown in the next: at once.
    if (appearing && services_ != nullptr) services_->repaint_after(std::chrono::milliseconds(0));
    if (outside_clicked && outside) answer = BoxAnswer{.action = outside};
    if (saved) apply_saved(*app_, services_, *saved);
    if (about) apply_about(*app_, *about);
    if (compared) apply_compare(*app_, *compared);
    if (guide) open_user_guide(*app_, host);
    // The make-video box's edit, then its answer, after it was drawn, in the same frame.
    if (video_edit) app_->run_action(*video_edit);
    if (video_copied) app_->run_action(*video_copied);
    if (video_answer != NO_VIDEO_ANSWER) app_->run_action(act::VideoAnswer{video_answer});
    if (answer.chosen) {
        app_->run_action(act::SelectRow{*answer.chosen});
        app_->run_action(act::ConfirmDialog{});
    } else if (answer.action) {
        app_->run_action(*answer.action);
    }
}

}  // namespace tarnvik::live::gui

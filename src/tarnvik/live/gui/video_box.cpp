/*
 * Draws the video-making box each frame and turns its clicks into changes to the box's choices and
 * into a numbered answer. box_ui first takes any finished colour or picture answer, then draws the
 * stage the box is in: editing, making, saved or failed. Editing writes straight into box.choices.
 * VideoBoxScreen keeps what must outlive a frame: the pending file and colour jobs, and the cached
 * preview (Thumb) whose texture goes back through TextureReturn when the preview is replaced.
 * thumb must run before position_row and copy_ui, because both read screen.preview; helpers such
 * as same_path, video_length, used_part and colour_under only compute and never draw.
 */
#include "tarnvik/live/gui/video_box.hpp"

// Sections: [section] textures · [section] the preview · [section] words · [section] picture box ·
// [section] boxes' answers · [section] editing · [section] making, saved, failed · [section] box_ui

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/base/maker.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/saved_ui.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/palette.hpp"

namespace tarnvik::live::gui {
namespace video_box_ui {

using video::hand::VideoBox;
using video::hand::Way;

// Layout sizes in the toolkit's screen units. Grid content starts LABEL_COLUMN + COLUMN_GAP = 160
// right of a row's start.
constexpr float BOX_WIDTH = 600.0f;
constexpr float LABEL_COLUMN = 148.0f;  // the grid's first column; 12 between the columns
constexpr float COLUMN_GAP = 12.0f;
constexpr float FIELD_WIDTH = 440.0f;
constexpr float LABEL_PT = 13.5f;
constexpr float NOTE_PT = 12.5f;
constexpr float ROW_GAP = 8.0f;
constexpr float SLIDER_LENGTH = 300.0f;
constexpr float PROGRESS_LENGTH = 560.0f;
constexpr Colour CHOSEN = palette::SELECTED_ROW;    // rgb(70, 84, 112)
constexpr Colour NOT_CHOSEN = palette::BUTTON_FILL;  // rgb(50, 60, 80)
constexpr Colour LABEL = palette::TEXT;
constexpr Colour QUIET = palette::DIM_TEXT;
constexpr Colour WARNING = palette::YELLOW;
// While a file or colour box is open its answer is looked for this often.
constexpr std::chrono::milliseconds BOX_ANSWER_REPAINT{100};

// The platform's numeric texture id is widened through uintptr_t so it can travel as the toolkit's
// pointer-sized ImTextureID; AddImage later hands it back unchanged.
ImTextureID toolkit_texture(platform::TextureId texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

std::string file_name(const std::filesystem::path& path) { return base::lossy(path.filename().native()); }

// Any theme not matched here reads "Dark", including the one the Colors row labels "Dark".
std::string_view theme_label(video::draw::ThemeName theme) {
    switch (theme) {
        case video::draw::ThemeName::Warm: return "Warm";
        case video::draw::ThemeName::Light: return "Light";
        default: return "Dark";
    }
}

// With no services nothing is scheduled, and the box is only drawn again when something else asks
// for a frame.
void repaint_soon(BoxFrame& frame, std::chrono::milliseconds after) {
    if (frame.services != nullptr) frame.services->repaint_after(after);
}

// A button of a row in the window's look (as `act`'s), its label drawn as
// text; the next one beside it. True when clicked.
bool row_button(std::string_view label, Colour fill) {
    // The button is 26 tall and as wide as its label plus 26, so its label gets 13 of room on each
    // side.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect rect{at.x, at.y, at.x + text_width(label, Family::words, WIDGET_TEXT_PT) + 26.0f, at.y + 26.0f};
    // The room is taken before the button is sensed and drawn, so the cursor and the layout move
    // past it like any other item.
    take_room(Rect{rect.left, rect.top, rect.right, rect.bottom});
    const Sensed sensed = sense_area("video box button", label, rect);
    // Held beats hovered: the fill is 44 brighter while pressed, 22 brighter under the pointer,
    // else as given.
    const Colour shown = sensed.held ? brighter(fill, 44) : sensed.hovered ? brighter(fill, 22) : fill;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), faded(shown), 4.0f);
    draw_text(list, label, Family::words, WIDGET_TEXT_PT, Anchor::centre,
              {(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f - 1.0f}, palette::TEXT);
    // Keeps the next item on the same line; a row of these needs end_row after its last button.
    ImGui::SameLine();
    return sensed.clicked;
}

// Ends a row of buttons: the cursor to the next line.
void end_row() { ImGui::NewLine(); }

}  // namespace video_box_ui

// [section] textures

void TextureReturn::give_back(platform::TextureId texture) const {
    // A zero id stands for no texture and is never released; without services there is nothing to
    // release to.
    if (services_ != nullptr && texture != 0) services_->release(texture);
}

// The texture is returned when its owner goes, so replacing or resetting a Thumb releases its
// upload with it.
PreviewTexture::~PreviewTexture() {
    if (to_) to_->give_back(id_);
}

// [section] the preview

namespace video_box_paths {

// The parts of a path that name something: "." parts and the empty parts of
// repeated or trailing separators are passed over.
bool passed_over(const std::filesystem::path& part) { return part.empty() || part == "."; }

// Whether two paths name the same file or folder part by part, letter case
// significant, without looking at the files (".." is a part like any other).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Both iterators skip passed-over parts before each comparison, so "a//b/./" and "a/b" are
    // equal while "A/b" and "a/b" are not.
    auto i = a.begin(), j = b.begin();
    for (;;) {
        while (i != a.end() && passed_over(*i)) ++i;
        while (j != b.end() && passed_over(*j)) ++j;
        // Equal only when both run out together; a path that is a strict prefix of the other gives
        // false.
        if (i == a.end() || j == b.end()) return i == a.end() && j == b.end();
        if (i->native() != j->native()) return false;
        ++i, ++j;
    }
}

}  // namespace video_box_paths

const Thumb* VideoBoxScreen::thumb(video::hand::VideoBox& box) {
    using namespace video::hand;
    Choices& choices = box.choices;
    if (!choices.picture) return nullptr;
    const std::filesystem::path& picture = *choices.picture;

    // The cache key is the picture, the shape and the theme; while they stay
    // the file is not looked at again.
    const bool fits = preview && video_box_paths::same_path(preview->path, picture) &&
                      preview->landscape == choices.landscape && preview->theme == choices.theme;
    // A change of picture, shape or theme rebuilds both the cover copy and the small picture; with
    // all three the same, neither is made again.
    if (!fits) {
        // A picture that fails is dropped at once, and the old preview with it.
        const auto fail = [&](std::string sentence) -> const Thumb* {
            // The reason is kept for the editing view to show in yellow, and the picture choice is
            // cleared, so the next frame does not retry the same file.
            box.picture_problem = std::move(sentence);
            choices.picture.reset();
            preview.reset();
            return nullptr;
        };
        // The cover copy is made first and filled with the theme's background colour; if it fails,
        // the small picture is never tried.
        auto cover = cover_copy(picture, choices.landscape, video::draw::colours_of(choices.theme).background);
        if (!cover) return fail(std::move(cover.error()));
        auto small = small_picture(picture);
        if (!small) return fail(std::move(small.error()));
        Thumb made;
        made.path = picture;
        made.small = std::move(*small);
        made.cover = std::move(*cover);
        made.landscape = choices.landscape;
        made.theme = choices.theme;
        // Assigning a new Thumb destroys the old one, and its PreviewTexture gives the old upload
        // back.
        preview = std::move(made);  // the old preview and its texture go
    }

    // The default note colour: the picture's remembered one, else its vivid
    // colour. Only the choices in memory change; nothing is written.
    if (!choices.note) {
        // A colour remembered for this picture wins over one worked out from it, so the way it was
        // chosen comes back too.
        if (const auto kept = choices.colours.find(picture_key(picture)); kept != choices.colours.end())
            choices.note = NoteColour{kept->second.way, kept->second.colour};
        else
            choices.note = NoteColour{Way::Eyedropper, video::palette::vivid(preview->small.pixels)};
    }
    // A note colour is only filled in when none is set, so a colour the user picked is never
    // overwritten here.
    return &*preview;
}

// [section] words

std::string video_length(std::optional<double> song_s, bool card) {
    // Without a known song length the video's length is shown as "unknown".
    if (!song_s) return "unknown";
    // Adds 3.5 s when the end card is on, else 2.0 s. Example: a 125.4 s song with the card gives
    // 128.9, which rounds to 129 and reads "2:09"; without the card, 127.4 gives "2:07".
    const double seconds = *song_s + (card ? 3.5 : 2.0);
    // NaN or infinite lengths show as 0:00 and negative ones are raised to 0, so the unsigned cast
    // below never sees a value it cannot hold.
    const double whole = std::isfinite(seconds) ? std::max(std::round(seconds), 0.0) : 0.0;
    // The cap at 1e15 keeps a huge length inside uint64 before the cast.
    const auto total = static_cast<std::uint64_t>(std::min(whole, 1e15));
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string details_line(const std::filesystem::path& midi, std::optional<double> song_s, bool card) {
    // Puts the MIDI file's name in front of the video length, so the editing view heads its
    // details with both.
    return fmt::format("{} \u00b7 the whole song: the video is {} long", video_box_ui::file_name(midi), video_length(song_s, card));
}

std::string folder_hint(bool organ, bool landscape, const std::filesystem::path& folder,
                        const std::optional<std::filesystem::path>& home) {
    const std::string_view for_what = landscape ? "YouTube and websites" : "YouTube Shorts, Instagram Reels and TikTok";
    const std::string_view edition = organ ? "Bellowyn" : "Quorzel";
    // The sentence names "Documents" itself: only a folder of that very name will do.
    if (home && video_box_paths::same_path(folder, *home / "Documents" / edition / "videos")) {
        return fmt::format("Saved in the videos folder in Documents/{}, as an .mp4 for {}.", edition, for_what);
    }
    // Any other folder is shown in full, its path text passed through base::lossy.
    return fmt::format("Saved in {}, as an .mp4 for {}.", base::lossy(folder.string()), for_what);
}

std::string tag_label(bool organ) {
    return fmt::format("Show \"Made with {}\" and {} along the bottom", organ ? "Bellowyn" : "Quorzel", MAKER_DOMAIN);
}

std::string card_label(bool organ) {
    return fmt::format("Show \"Made with {}\" and {} at the end, for 3 seconds", organ ? "Bellowyn" : "Quorzel",
                       MAKER_DOMAIN);
}

// The comma and the stage text are added only when there is text. Example: 40 percent with no text
// reads "… 40%".
std::string making_line(const std::filesystem::path& midi, std::uint32_t percent, std::string_view text) {
    return fmt::format("Making your video of {}\u2026 {}%{}{}", video_box_ui::file_name(midi), percent, text.empty() ? "" : ", ", text);
}

// [section] picture box

std::optional<std::filesystem::path> picture_start(const std::optional<std::filesystem::path>& picture) {
    // The error_code keeps is_directory from throwing; a folder that cannot be checked counts as
    // not a folder, and the next choice is tried.
    std::error_code error;
    // The folder of the current picture comes first, then the system Pictures folder, else no
    // start folder at all.
    if (picture && !picture->parent_path().empty() && std::filesystem::is_directory(picture->parent_path(), error))
        return picture->parent_path();
    if (auto pictures = desktop::known_folder(desktop::Known::Pictures);
        pictures && std::filesystem::is_directory(*pictures, error))
        return pictures;
    return std::nullopt;
}

browse::Kind picture_box(const std::optional<std::filesystem::path>& picture, std::string parent_window) {
    return browse::Kind{.start_folder = picture_start(picture),
                        .filters = {browse::PICTURE_FILTER},
                        .title = "Choose a picture",
                        .parent_window = std::move(parent_window)};
}

// [section] position row and preview (the pure parts)

Overflow overflow_of(const video::hand::CoverSizes& sizes) {
    // Across is tested first, so a picture too big both ways counts as across.
    if (sizes.full_width > sizes.area_width) return Overflow::across;
    if (sizes.full_height > sizes.area_height) return Overflow::down;
    return Overflow::none;
}

std::int64_t after_keys(std::int64_t value, const SliderKeys& keys) {
    // End and Home jump to the ends of the 0 to 1000 range; otherwise each step moves 50. Example:
    // 500 with steps = -2 gives 400. Results outside the range are clamped by position_row when
    // stored.
    if (keys.end) return 1000;
    if (keys.home) return 0;
    return value + 50 * static_cast<std::int64_t>(keys.steps);
}

std::optional<UsedPart> used_part(const video::hand::CoverSizes& sizes, std::int64_t position) {
    // Nothing is shaded when the whole picture fits, or when a zero full size would make the
    // shares below divide by zero.
    if (overflow_of(sizes) == Overflow::none || sizes.full_width == 0 || sizes.full_height == 0) return std::nullopt;
    // Each edge is a share of the full-size picture. Example: full_width 1600, area_width 1000 and
    // a crop offset of x = 300 give left 0.1875 and right 0.8125.
    const video::hand::CropOffset offset = video::hand::crop_offset(sizes, std::clamp<std::int64_t>(position, 0, 1000));
    const auto share = [](std::uint64_t part, std::uint64_t whole) {
        return static_cast<double>(part) / static_cast<double>(whole);
    };
    return UsedPart{.left = share(offset.x, sizes.full_width),
                    .top = share(offset.y, sizes.full_height),
                    .right = share(offset.x + sizes.area_width, sizes.full_width),
                    .bottom = share(offset.y + sizes.area_height, sizes.full_height)};
}

std::optional<video::text::Rgb> colour_under(const video::hand::CoverCopy& cover, double x, double y) {
    const video::hand::CoverSizes& s = cover.sizes;
    // Zero sizes give no colour, which also keeps full - 1 in place() from wrapping round below
    // zero.
    if (s.full_width == 0 || s.full_height == 0 || s.cover_width == 0 || s.cover_height == 0) return std::nullopt;
    // The cover copy is read as 3 bytes per pixel, row by row; a shorter buffer gives no colour
    // rather than a read past its end.
    if (cover.pixels.size() < s.cover_width * s.cover_height * 3) return std::nullopt;
    const auto place = [](double share, std::uint64_t full) {
        // A share that is not finite is taken as 0, and the place is clamped to the last column or
        // row, so x = 1.0 lands on the last pixel.
        const double at = std::floor((std::isfinite(share) ? share : 0.0) * static_cast<double>(full));
        return static_cast<std::uint64_t>(std::clamp(at, 0.0, static_cast<double>(full - 1)));
    };
    const std::uint64_t column = place(x, s.full_width);
    const std::uint64_t row = place(y, s.full_height);
    // reduction scales a full-size place into the cover copy, and the sampled square's side grows
    // with it: round(5k), at least 1.
    const double k = s.reduction;
    const auto side = static_cast<std::uint64_t>(std::max(std::round(5.0 * k), 1.0));
    const auto centre_x = static_cast<std::int64_t>((static_cast<double>(column) + 0.5) * k);
    const auto centre_y = static_cast<std::int64_t>((static_cast<double>(row) + 0.5) * k);
    // The square is pulled back inside the edges rather than cut short. Example: k = 0.5 and x =
    // 0.25 of a 2000-wide picture give column 500, a centre at 250 of a 1000-wide cover copy, side
    // 3, and columns 249 to 251.
    const auto start = [side](std::int64_t centre, std::uint64_t extent) {
        const std::int64_t around = std::max<std::int64_t>(centre - static_cast<std::int64_t>(side / 2), 0);
        const std::int64_t last = std::max<std::int64_t>(static_cast<std::int64_t>(extent) - static_cast<std::int64_t>(side), 0);
        return static_cast<std::uint64_t>(std::min(around, last));
    };
    const std::uint64_t left = start(centre_x, s.cover_width);
    const std::uint64_t top = start(centre_y, s.cover_height);
    const std::uint64_t right = std::min(left + side, s.cover_width);
    const std::uint64_t bottom = std::min(top + side, s.cover_height);
    const std::uint64_t n = (right - left) * (bottom - top);
    if (n == 0) return std::nullopt;
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint64_t r = top; r < bottom; ++r)
        for (std::uint64_t c = left; c < right; ++c)
            for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += cover.pixels[(r * s.cover_width + c) * 3 + ch];
    // A rounded mean: adding half of n before dividing rounds 4.5 up to 5, and no result can pass
    // 255.
    const auto mean = [n](std::uint64_t total) { return static_cast<std::uint8_t>((total + n / 2) / n); };
    return video::text::Rgb{mean(sum[0]), mean(sum[1]), mean(sum[2])};
}

namespace video_box_ui {

// [section] boxes' answers

// The colour box's answer, as the box keeps it: the system's colour box run
// as a job of the box's own answer type, let run when the box goes.
base::Job<std::optional<video::text::Rgb>> colour_box(video::text::Rgb start) {
    // The job runs the system colour box seeded with the current note colour. A failure becomes
    // the job's error, and a cancelled box becomes an empty answer.
    auto job = base::Job<std::optional<video::text::Rgb>>::start(
        "colour box", [start](base::JobControl&) -> std::expected<std::optional<video::text::Rgb>, std::string> {
            const auto chosen = browse::ask_colour({start.r, start.g, start.b});
            if (!chosen) return std::unexpected(chosen.error());
            if (!*chosen) return std::nullopt;
            return video::text::Rgb{(*chosen)->red, (*chosen)->green, (*chosen)->blue};
        });
    job.let_run();
    return job;
}

void take_colour_answer(VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame) {
    // Each call polls the job once, and it runs once at the start of every frame while the box is
    // drawn.
    if (!screen.colour_answer) return;
    auto end = screen.colour_answer->poll();
    if (!end) {
        // While the box is still open, a repaint is asked for so its answer is seen within
        // BOX_ANSWER_REPAINT even if nothing else moves.
        if (screen.colour_answer->running()) return repaint_soon(frame, BOX_ANSWER_REPAINT);
        screen.colour_answer.reset();  // it holds no job
        return;
    }
    // The job is cleared before the answer is used, so the next click on "Choose color…" can open
    // a new box.
    screen.colour_answer.reset();
    if (!end->has_value()) {
        box.picture_problem = end->error();  // no box could be shown, or it failed: said under the choices
        return;
    }
    if (!end->value()) return;  // cancelled
    // A picked colour is stored as Picker, and keep_for_picture is called right after, so the
    // choice is kept with the picture.
    box.choices.note = video::hand::NoteColour{Way::Picker, *end->value()};
    box.choices.keep_for_picture();
}

void take_picture_answer(VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame) {
    if (!screen.picture_answer) return;
    auto end = screen.picture_answer->poll();
    if (!end) {
        // As with the colour box, the repaint keeps frames coming until the file box answers.
        if (screen.picture_answer->running()) return repaint_soon(frame, BOX_ANSWER_REPAINT);
        screen.picture_answer.reset();
        return;
    }
    screen.picture_answer.reset();
    if (!end->has_value()) {
        box.picture_problem = end->error();  // no box could be shown, or it failed; the picture stays
        return;
    }
    if (!end->value()) return;  // cancelled
    const std::filesystem::path chosen = *end->value();
    // Opened once and let go: a picture that cannot be used keeps the old one.
    if (auto opened = video::backdrop::open(chosen); !opened) {
        box.picture_problem = std::move(opened.error());
        return;
    }
    // Choosing a working picture clears any earlier problem before bring_back is called.
    box.choices.picture = chosen;
    box.picture_problem.reset();
    box.choices.bring_back();
}

// [section] editing

// One row of the grid: the label in the first column, `content` in the second.
template <class Content>
void grid_row(std::string_view label, Content content) {
    // The label is drawn 13 below the row's top, level with the middle of a 26-tall button.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    if (!label.empty())
        draw_text(ImGui::GetWindowDrawList(), label, Family::words, LABEL_PT, Anchor::left_centre,
                  {start.x, start.y + 13.0f}, LABEL);
    ImGui::SetCursorScreenPos(ImVec2(start.x + LABEL_COLUMN + COLUMN_GAP, start.y));
    // The group keeps every line of the content in the second column and makes the grid row as
    // tall as the content.
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    space(ROW_GAP);
}

// The toolkit calls this when typed text outgrows the buffer; the string is resized, and the
// buffer pointer is set again because resize may move its storage.
int resize_text(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// A one-line field editing `text`; the toolkit shows the typed bytes as text.
void text_field(const char* id, std::string& text, const char* placeholder) {
    ImGui::PushFont(FontAtlas::shared().font(Family::words, 14.0f));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, palette::BAR_FILL);
    ImGui::PushStyleColor(ImGuiCol_Text, LABEL);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, QUIET);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 4.0f));
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    // The size passed is capacity + 1, counting the terminator that std::string keeps after its
    // capacity; growing past it goes through resize_text.
    ImGui::InputTextWithHint(id, placeholder, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                             resize_text, &text);
    // The pops match the pushes above: two style values, three colours and one font.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
}

// The chosen picture's name as a chosen button that does nothing: outside
// text, drawn as text and cut to its room.
void picture_name(const std::filesystem::path& picture) {
    const std::string name = file_name(picture);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Capped at 200, so a long name is cut by words_in.
    const float width = std::min(text_width(name, Family::words, WIDGET_TEXT_PT) + 26.0f, 200.0f);
    const Rect rect{at.x, at.y, at.x + width, at.y + 26.0f};
    take_room(Rect{rect.left, rect.top, rect.right, rect.bottom});
    const Sensed sensed = sense_area("video box", "picture name", rect);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom),
                                              faded(sensed.hovered ? brighter(CHOSEN, 22) : CHOSEN), 4.0f);
    words_in({rect.left + 13.0f, rect.top, rect.right - 8.0f, rect.bottom - 1.0f}, name, Family::words,
             WIDGET_TEXT_PT, LABEL);
    // The full name is shown as a tip only when the button reached its cap, which is when it may
    // have been cut.
    if (sensed.hovered && width >= 200.0f) tip(name);
    ImGui::SameLine();
}

void background_row(VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame) {
    // "None" shows as chosen whenever no picture is set; clicking it also clears any picture
    // problem.
    if (row_button("None", box.choices.picture ? NOT_CHOSEN : CHOSEN)) {
        box.choices.picture.reset();
        box.picture_problem.reset();
    }
    if (box.choices.picture) picture_name(*box.choices.picture);
    // One file box at a time: a second click while it is open does nothing.
    if (row_button("Choose picture\u2026", NOT_CHOSEN) && !screen.picture_answer) {
        screen.picture_answer = browse::open_box(picture_box(box.choices.picture, frame.parent_window));
        repaint_soon(frame, BOX_ANSWER_REPAINT);
    }
    end_row();
    wrapped("A JPEG or PNG photo. It fills the space behind the falling notes; the title and the keyboard stay on the "
            "plain background.",
            Family::words, NOTE_PT, QUIET);
}

void note_colour_row(VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame) {
    // With no note colour yet, the buttons treat the way as Theme with a zero colour.
    const video::hand::NoteColour current = box.choices.note.value_or(video::hand::NoteColour{Way::Theme, {}});
    const struct {
        const char* label;
        Way way;
    } ways[] = {{"From the picture", Way::Eyedropper}, {"Choose color\u2026", Way::Picker}, {"From Colors", Way::Theme}};
    for (const auto& w : ways) {
        // The buttons are coloured from `current` as read before any click, so a new choice shows
        // as chosen from the next frame.
        if (!row_button(w.label, current.way == w.way ? CHOSEN : NOT_CHOSEN)) continue;
        // Switching ways keeps the colour as it was; for Picker the colour box then starts from it
        // and its answer replaces it later.
        box.choices.note = video::hand::NoteColour{w.way, current.colour};
        box.choices.keep_for_picture();
        if (w.way == Way::Picker && !screen.colour_answer) {
            screen.colour_answer = colour_box(current.colour);
            repaint_soon(frame, BOX_ANSWER_REPAINT);
        }
    }
    if (current.way != Way::Theme) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float top = at.y + 3.0f;
        // The Dummy takes the swatch's room and ends the row itself, so end_row is only needed
        // when no swatch is drawn.
        ImGui::Dummy(ImVec2(28.0f, 26.0f));
        ImDrawList* list = ImGui::GetWindowDrawList();
        const video::text::Rgb c = current.colour;
        list->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + 28.0f, top + 20.0f), rgba(c.r, c.g, c.b), 3.0f);
        list->AddRect(ImVec2(at.x, top), ImVec2(at.x + 28.0f, top + 20.0f), QUIET, 3.0f, 0, 1.0f);
    } else {
        end_row();
    }
}

void checks(VideoBox& box, const BoxFrame& frame) {
    video::hand::Choices& c = box.choices;
    // tick reports a click, and the choice flips here.
    if (tick(c.bar, "Show a progress bar at the top")) c.bar = !c.bar;
    wrapped("A line under the title that fills as the song plays. YouTube Shorts shows no timeline of its own.",
            Family::words, NOTE_PT, QUIET);
    if (tick(c.tag, tag_label(frame.organ))) c.tag = !c.tag;
    if (tick(c.card, card_label(frame.organ))) c.card = !c.card;
}

std::uint8_t editing(VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame) {
    // Stays NO_VIDEO_ANSWER unless Make (0) or Cancel (1) is clicked this frame.
    std::uint8_t answer = NO_VIDEO_ANSWER;
    text_line(details_line(box.request.midi, box.length, box.choices.card), Family::words, 13.0f, QUIET);
    space(8.0f);
    video::hand::Choices& c = box.choices;
    grid_row("Title", [&] { text_field("##video title", box.title, ""); });
    grid_row("Under the title", [&] { text_field("##under the title", c.second, "Your name or channel (optional)"); });
    grid_row("Colors", [&] {
        const std::pair<const char*, video::draw::ThemeName> themes[] = {{"Dark", video::draw::ThemeName::Quillo},
                                                                         {"Warm", video::draw::ThemeName::Warm},
                                                                         {"Light", video::draw::ThemeName::Light}};
        for (const auto& [label, theme] : themes)
            if (row_button(label, c.theme == theme ? CHOSEN : NOT_CHOSEN)) c.theme = theme;
        end_row();
    });
    grid_row("Shape", [&] {
        if (row_button("Tall, for phones", c.landscape ? NOT_CHOSEN : CHOSEN)) c.landscape = false;
        if (row_button("Wide, for YouTube", c.landscape ? CHOSEN : NOT_CHOSEN)) c.landscape = true;
        end_row();
    });
    grid_row("Background", [&] { background_row(box, screen, frame); });
    // The preview is made (or found) for the picture, shape and theme as they are now.
    if (c.picture && screen.thumb(box) != nullptr) {
        grid_row("Picture position", [&] { position_row(box, *screen.preview, frame); });
    }
    if (c.picture && screen.thumb(box) != nullptr) {
        // The way is read before note_colour_row can change it, so the preview's picking and its
        // note follow the way the frame began with.
        const Way way = c.note ? c.note->way : Way::Theme;  // as the frame began
        grid_row("Note color", [&] { note_colour_row(box, screen, frame); });
        grid_row("", [&] {
            copy_ui(box, screen, way == Way::Eyedropper, frame);
            if (way == Way::Eyedropper) {
                text_line("Click or drag over the picture to take a color from it.", Family::words, NOTE_PT, QUIET);
            } else if (way == Way::Theme) {
                text_line(fmt::format("The notes in {}'s three colors, as without a picture.", theme_label(c.theme)),
                          Family::words, NOTE_PT, QUIET);
            }
        });
    }
    grid_row("", [&] { checks(box, frame); });
    space(4.0f);
    // The picture problem comes from a failed file box, colour box or picture, and it stays shown
    // until a working picture or "None" clears it.
    if (box.picture_problem) wrapped(*box.picture_problem, Family::words, 13.0f, WARNING);
    wrapped(folder_hint(frame.organ, c.landscape, box.folder, box.home), Family::words, 13.0f, QUIET);
    space(8.0f);
    // Cancel is drawn after Make, so if both report a click, 1 wins.
    if (row_button("Make", PRIMARY_FILL)) answer = 0;
    if (row_button("Cancel", CANCEL_FILL)) answer = 1;
    hint("Tab: next \u00b7 Enter: make \u00b7 Esc: cancel");
    return answer;
}

// [section] making, saved, failed

std::uint8_t making(const VideoBox& box, const video::hand::stage::Making& stage) {
    std::uint8_t answer = NO_VIDEO_ANSWER;
    text_line(making_line(box.request.midi, stage.percent, stage.text), Family::words, 14.0f, LABEL);
    space(8.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The percent is capped at 100 before it sizes the fill. Example: 45 percent fills 560 × 0.45
    // = 252.
    const float filled = PROGRESS_LENGTH * static_cast<float>(std::min(stage.percent, 100u)) / 100.0f;
    ImGui::Dummy(ImVec2(PROGRESS_LENGTH, 14.0f));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(at, ImVec2(at.x + PROGRESS_LENGTH, at.y + 14.0f), faded(palette::BAR_FILL), 3.0f);
    // At 0 percent no fill is drawn, only the empty track.
    if (filled > 0.0f) list->AddRectFilled(at, ImVec2(at.x + filled, at.y + 14.0f), faded(palette::BLUE), 3.0f);
    space(8.0f);
    // Cancel video answers 2 and Close answers 3. The hint says closing leaves the video going.
    if (row_button("Cancel video", CANCEL_FILL)) answer = 2;
    if (row_button("Close", CANCEL_FILL)) answer = 3;
    hint("Close: the video goes on, and Make video\u2026 shows how far it is");
    return answer;
}

std::uint8_t saved(VideoBox& box, const video::hand::stage::Saved& stage, BoxFrame& frame) {
    const SavedAnswer answer = saved_ui("Video saved", stage.path, std::nullopt, box.copied, "Open", frame.now,
                                        frame.copy_asked);
    // The copy time is taken from frame.now, so the copied note can be timed from the moment of
    // the click.
    if (answer.copied) box.copied = video::hand::PathCopy{frame.now, *answer.copied};
    if (answer.repaint_soon) repaint_soon(frame, COPIED_REPAINT);
    return answer.button;
}

std::uint8_t failed(const video::hand::stage::Failed& stage) {
    std::uint8_t answer = NO_VIDEO_ANSWER;
    text_line("The video wasn't made", Family::words, 15.0f, LABEL);
    space(6.0f);
    wrapped(stage.message, Family::words, LABEL_PT, WARNING);
    space(8.0f);
    // Close answers 3, as in the making stage.
    if (row_button("Close", CANCEL_FILL)) answer = 3;
    hint("Esc: close");
    return answer;
}

}  // namespace video_box_ui

// [section] position row and preview

void position_row(video::hand::VideoBox& box, const Thumb& thumb, BoxFrame& frame) {
    using namespace video_box_ui;
    const Overflow overflow = overflow_of(thumb.cover.sizes);
    const bool whole = overflow == Overflow::none;
    // Tall and wide shapes keep separate positions: index 0 tall, 1 wide.
    const std::size_t shape = box.choices.landscape ? 1 : 0;
    const std::int64_t stored = box.choices.position[shape];
    std::int64_t value = stored;

    text_line(overflow == Overflow::down ? "Top" : "Left", Family::words, NOTE_PT, QUIET);
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect track{at.x, at.y, at.x + SLIDER_LENGTH, at.y + 14.0f};
    take_room(Rect{track.left, track.top, track.right, track.bottom});
    // The slider's focus is kept in the toolkit's state storage under a fixed id, so it lasts from
    // frame to frame without a field.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID focus_key = ImGui::GetID("position slider focus");
    bool focused = storage->GetBool(focus_key, false);
    bool hovered = false;
    if (!whole) {
        const Sensed sensed = sense_area("video box", "position slider", track);
        hovered = sensed.hovered;
        if (sensed.held) {
            focused = true;
            // Pressing or dragging sets the value from the pointer. Example: 75 into the 300-long
            // track gives 250, and positions past either end clamp to 0 or 1000.
            const float share = (ImGui::GetIO().MousePos.x - track.left) / SLIDER_LENGTH;
            value = std::lround(std::clamp(share, 0.0f, 1.0f) * 1000.0f);
        } else if (focused) {
            // While focused and not held, the keys move the stored value, not one dragged this
            // frame.
            value = after_keys(stored, frame.keys);
        }
    }
    // Focus is lost when the picture fits whole or when a click lands anywhere off the track.
    if (whole || (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered)) focused = false;
    storage->SetBool(focus_key, focused);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // The knob is placed from the value clamped to 0 to 1000, so an out-of-range key result still
    // draws on the track.
    const float knob_x = track.left + SLIDER_LENGTH * static_cast<float>(std::clamp<std::int64_t>(value, 0, 1000)) / 1000.0f;
    const float cy = (track.top + track.bottom) / 2.0f;
    const Colour grey_if_whole = whole ? palette::UNAVAILABLE : palette::BLUE;
    list->AddRectFilled(ImVec2(track.left, cy - 2.0f), ImVec2(track.right, cy + 2.0f), faded(palette::EDGE), 2.0f);
    if (!whole) list->AddRectFilled(ImVec2(track.left, cy - 2.0f), ImVec2(knob_x, cy + 2.0f), faded(grey_if_whole), 2.0f);
    list->AddCircleFilled(ImVec2(knob_x, cy), 6.0f, faded(whole ? palette::UNAVAILABLE : palette::LIGHT_BLUE));
    if (focused) list->AddCircle(ImVec2(knob_x, cy), 8.0f, faded(palette::BOX_OUTLINE), 0, 1.5f);
    ImGui::SameLine();
    text_line(overflow == Overflow::down ? "Bottom" : "Right", Family::words, NOTE_PT, QUIET);
    if (!whole) {
        ImGui::SameLine();
        // Center sets 500, the middle of the range.
        if (row_button("Center", NOT_CHOSEN)) value = 500;
        end_row();
    }
    text_line(whole ? "The whole picture is shown." : "Choose which part of the picture the video shows.",
              Family::words, NOTE_PT, QUIET);
    // The position is written, and keep_for_picture called, only when it changed, with the value
    // clamped to 0 to 1000.
    if (value != stored) {
        box.choices.position[shape] = std::clamp<std::int64_t>(value, 0, 1000);
        box.choices.keep_for_picture();
    }
}

void copy_ui(video::hand::VideoBox& box, VideoBoxScreen& screen, bool pick, BoxFrame& frame) {
    using namespace video_box_ui;
    if (!screen.preview) return;
    Thumb& thumb = *screen.preview;
    const auto width = static_cast<int>(thumb.small.width);
    const auto height = static_cast<int>(thumb.small.height);
    // The texture is uploaded once per preview. It is skipped without services, for a zero size,
    // or when the pixels are fewer than width × height × 3.
    if (!thumb.texture && frame.services != nullptr && width > 0 && height > 0 &&
        thumb.small.pixels.size() >= thumb.small.width * thumb.small.height * 3) {
        // The buffer starts all 255, so copying 3 RGB bytes into each 4-byte slot leaves every
        // alpha opaque.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
        for (std::size_t i = 0, n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height); i < n; ++i)
            std::copy_n(thumb.small.pixels.begin() + static_cast<std::ptrdiff_t>(i * 3), 3,
                        rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
        // A failed upload leaves no texture, so the next frame tries again.
        if (const std::optional<platform::TextureId> id = frame.services->upload(width, height, rgba))
            thumb.texture = std::make_unique<PreviewTexture>(frame.textures, *id);
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect image{at.x, at.y, at.x + static_cast<float>(width), at.y + static_cast<float>(height)};
    take_room(Rect{image.left, image.top, image.right, image.bottom});
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The image is only drawn when the stored texture is a PreviewTexture; the room for it is
    // taken either way.
    if (const auto* texture = dynamic_cast<const PreviewTexture*>(thumb.texture.get()))
        list->AddImage(toolkit_texture(texture->id()), ImVec2(image.left, image.top), ImVec2(image.right, image.bottom));

    const std::size_t shape = box.choices.landscape ? 1 : 0;
    if (const std::optional<UsedPart> used = used_part(thumb.cover.sizes, box.choices.position[shape])) {
        const float w = image.width();
        const float h = image.height();
        const float l = image.left + static_cast<float>(used->left) * w;
        const float r = image.left + static_cast<float>(used->right) * w;
        const float t = image.top + static_cast<float>(used->top) * h;
        const float b = image.top + static_cast<float>(used->bottom) * h;
        const Colour shade = rgba(0, 0, 0, 128);
        // The four bands darken everything outside the used part at half alpha. The side bands run
        // the full height and the top and bottom bands only between l and r, so no area is shaded
        // twice.
        list->PushClipRect(ImVec2(image.left, image.top), ImVec2(image.right, image.bottom), true);
        const auto band = [&](float x0, float y0, float x1, float y1) {
            if (x1 - x0 > 0.0f && y1 - y0 > 0.0f) list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), shade);
        };
        band(image.left, image.top, l, image.bottom);
        band(r, image.top, image.right, image.bottom);
        band(l, image.top, r, t);
        band(l, b, r, image.bottom);
        // The outline is inset by half a unit so the 1-wide line falls inside the used part.
        list->AddRect(ImVec2(l + 0.5f, t + 0.5f), ImVec2(r - 0.5f, b - 0.5f), palette::WHITE, 0.0f, 0, 1.0f);
        list->PopClipRect();
    }

    if (!pick) {
        // With picking off, the preview is still an item that can be hovered but never takes a
        // colour.
        add_item(image);  // noticed when hovered only
        return;
    }
    const Sensed sensed = sense_area("video box", "preview", image);
    if (sensed.hovered || sensed.held) frame.crosshair = true;
    const std::optional<Point2> where = pointer();
    if (!(sensed.clicked || sensed.held) || !where) return;
    // The pointer becomes a share of the preview; the 0.001 floor keeps a zero-size image from
    // dividing by zero.
    const double x = (where->x - image.left) / std::max(image.width(), 0.001f);
    const double y = (where->y - image.top) / std::max(image.height(), 0.001f);
    const std::optional<video::text::Rgb> colour = colour_under(thumb.cover, x, y);
    if (!colour) return;
    const video::hand::NoteColour taken{Way::Eyedropper, *colour};
    // An unchanged colour is skipped, so holding the pointer still does not call keep_for_picture
    // every frame.
    if (box.choices.note == taken) return;
    box.choices.note = taken;
    box.choices.keep_for_picture();
}

// [section] box_ui

std::uint8_t box_ui(video::hand::VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame) {
    using namespace video_box_ui;
    // The answers are taken before the stage is drawn, so a colour or picture that just arrived
    // shows in this same frame.
    content_width(BOX_WIDTH);
    take_colour_answer(box, screen, frame);
    take_picture_answer(box, screen, frame);
    // Each stage's view returns its own answer number, or NO_VIDEO_ANSWER.
    return std::visit(
        [&](const auto& stage) -> std::uint8_t {
            using Stage = std::decay_t<decltype(stage)>;
            if constexpr (std::is_same_v<Stage, video::hand::stage::Editing>) {
                return editing(box, screen, frame);
            } else if constexpr (std::is_same_v<Stage, video::hand::stage::Making>) {
                return making(box, stage);
            } else if constexpr (std::is_same_v<Stage, video::hand::stage::Saved>) {
                return saved(box, stage, frame);
            } else {
                return failed(stage);
            }
        },
        // A copy: the saved panel reads it while the box's copy record changes.
        video::hand::Stage(box.stage));
}

}  // namespace tarnvik::live::gui

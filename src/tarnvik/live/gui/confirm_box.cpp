// The Confirm box: a question before work is lost, OK running its `Then`.
#include <string>

#include <fmt/format.h>

#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float CONFIRM_BOX_WIDTH = 520.0f;
// ASCII-only lowering: bytes outside 'A'…'Z', including those of multi-byte UTF-8 characters, pass
// through unchanged.
std::string lower_case(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace

std::string confirm_title(const Then& then, std::string_view edition) {
    // Opening or deleting a preset gets its own title; every other `Then` is titled as leaving the
    // program.
    if (std::holds_alternative<then::OpenPreset>(then)) return "Open preset";
    if (std::holds_alternative<then::DeletePreset>(then)) return "Delete preset";
    // Any edition but the organ one is the synthesizer's.
    return fmt::format("Exit {}", edition == product::ORGAN.name ? product::ORGAN.name : product::SYNTH.name);
}

std::string confirm_hint(std::string_view label) {
    // For example, the label "Delete" gives "Enter: delete · Esc: cancel".
    return fmt::format("Enter: {} \u00b7 Esc: cancel", lower_case(label));
}

void confirm_body(const dialog::Confirm& box, BoxAnswer& answer) {
    content_width(CONFIRM_BOX_WIDTH);
    wrapped(box.message, Family::words, 14.0f, palette::TEXT);
    space(10.0f);
    // A std::string copy gives foot_button a nul-terminated label, which a string_view does not
    // guarantee.
    const std::string label(box.label);
    // OK only asks ConfirmDialog; what then happens is decided by the box's `Then`.
    if (foot_button(label.c_str(), PRIMARY_FILL)) answer.action = act::ConfirmDialog{};
    if (foot_button("Cancel", CANCEL_FILL)) answer.action = act::CloseDialog{};
    hint(confirm_hint(box.label));
}

}  // namespace tarnvik::live::gui

// The slot settings box: whether a slot sounds, its level, octave, delay and
// MIDI channels; each control answers with one layer edit, heard at once.
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/slots.hpp"

namespace tarnvik::live::gui {
namespace {

// Passed to content_width, so the box body is laid out at this width.
constexpr float SLOT_BOX_WIDTH = 600.0f;
constexpr float VALUE_WIDTH = 70.0f;
// The value cell between the − and + buttons is reserved at this size by a Dummy.
constexpr float VALUE_HEIGHT = 18.0f;

// The field is sent as its number. Edits that carry no value, such as On, AllChannels and Close,
// send 0.
Action edit(LayerEdit field, std::uint8_t value = 0) {
    return act::LayerEdit{.field = static_cast<std::uint8_t>(field), .value = value};
}

void row_name(const char* name) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(name);
    ImGui::TableNextColumn();
}

void row_note(const char* note) {
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, palette::DIM_TEXT);
    ImGui::TextUnformatted(note);
    ImGui::PopStyleColor();
}

// "−", the value centred in its cell, "+".
void number_row(const char* id, const std::string& value, LayerEdit field, BoxAnswer& answer) {
    // Scopes the ids per row, so the three rows' identical "−" and "+" labels stay distinct.
    ImGui::PushID(id);
    // Qualified: a unity batch may hold another file's `act` of its own.
    if (gui::act("\u2212", palette::BUTTON_FILL)) answer.action = edit(field, LAYER_STEP_DOWN);
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float cy = at.y + 13.0f;  // the buttons' centre line
    draw_text(ImGui::GetWindowDrawList(), value, Family::words, 13.0f, Anchor::centre, {at.x + VALUE_WIDTH / 2.0f, cy},
              palette::TEXT);
    // The value is only drawn, not laid out, so this Dummy takes its room and the SameLine that
    // follows puts "+" after it.
    ImGui::Dummy(ImVec2(VALUE_WIDTH, VALUE_HEIGHT));
    ImGui::SameLine();
    if (gui::act("+", palette::BUTTON_FILL)) answer.action = edit(field, LAYER_STEP_UP);
    ImGui::PopID();
}

// Shows channels first..first+7 with labels starting at 1. For first = 8, bits 8 to 15 appear as 9
// to 16.
void channel_row(std::uint16_t mask, unsigned first, BoxAnswer& answer) {
    for (unsigned channel = first; channel < first + 8; ++channel) {
        if (channel != first) ImGui::SameLine();
        // When the mask equals ALL_CHANNELS, no single channel shows ticked; the "All" tick stands
        // for them.
        const bool ticked = (mask & (1u << channel)) != 0 && mask != ALL_CHANNELS;
        // A click sends the zero-based channel number as the edit's value.
        if (tick(ticked, fmt::format("{:<2}", channel + 1))) answer.action = edit(LayerEdit::Channel, static_cast<std::uint8_t>(channel));
    }
}

}  // namespace

// Adding 0.0f turns a negative zero into positive zero, so an exact 0 level prints "+0 dB".
std::string level_text(float level_db) { return fmt::format("{:+.0f} dB", level_db + 0.0f); }
std::string octave_text(std::int8_t octave) { return fmt::format("{:+}", octave); }
std::string delay_text(float delay_ms) { return fmt::format("{:.0f} ms", delay_ms + 0.0f); }

// Every control writes answer.action, so if several are clicked in one frame, the last one drawn
// wins. The table's three columns are name, control and note.
void slot_body(const SlotView& slot, BoxAnswer& answer) {
    content_width(SLOT_BOX_WIDTH);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 5.0f));  // 16 between columns, 10 between rows
    if (ImGui::BeginTable("##slot settings", 3, ImGuiTableFlags_SizingFixedFit)) {
        row_name("Sounds");
        if (tick(slot.on, slot.on ? "On" : "Off")) answer.action = edit(LayerEdit::On);
        row_note("What is on is what you hear; two or more on are layers.");
        row_name("Level");
        number_row("level", level_text(slot.level_db), LayerEdit::Level, answer);
        row_note("Its level in the mix.");
        row_name("Octave");
        number_row("octave", octave_text(slot.octave), LayerEdit::Octave, answer);
        row_note("Its notes moved up or down by octaves.");
        row_name("Delay");
        number_row("delay", delay_text(slot.delay_ms), LayerEdit::Delay, answer);
        row_note("It plays everything this much later.");
        row_name("MIDI channels");
        if (tick(slot.channels == ALL_CHANNELS, "All")) answer.action = edit(LayerEdit::AllChannels);
        row_note("Or tick the channels it listens to, pedals too.");
        // Rows with an empty name carry the two rows of eight channel ticks under "MIDI channels".
        row_name("");
        channel_row(slot.channels, 0, answer);
        row_name("");
        channel_row(slot.channels, 8, answer);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(6.0f);
    // Closing is itself a layer edit, sent as LayerEdit::Close.
    if (foot_button("Close", CANCEL_FILL)) answer.action = edit(LayerEdit::Close);
    hint("Every change is heard at once \u00b7 1 to 4: another slot \u00b7 Esc: close");
}

}  // namespace tarnvik::live::gui

// Comparing the edited sound with another preset: the other preset plays in the
// mixer's fifth layer slot, Tab switches which of the two is heard, and each
// slider that differs can be moved between yours and the other's value. The
// first move records one undo entry, so one Undo brings back the sound as it
// was before the comparison took anything.
#include "tarnvik/live/sound/comparison.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/sound/knob_edits.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;

namespace {

bool differs(const Params& a, const Params& b, std::size_t row) {
    return std::abs(a.values[row] - b.values[row]) > COMPARE_EPSILON;
}

// Which rows of the parameter table some panel shows.
const std::vector<bool>& compare_on_panels() {
    static const std::vector<bool> shown = [] {
        std::vector<bool> on(tarnvik_core::params::SPECS.size(), false);
        for (const knob_display::Panel& panel : knob_display::PANELS)
            for (const std::string_view name : panel.names)
                if (const auto row = Params::index(name)) on[*row] = true;
        return on;
    }();
    return shown;
}

}  // namespace

bool off_panels_match(const Params& sound, const Params& side) {
    const std::vector<bool>& on_panel = compare_on_panels();
    for (std::size_t row = 0; row < on_panel.size(); ++row)
        if (!on_panel[row] && differs(sound, side, row)) return false;
    return true;
}

std::pair<std::vector<std::pair<std::string_view, std::string_view>>, bool> differing_rows(const Params& yours,
                                                                                           const Params& other) {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    for (const knob_display::Panel& panel : knob_display::PANELS) {
        for (const std::string_view name : panel.names) {
            const auto row = Params::index(name);
            if (row && differs(yours, other, *row)) rows.emplace_back(panel.title, name);
        }
    }
    return {std::move(rows), !off_panels_match(yours, other)};
}

Comparison::Comparison(Context context, SlotBank& bank, KnobEdits& knobs, const EngineBuilds& builds)
    : ctx_(context), bank_(bank), knobs_(knobs), builds_(builds) {}

Compare* Comparison::running() {
    if (compare_ && !bank_.compared()) compare_.reset();
    return compare_ ? &*compare_ : nullptr;
}

void Comparison::take() {
    if (compare_->taken) return;
    bank_.push_undo();
    compare_->taken = true;
}

void Comparison::start_compare(ReadPreset read) {
    Params other = std::move(read.layers.layers.front().params);
    auto [rows, hidden] = differing_rows(bank_.edited(), other);
    const std::size_t n = rows.size() + (hidden ? 1 : 0);
    const bool hearing = running() && compare_->hearing;
    compare_ = Compare{read.name,           std::move(other), bank_.edited(), bank_.preset_name(), std::move(rows), {}, 0.0,
                       read.layers.layered, hidden,           hearing,        false};
    bank_.compare_in(compare_->other);
    ctx_.box.open<dialog::Compare>();
    ctx_.report.set(fmt::format("Comparing with {}: {} slider{} differ{}. Tab switches between the two.",
                                compare_->other_name, n, n == 1 ? "" : "s", n == 1 ? "s" : ""));
}

void Comparison::compare_set(std::string_view name, double t) {
    if (!running()) return;
    const auto row = Params::index(name);
    if (!row) return;  // a caller's name that is no knob changes nothing
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    take();
    const double yours = compare_->yours.values[*row];
    const double other = compare_->other.values[*row];
    if (t > 0.0 && t < 1.0) {
        knobs_.set_knob_to(name, yours + (other - yours) * t, false);
    } else {
        // The ends are the two sounds' own values, not quantised.
        Params sound = bank_.edited();
        sound.values[*row] = t == 0.0 ? yours : other;
        bank_.set_sound(bank_.edit_slot(), std::move(sound));
    }
    bank_.update_sound(SlotBank::EDIT_DELAY);
}

void Comparison::compare_hear(bool other) {
    if (!running()) return;
    compare_->hearing = other;
    bank_.hear_compared(other);
    ctx_.report.set(other ? fmt::format("Hearing {}. Tab goes back to yours.", compare_->other_name)
                          : fmt::format("Hearing yours. Tab switches to {}.", compare_->other_name));
    // A sound still on its way (the compared one, when the user switches to it
    // at once) keeps this sentence when it arrives.
    if (builds_.building()) bank_.keep_status();
}

void Comparison::end_compare() {
    if (!running()) return;
    const Compare ended = std::move(*compare_);
    compare_.reset();
    bank_.end_compared();
    ctx_.box.close_if<dialog::Compare>();
    ctx_.report.set(ended.taken
                        ? fmt::format("The sliders taken from {} are kept. Undo takes them back.", ended.other_name)
                        : fmt::format("The comparison with {} is closed.", ended.other_name));
}

void Comparison::compare_all(double t) {
    if (!running()) return;
    compare_->all = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    for (const auto& [panel, name] : compare_->rows) {
        if (std::ranges::find(compare_->locked, name) == compare_->locked.end()) compare_set(name, compare_->all);
    }
}

void Comparison::compare_lock(std::string_view name) {
    if (!running()) return;
    std::vector<std::string_view>& locked = compare_->locked;
    if (const auto at = std::ranges::find(locked, name); at != locked.end()) {
        locked.erase(at);
        return;
    }
    // The row's own name, which lives as long as the table: a caller's text may not.
    for (const auto& [panel, row] : compare_->rows) {
        if (row == name) locked.push_back(row);
    }
}

void Comparison::compare_off_panels(bool other) {
    if (!running()) return;
    take();
    const Params& side = other ? compare_->other : compare_->yours;
    const std::vector<bool>& on_panel = compare_on_panels();
    Params sound = bank_.edited();
    for (std::size_t row = 0; row < on_panel.size(); ++row)
        if (!on_panel[row]) sound.values[row] = side.values[row];
    bank_.set_sound(bank_.edit_slot(), std::move(sound));
    bank_.update_sound(0ms);
}

void Comparison::compare_put_back() {
    if (!running()) return;
    if (!sounds_differ(bank_.edited(), compare_->yours)) {
        compare_->all = 0.0;
        return;
    }
    take();
    bank_.set_sound(bank_.edit_slot(), compare_->yours);
    bank_.update_sound(0ms);
    compare_->all = 0.0;
}

}  // namespace tarnvik::live

// Comparing the edited sound with another preset: the other preset plays in the
// mixer's fifth layer slot, Tab switches which of the two is heard, and each
// slider that differs can be moved between yours and the other's value. The
// first move records one undo entry, so one Undo brings back the sound as it
// was before the comparison took anything.
#include "tarnvik/live/compare.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/sound_slots.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerMix;

namespace {

// Values only count as different when they are further apart than COMPARE_EPSILON, so tiny
// rounding gaps are ignored.
bool differs(const Params& a, const Params& b, std::size_t row) {
    return std::abs(a.values[row] - b.values[row]) > COMPARE_EPSILON;
}

}  // namespace

// Collects the differing rows in panel order, each tagged with its panel's title. It also reports
// whether any row that no panel shows differs.
std::pair<std::vector<std::pair<std::string_view, std::string_view>>, bool> differing_rows(const Params& yours,
                                                                                           const Params& other) {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    // Marks every table row that some panel shows; a panel name that `Params::index` does not know
    // is skipped.
    std::vector<bool> on_panel(tarnvik_core::params::SPECS.size(), false);
    for (const knob_display::Panel& panel : knob_display::PANELS) {
        for (const std::string_view name : panel.names) {
            const auto row = Params::index(name);
            if (!row) continue;
            on_panel[*row] = true;
            if (differs(yours, other, *row)) rows.emplace_back(panel.title, name);
        }
    }
    bool hidden = false;
    // Rows on no panel are not listed one by one; together they add one to the total in the status
    // text.
    for (std::size_t row = 0; row < on_panel.size(); ++row) hidden = hidden || (!on_panel[row] && differs(yours, other, row));
    return {std::move(rows), hidden};
}

void SoundSlots::start_compare(ReadPreset read) {
    // Only the first layer's parameters of the read preset are compared.
    Params other = std::move(read.layers.layers.front().params);
    auto [rows, hidden] = differing_rows(sound_.edited, other);
    const std::size_t n = rows.size() + (hidden ? 1 : 0);
    // Whether the other sound is heard carries over from a comparison that is already open.
    const bool hearing = compare_ && compare_->hearing;
    compare_ = Compare{read.name,           std::move(other), sound_.edited, sound_.preset_name, std::move(rows), {}, 0.0,
                       read.layers.layered, hidden,           hearing,       false};
    start_build_slot(COMPARED);
    ctx_.core.dialog = Dialog{dialog::Compare{}};
    ctx_.core.status.set(fmt::format("Comparing with {}: {} slider{} differ{}. Tab switches between the two.",
                                     compare_->other_name, n, n == 1 ? "" : "s", n == 1 ? "s" : ""));
}

void SoundSlots::compare_set(std::string_view name, double t) {
    if (!compare_) return;
    const auto row = Params::index(name);
    // An unknown name is handed to `fatal` rather than ignored.
    if (!row) tarnvik_core::fatal(fmt::format("compare_set: unknown param {}", name));
    // NaN becomes 0, which is your value, and t is held to 0..1; for example, t = 1.4 gives the
    // other preset's value.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    // `taken` also decides which closing message `end_compare` shows.
    if (!compare_->taken) {
        push_undo();
        compare_->taken = true;
    }
    const double yours = compare_->yours.values[*row];
    const double other = compare_->other.values[*row];
    // Values between the ends are interpolated through `set_knob_to`; for example, yours 0.2,
    // other 0.6 and t 0.5 give 0.4.
    if (t > 0.0 && t < 1.0) {
        set_knob_to(name, yours + (other - yours) * t, false);
    } else {
        // The ends are the two sounds' own values, not quantised.
        sound_.edited.values[*row] = t == 0.0 ? yours : other;
    }
    update_sound(EDIT_DELAY);
}

void SoundSlots::compare_hear(bool other) {
    if (!compare_) return;
    compare_->hearing = other;
    push_audible();
    ctx_.core.status.set(other ? fmt::format("Hearing {}. Tab goes back to yours.", compare_->other_name)
                               : fmt::format("Hearing yours. Tab switches to {}.", compare_->other_name));
}

void SoundSlots::end_compare() {
    if (!compare_) return;
    // The record is moved out before the reset so that its name and `taken` can still be read for
    // the status line.
    const Compare ended = std::move(*compare_);
    compare_.reset();
    to_mixer([](LayerMix& mix) { mix.retire(COMPARED, true); });
    push_audible();
    // Only a Compare box is closed; a box of another kind opened in the meantime stays open.
    if (ctx_.core.dialog && std::holds_alternative<dialog::Compare>(*ctx_.core.dialog)) ctx_.core.dialog.reset();
    ctx_.core.status.set(ended.taken
                             ? fmt::format("The sliders taken from {} are kept. Undo takes them back.", ended.other_name)
                             : fmt::format("The comparison with {} is closed.", ended.other_name));
}

}  // namespace tarnvik::live

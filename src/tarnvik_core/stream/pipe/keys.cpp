// The pipe organ's key action: which division a note lands on, which stops its
// key sounds through the couplers, and the automatic pedal.
//
//   channel ─► division (by channel when `manuals`, else the Great) ─► fold into its compass
//           ─► key flag ─► sync_key: for every drawn stop, own division or a coupler?
//                                    start the missing pipes / release the unwanted ones
//           ─► automatic pedal: the lowest Great key under the split, also on the Pedal
//
// Each coupler looks only at its own source division's flags: there is no Swell
// to Pedal through the Great. A key never holds two pipes of one stop and rank,
// however many ways reach it; struck again while its pipe still rings out, it
// starts a new pipe beside the releasing one.
#include <algorithm>
#include <cmath>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace tarnvik_core::stream::pipe {

namespace organ = tarnvik_core::pipe;

void PipeEngine::key(unsigned channel, unsigned key, bool down) {
    unsigned division = organ::GREAT;
    if (setup_.manuals) {
        if (channel == 1) division = organ::SWELL;
        if (channel == 2) division = organ::PEDAL;
    }
    key = fold(key, organ::top_key(division));
    if (keys_[division][key] == down) return;  // a repeated note-on, or the release of a key that is up
    keys_[division][key] = down;
    sync_key(key);
    follow_auto_pedal();
}

// The automatic pedal doubles the lowest held Great key on the Pedal while it is
// under the split, and only with every channel on the Great.
void PipeEngine::follow_auto_pedal() {
    const bool was_on = auto_on_;
    const unsigned was_key = auto_key_;
    settle_auto_pedal();
    if (auto_on_ == was_on && (!auto_on_ || auto_key_ == was_key)) return;
    if (was_on) sync_key(was_key);
    if (auto_on_) sync_key(auto_key_);
}

void PipeEngine::settle_auto_pedal() {
    auto_on_ = false;
    if (setup_.manuals || setup_.auto_pedal == 0) return;
    for (unsigned k = 0; k < 128; ++k) {
        if (!keys_[organ::GREAT][k]) continue;
        if (k < setup_.auto_pedal) {
            auto_on_ = true;
            auto_key_ = fold(k, organ::PEDAL_TOP);
        }
        return;
    }
}

void PipeEngine::sync_key(unsigned key) {
    const bool any_drawn = std::find(setup_.stops.begin(), setup_.stops.end(), true) != setup_.stops.end();
    if (key >= 128) {
        if (any_drawn) fatal("pipe organ: key out of range");
        return;
    }
    // The first held pipe of each stop and rank for this key, in one walk.
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t held[organ::STOP_COUNT][4];
    for (auto& ranks : held) std::fill(std::begin(ranks), std::end(ranks), NONE);
    for (std::size_t i = 0; i < pipes_.size(); ++i) {
        const organ::Pipe& p = pipes_[i];
        if (p.held && p.key == key && held[p.stop][p.rank] == NONE) held[p.stop][p.rank] = i;
    }

    const auto& down = keys_;
    const bool auto_here = auto_on_ && auto_key_ == key;
    for (unsigned stop = 0; stop < organ::STOP_COUNT; ++stop) {
        const organ::Stop& row = organ::STOPS[stop];
        bool sound = false;
        if (setup_.stops[stop]) {
            switch (row.division) {
            case organ::GREAT:
                sound = down[organ::GREAT][key] || (setup_.great_to_pedal && down[organ::PEDAL][key]);
                break;
            case organ::SWELL:
                sound = down[organ::SWELL][key] || (setup_.swell_to_great && down[organ::GREAT][key]) ||
                        (setup_.swell_to_pedal && down[organ::PEDAL][key]);
                break;
            default:
                sound = down[organ::PEDAL][key] || auto_here;
                break;
            }
        }
        for (unsigned rank = 0; rank < row.ranks.size(); ++rank) {
            const std::size_t sounding = held[stop][rank];
            if (sound && sounding == NONE) {
                pipes_.emplace_back(stop, rank, static_cast<std::uint8_t>(key), setup_.temperament, setup_, rate_);
                // Starting pipes draw the wind down; a low rank draws more.
                organ::Wind& wind = winds_[row.division];
                wind.give = std::min(wind.give + 0.004 * wind.unrest * std::sqrt(1.0 / row.ranks[rank]), 0.04);
            } else if (!sound && sounding != NONE) {
                pipes_[sounding].held = false;
            }
        }
    }
}

void PipeEngine::all_notes_off() {
    for (auto& division : keys_) division.fill(false);
    auto_on_ = false;
    for (organ::Pipe& p : pipes_) p.held = false;
}

}  // namespace tarnvik_core::stream::pipe

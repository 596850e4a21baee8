/*
 * A bounded undo list of sounds, newest at the back, and the message shown after an undo.
 */
#include "tarnvik/live/sound/undo.hpp"

#include <fmt/format.h>

namespace tarnvik::live {

void UndoList::push(const tarnvik_core::params::Params& sound) {
    entries_.push_back(sound);
    // Beyond UNDO_STEPS the oldest sound goes first.
    if (entries_.size() > UNDO_STEPS) entries_.pop_front();
}

std::optional<tarnvik_core::params::Params> UndoList::pop() {
    if (entries_.empty()) return std::nullopt;
    auto sound = std::move(entries_.back());
    entries_.pop_back();
    return sound;
}

std::string undone_text(std::size_t left) {
    // With nothing left, the bare sentence is shown.
    return left == 0 ? "Undone." : fmt::format("Undone. {} more can be undone.", left);
}

}  // namespace tarnvik::live

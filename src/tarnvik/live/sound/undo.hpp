#pragma once
// A slot's undo list: the sounds as they were before each edit, oldest first,
// at most UNDO_STEPS of them (the oldest is dropped). Each slot keeps its own.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

inline constexpr std::size_t UNDO_STEPS = 50;

class UndoList {
public:
    // Records a sound; the oldest entry goes when the list would hold more than UNDO_STEPS.
    void push(const tarnvik_core::params::Params& sound);

    // The newest entry, taken out of the list; none when the list is empty.
    std::optional<tarnvik_core::params::Params> pop();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::deque<tarnvik_core::params::Params> entries_;
};

// The status line after an undo that left `left` entries.
std::string undone_text(std::size_t left);

}  // namespace tarnvik::live

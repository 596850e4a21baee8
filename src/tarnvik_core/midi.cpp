/*
 * Maps each articulation word to its `Art` through a fixed table of thirteen words, where several
 * words share one articulation, such as "hammer_on" and "pull_off" both giving `Art::Slide`.
 */
#include "tarnvik_core/midi.hpp"

#include <array>

namespace tarnvik_core::midi {

std::optional<Art> Art::from_name(std::string_view word) noexcept {
    struct Word {
        std::string_view name;
        Art art;
    };
    static constexpr std::array<Word, 13> words{{
        {"glide", Art::Slide},        {"legato", Art::Slide},      {"slide", Art::Slide},
        {"slide_auto", Art::Slide},   {"hammer_on", Art::Slide},   {"pull_off", Art::Slide},
        {"bend", Art::Bend},          {"bend_auto", Art::Bend},    {"bend_slow", Art::Bend},
        {"vibrato", Art::Vibrato},    {"vibrato_auto", Art::Vibrato},
        {"vibrato_grow", Art::Vibrato}, {"vibrato_wide", Art::Vibrato},
    }};
    for (const Word& w : words) {
        // The comparison is exact and case-sensitive, and the names are distinct, so table order
        // never decides the result.
        if (w.name == word) return w.art;
    }
    return std::nullopt;
}

}  // namespace tarnvik_core::midi

#pragma once
// Failures are finished sentences; one that goes inside another sentence
// loses its closing full stops first, so the outer one ends with exactly one.
#include <string_view>

namespace tarnvik {

constexpr std::string_view without_full_stops(std::string_view sentence) {
    while (sentence.ends_with('.')) sentence.remove_suffix(1);
    return sentence;
}

}  // namespace tarnvik

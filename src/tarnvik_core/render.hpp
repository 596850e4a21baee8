#pragma once
// What an offline render produces, and the quality level engines are built at.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnvik_core::render {

// How much care an engine takes; the engine factory passes it to the
// synthesizer, and its name goes into cache keys.
enum class QualityLevel : std::uint8_t { Draft = 0, Regular = 1, Final = 2 };

// "Draft", "Regular" or "Final".
std::string_view name(QualityLevel level) noexcept;

// A finished offline render, its silent end trimmed (see stream::package).
struct Rendered {
    std::vector<float> left;
    std::vector<float> right;        // as long as `left`
    std::uint64_t notes = 0;         // the note count the caller passed
    std::uint64_t oscillators = 0;   // always 0 from `package`
    double seconds = 0.0;            // samples / rate
    double peak_db = 0.0;            // largest absolute sample of both channels; -inf for silence
    std::uint32_t rate = 0;          // Hz
};

}  // namespace tarnvik_core::render

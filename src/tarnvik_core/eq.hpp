#pragma once
// The eight-band graphic equaliser each instrument engine runs on its stereo
// output, after its own processing and before its room.
//
//   in ─► low shelf ─► peak 125 ─► peak 250 ─► ... ─► peak 4k ─► high shelf ─► out
//         (88.7 Hz)    (Q 0.9, one per octave)                    (5657 Hz)
//
// The sliders `eq_63` ... `eq_8k` are what the player wants to hear at one
// check frequency per band, not the filters' own gains: neighbouring bands
// overlap (a +6 dB peak at 500 Hz adds about 2 dB at 250 and 1000 Hz), so
// the design corrects the filter gains in twelve passes until the whole
// chain's response lands on every slider. Shelves sit at the geometric means
// between their band and the next, and no filter is placed above 0.45 x rate.
//
// A flat setting builds no equaliser, and engines skip the stage. Design
// arithmetic and filter state are 64-bit; samples are 32-bit.
//
// Lifecycle: built with its engine (the design allocates and costs twelve
// passes), then `process` carries the filter states from block to block
// without allocating. Used by the one thread that renders its engine.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::eq {

struct Band {
    std::string_view param;  // the parameter holding the slider, dB
    double centre_hz;        // the frequency it is named for
};

inline constexpr std::size_t BAND_COUNT = 8;

// The bands in their order, which is also the band index: 0 a low shelf,
// 1 to 6 peaks, 7 a high shelf.
inline constexpr std::array<Band, BAND_COUNT> BANDS = {{
    {"eq_63", 63.0},
    {"eq_125", 125.0},
    {"eq_250", 250.0},
    {"eq_500", 500.0},
    {"eq_1k", 1000.0},
    {"eq_2k", 2000.0},
    {"eq_4k", 4000.0},
    {"eq_8k", 8000.0},
}};

// Where the design checks each band's slider (limited to 0.45 x rate). The
// shelves are checked well inside their flat part.
inline constexpr std::array<double, BAND_COUNT> CHECK_HZ = {40, 125, 250, 500, 1000, 2000, 4000, 12000};

// One second-order filter, divided by a0: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
    double a1, a2, b0, b1, b2;

    // The filter of band `band` (0 to 7) at `gain_db`; a gain of 0 passes unchanged.
    static Section design(std::size_t band, double gain_db, double rate_hz);

    // The response in dB at `hz`.
    double response_db(double hz, double rate_hz) const;
};

// The response in dB of sections in series at `hz`.
double response_db(std::span<const Section> sections, double hz, double rate_hz);

// The filter gains, in band order, whose chain lands on `gains_db` at the
// check frequencies: twelve passes of w += 0.8 x (target - response), each
// working gain kept within -24 ... +24 dB.
std::array<double, BAND_COUNT> corrected_gains(std::span<const double, BAND_COUNT> gains_db, double rate_hz);

class Eq {
public:
    // The equaliser of a parameter set: its eight sliders, each clamped to
    // -12 ... +12 dB; none when all are flat.
    static std::optional<Eq> from_params(const params::Params& params, double rate_hz);

    // None when every gain (dB, band order, finite) is within 1e-6 dB of 0;
    // else the corrected design, keeping only the bands whose filter gain ends
    // more than 1e-4 dB from 0 (possibly none).
    static std::optional<Eq> with_gains(std::span<const double, BAND_COUNT> gains_db, double rate_hz);

    // Filters one stereo block in place, each channel over its own length.
    // A channel that is silent and whose filters are at rest is left untouched,
    // so silence costs nothing and stays exactly zero.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // The kept sections, in band order.
    std::span<const Section> sections() const noexcept { return sections_; }

    // Whether every filter state is exactly zero (nothing rings).
    bool at_rest() const noexcept;

private:
    // s1 and s2 of the left channel, then of the right.
    struct State {
        std::array<double, 2> left{}, right{};
    };
    using ChannelState = std::array<double, 2>;

    static constexpr std::size_t MAX_SECTIONS = BAND_COUNT;

    void run_channel(std::span<float> x, ChannelState State::*channel, bool is_silent) noexcept;
    void run_pair(std::span<float> left, std::span<float> right) noexcept;

    std::vector<Section> sections_;
    std::vector<State> states_;
};

}  // namespace tarnvik_core::eq

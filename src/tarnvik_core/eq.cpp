#include "tarnvik_core/eq.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>

#include "tarnvik_core/biquads.hpp"
#include "tarnvik_core/numbers.hpp"

// Sections: [section] design · [section] correction · [section] filtering

namespace tarnvik_core::eq {
namespace {

constexpr double NYQUIST_SHARE = 0.45;                   // no filter above 0.45 x rate
constexpr double LOW_SHELF_HZ = 88.74119674649424;       // sqrt(63 x 125)
constexpr double HIGH_SHELF_HZ = 5656.85424949238;       // sqrt(4000 x 8000)
constexpr double PEAK_Q = 0.9;                           // about an octave and a half wide
constexpr double SLIDER_LIMIT_DB = 12.0;
constexpr double WORKING_LIMIT_DB = 24.0;
constexpr int PASSES = 12;
constexpr double PASS_STEP = 0.8;                        // under 1, so overlapping bands settle without ringing
constexpr double FLAT_DB = 1e-6;                         // sliders this close to 0 build nothing
constexpr double DROPPED_DB = 1e-4;                      // filters this close to 0 are left out
constexpr double RESTING_LEVEL = 1e-30;                  // -600 dB: a filter ringing under this in silence stops

double highest_hz(double rate_hz) { return NYQUIST_SHARE * rate_hz; }

}  // namespace

// [section] design

Section Section::design(std::size_t band, double gain_db, double rate_hz) {
    const double nyq = highest_hz(rate_hz);
    double f0 = 0.0;
    if (band == 0 || band == BAND_COUNT - 1) {
        f0 = std::min(nyq, band == 0 ? LOW_SHELF_HZ : HIGH_SHELF_HZ);
    } else {
        const double centre = BANDS[band].centre_hz;
        f0 = centre > nyq ? nyq : centre;
    }
    const double w_rad = 2.0 * std::numbers::pi * f0 / rate_hz;
    const biquads::Coefficients c = band == 0                ? biquads::low_shelf(w_rad, gain_db)
                                    : band == BAND_COUNT - 1 ? biquads::high_shelf(w_rad, gain_db)
                                                             : biquads::peaking(w_rad, PEAK_Q, gain_db);
    return Section{c.a1, c.a2, c.b0, c.b1, c.b2};
}

double Section::response_db(double hz, double rate_hz) const {
    const double theta = 2.0 * std::numbers::pi * hz / rate_hz;
    const double c1 = std::cos(theta), c2 = std::cos(2.0 * theta);
    const double s1 = std::sin(theta), s2 = std::sin(2.0 * theta);
    const double num_re = b0 + b1 * c1 + b2 * c2, num_im = -(b1 * s1 + b2 * s2);
    const double den_re = 1.0 + a1 * c1 + a2 * c2, den_im = -(a1 * s1 + a2 * s2);
    return 10.0 * std::log10((num_re * num_re + num_im * num_im) / (den_re * den_re + den_im * den_im));
}

double response_db(std::span<const Section> sections, double hz, double rate_hz) {
    double sum = 0.0;
    for (const Section& s : sections) sum += s.response_db(hz, rate_hz);
    return sum;
}

// [section] correction

namespace {

std::array<Section, BAND_COUNT> design_all(const std::array<double, BAND_COUNT>& gains_db, double rate_hz) {
    std::array<Section, BAND_COUNT> sections{};
    for (std::size_t j = 0; j < BAND_COUNT; ++j) sections[j] = Section::design(j, gains_db[j], rate_hz);
    return sections;
}

}  // namespace

std::array<double, BAND_COUNT> corrected_gains(std::span<const double, BAND_COUNT> gains_db, double rate_hz) {
    std::array<double, BAND_COUNT> working{};
    std::copy(gains_db.begin(), gains_db.end(), working.begin());
    const double nyq = highest_hz(rate_hz);
    for (int pass = 0; pass < PASSES; ++pass) {
        const auto chain = design_all(working, rate_hz);
        // Every band is measured on the same chain before any is updated.
        std::array<double, BAND_COUNT> measured{};
        for (std::size_t j = 0; j < BAND_COUNT; ++j) {
            measured[j] = response_db(chain, std::min(CHECK_HZ[j], nyq), rate_hz);
        }
        for (std::size_t j = 0; j < BAND_COUNT; ++j) {
            working[j] = std::clamp(working[j] + PASS_STEP * (gains_db[j] - measured[j]), -WORKING_LIMIT_DB,
                                    WORKING_LIMIT_DB);
        }
    }
    return working;
}

std::optional<Eq> Eq::with_gains(std::span<const double, BAND_COUNT> gains_db, double rate_hz) {
    if (std::all_of(gains_db.begin(), gains_db.end(), [](double g) { return std::fabs(g) < FLAT_DB; })) {
        return std::nullopt;
    }
    const auto working = corrected_gains(gains_db, rate_hz);
    Eq eq;
    for (std::size_t j = 0; j < BAND_COUNT; ++j) {
        if (std::fabs(working[j]) > DROPPED_DB) eq.sections_.push_back(Section::design(j, working[j], rate_hz));
    }
    eq.states_.assign(eq.sections_.size(), State{});
    return eq;
}

std::optional<Eq> Eq::from_params(const params::Params& params, double rate_hz) {
    std::array<double, BAND_COUNT> gains{};
    for (std::size_t j = 0; j < BAND_COUNT; ++j) {
        gains[j] = numbers::clamp_number(params.get(BANDS[j].param), -SLIDER_LIMIT_DB, SLIDER_LIMIT_DB, 0.0);
    }
    return with_gains(gains, rate_hz);
}

// [section] filtering

bool Eq::at_rest() const noexcept {
    return std::all_of(states_.begin(), states_.end(), [](const State& s) {
        return s.left[0] == 0.0 && s.left[1] == 0.0 && s.right[0] == 0.0 && s.right[1] == 0.0;
    });
}

namespace {

inline float run_sample(const Section& f, std::array<double, 2>& s, double x) noexcept {
    const double y = f.b0 * x + s[0];
    s[0] = f.b1 * x - f.a1 * y + s[1];
    s[1] = f.b2 * x - f.a2 * y;
    return static_cast<float>(y);
}

// Both channels side by side in one register: the same operations in the same
// order, lane by lane, as `run_sample` on each channel.
using Pair = double __attribute__((vector_size(16)));
using PairF = float __attribute__((vector_size(8)));

// Exact zero of either sign, without branching: NaN counts as sound.
bool silent(std::span<const float> x) noexcept {
    std::uint32_t bits = 0;
    for (const float v : x) bits |= std::bit_cast<std::uint32_t>(v) & 0x7fffffffu;
    return bits == 0;
}

}  // namespace

void Eq::run_channel(std::span<float> x, ChannelState State::*channel, bool is_silent) noexcept {
    const std::size_t count = sections_.size();
    if (is_silent) {
        // Section by section: those at rest pass the silence untouched, the
        // first still ringing puts sound into the block for those after it.
        for (std::size_t i = 0; i < count; ++i) {
            ChannelState& s = states_[i].*channel;
            if (is_silent && s[0] == 0.0 && s[1] == 0.0) continue;
            for (float& v : x) v = run_sample(sections_[i], s, v);
            is_silent = silent(x);
            // Rounding keeps a decaying filter circling among the smallest
            // numbers for ever (denormals, or the smallest normals where
            // they are flushed), so silence would never come back to rest;
            // a ringing far under anything a sample can carry is stopped.
            if (std::fabs(s[0]) < RESTING_LEVEL && std::fabs(s[1]) < RESTING_LEVEL) s = {0.0, 0.0};
        }
        return;
    }
    // Sound: every section runs, sample by sample through the whole chain, so
    // the sections' recursions overlap in the processor. Each section sees
    // exactly the samples it would see section by section.
    for (float& v : x) {
        double y = v;
        // Each section's output is narrowed to 32 bits before the next.
        for (std::size_t i = 0; i < count; ++i) y = run_sample(sections_[i], states_[i].*channel, y);
        v = static_cast<float>(y);
    }
}

void Eq::run_pair(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t count = sections_.size();
    std::array<Pair, MAX_SECTIONS> s1{}, s2{};
    for (std::size_t i = 0; i < count; ++i) {
        s1[i] = Pair{states_[i].left[0], states_[i].right[0]};
        s2[i] = Pair{states_[i].left[1], states_[i].right[1]};
    }
    for (std::size_t j = 0; j < left.size(); ++j) {
        Pair x = {left[j], right[j]};
        for (std::size_t i = 0; i < count; ++i) {
            const Section& f = sections_[i];
            const Pair y = f.b0 * x + s1[i];
            s1[i] = f.b1 * x - f.a1 * y + s2[i];
            s2[i] = f.b2 * x - f.a2 * y;
            x = __builtin_convertvector(__builtin_convertvector(y, PairF), Pair);
        }
        left[j] = static_cast<float>(x[0]);
        right[j] = static_cast<float>(x[1]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        states_[i].left = {s1[i][0], s2[i][0]};
        states_[i].right = {s1[i][1], s2[i][1]};
    }
}

void Eq::process(std::span<float> left, std::span<float> right) noexcept {
    const bool left_silent = silent(left), right_silent = silent(right);
    if (!left_silent && !right_silent && left.size() == right.size()) {
        run_pair(left, right);
        return;
    }
    run_channel(left, &State::left, left_silent);
    run_channel(right, &State::right, right_silent);
}

}  // namespace tarnvik_core::eq

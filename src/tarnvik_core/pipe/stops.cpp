#include "tarnvik_core/pipe/stops.hpp"

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/random.hpp"

namespace tarnvik_core::pipe {

namespace {

// Each tuning's deviation from equal temperament with C at 0, in cents.
// Werckmeister III tempers the fifths C-G-D-A and B-F sharp by a quarter of the
// Pythagorean comma; quarter-comma meantone keeps its major thirds pure and
// spells its black keys C sharp, E flat, F sharp, G sharp and B flat.
constexpr double RAW_CENTS[TEMPERAMENTS][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -9.775, -7.82, -5.865, -9.775, -1.955, -11.73, -3.91, -7.82, -11.73, -3.91, -7.82},
    {0, -23.95, -6.84, 10.26, -13.69, 3.42, -20.53, -3.42, -27.37, -10.26, 6.84, -17.11},
};

constexpr unsigned PITCH_CLASS_A = 9;

}  // namespace

double temperament_cents(unsigned temperament, unsigned pitch_class) noexcept {
    if (temperament >= TEMPERAMENTS || pitch_class >= 12) fatal("pipe tuning out of range");
    const double* raw = RAW_CENTS[temperament];
    return raw[pitch_class] - raw[PITCH_CLASS_A];
}

double rank_hz(unsigned stop, unsigned rank, double key_hz) noexcept {
    if (stop >= STOP_COUNT || rank >= STOPS[stop].ranks.size()) fatal("pipe rank out of range");
    double hz = STOPS[stop].ranks[rank] * key_hz;
    if (stop == MIXTURE_STOP) {
        while (hz > 3136.0 && hz / 2.0 >= key_hz) hz /= 2.0;
    }
    while (hz < 16.0) hz *= 2.0;
    while (hz > 10000.0) hz /= 2.0;
    return hz;
}

double normal_draw(std::uint64_t seed) noexcept { return random::SplitMix64{seed}.normal(); }

}  // namespace tarnvik_core::pipe

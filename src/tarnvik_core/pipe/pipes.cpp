#include "tarnvik_core/pipe/pipes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

// Sections: [section] starting a pipe · [section] the sample loop · [section] batches

namespace tarnvik_core::pipe {

// [section] starting a pipe

namespace {

// How each family speaks: its attack time (so many cycles of its pitch, within
// the longest and shortest), how loud its chiff is and where the chiff's noise
// band sits, as a multiple of the pitch.
struct Speech {
    double longest_s;
    double shortest_s;
    double cycles;
    double chiff;
    double band;
};

constexpr Speech SPEECH[FAMILIES] = {
    {0.16, 0.012, 14, 0.05, 2},   // Principal
    {0.14, 0.01, 11, 0.09, 2},    // OpenFlute
    {0.14, 0.01, 9, 0.08, 3},     // StoppedFlute
    {0.22, 0.02, 26, 0.03, 4},    // String
    {0.05, 0.006, 4, 0.002, 3},   // ChorusReed
    {0.06, 0.006, 5, 0.002, 3},   // SoloReed
};

// Stereo placement per division: the division's side and how far its pipes
// spread around it. Great and Pedal stand in the middle, the Swell a little right.
constexpr double SIDE_OF[DIVISIONS] = {0.0, 0.16, 0.0};
constexpr double SPREAD_OF[DIVISIONS] = {0.09, 0.06, 0.105};

double clamp(double value, double lo, double hi) { return std::min(hi, std::max(lo, value)); }

}  // namespace

Pipe::Pipe(unsigned stop_index, unsigned rank_index, std::uint8_t key_number, std::uint64_t temperament,
           const stream::pipe::Setup& setup, double rate)
    : stop(stop_index), rank(rank_index), key(key_number) {
    if (stop >= STOP_COUNT || rank >= STOPS[stop].ranks.size()) fatal("pipe rank out of range");
    if (temperament >= TEMPERAMENTS) fatal("pipe tuning out of range");
    const Stop& row = STOPS[stop];
    const Speech& speech = SPEECH[static_cast<std::size_t>(row.family)];
    const bool is_reed_pipe = is_reed(stop);
    const double k = key;
    division = row.division;

    // Pitch: the key in its tuning, the rank's multiple folded into range, then this
    // key's voicing (all pipes of a key stand off together) and the stop's cents.
    const double offset_cents = temperament_cents(static_cast<unsigned>(temperament), key % 12);
    const double tuned_hz = 440.0 * std::exp2((k - 69.0 + offset_cents / 100.0) / 12.0);
    const double folded_hz = rank_hz(stop, rank, tuned_hz);
    const double key_voicing = normal_draw(0x9E3779B97F4A0204ull ^ key);
    const double hz = folded_hz * std::exp2((key_voicing * 0.8 * setup.detune + row.cents) / 1200.0);

    const double attack_s = std::min(speech.longest_s, std::max(speech.shortest_s, speech.cycles / hz));
    const double reed_attack_s = std::min(0.06, std::max(0.012, 14.0 / hz));

    // Chiff: noise through a two-pole resonator. A flue's band is narrow (Q 12) at a
    // multiple of its pitch, scaled to an RMS of 4.7 for uniform noise; a reed's is
    // broad (Q 1.5) and never under 3 kHz.
    const double nyquist_hz = 0.45 * rate;
    const double q = is_reed_pipe ? 1.5 : 12.0;
    const double band_hz = is_reed_pipe ? std::max(speech.band * hz, 3000.0) : speech.band * hz;
    const double centre_hz = nyquist_hz < band_hz ? nyquist_hz : band_hz;  // a NaN limit keeps the band
    const double rho = std::exp(-std::numbers::pi * centre_hz / q / rate);
    const double theta = 2.0 * std::numbers::pi * centre_hz / rate;
    a1 = 2.0 * rho * std::cos(theta);
    a2 = -(rho * rho);
    double noise_gain;
    if (is_reed_pipe) {
        noise_gain = 40.0 * (1.0 - rho);
    } else {
        const double rho2 = rho * rho;
        const double power = (1.0 + rho2) / ((1.0 + rho2 * rho2 - 2.0 * rho2 * std::cos(2.0 * theta)) * (1.0 - rho2));
        noise_gain = 4.7 / std::sqrt(power / 3.0);
    }
    reed = is_reed_pipe ? 1.0 : 0.0;
    chiff = speech.chiff * setup.chiff * noise_gain;
    breath = speech.chiff * setup.breath * 0.08 * noise_gain;

    // Placement: C and C sharp to opposite sides, wide in the bass and narrow in the
    // treble, each rank a little off its division's line.
    const double rank_place = clamp(
        normal_draw(((std::uint64_t{stop} << 32) ^ (std::uint64_t{rank} << 24)) ^ 0x9E3779B97F4AE68Bull), -1.5, 1.5);
    const double sign = key % 2 == 1 ? 1.0 : -1.0;
    const double spread_factor = 0.25 + 0.75 * (1.0 - (clamp(k, 24.0, 108.0) - 24.0) / 84.0);
    const double place =
        (SIDE_OF[division] + spread_factor * sign * SPREAD_OF[division] + 0.03 * rank_place) * setup.width;
    const double phi = (clamp(place, -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0;
    pan_left = static_cast<float>(std::cos(phi));
    pan_right = static_cast<float>(std::sin(phi));

    // Level: the stop's, a little off per pipe, shared among the stop's ranks.
    const double level_draw = normal_draw(0x9E3779B97F4A7C15ull ^ std::uint64_t{key} ^ (std::uint64_t{stop} << 32) ^
                                          (std::uint64_t{rank} << 24) ^ 0x1DBAull);
    level = std::pow(10.0, (row.level_db + 0.6 * setup.detune * level_draw) / 20.0) /
            std::sqrt(static_cast<double>(row.ranks.size()));

    drift_depth = std::min(hz / 261.63, 3.0) * 0.02 * setup.breath;
    wind = setup.breath;

    attack_rate = 1.0 - std::exp(-1.0 / (rate * attack_s / 2.5));
    release_rate = 1.0 - std::exp(-1.0 / (rate * clamp(0.25 * attack_s, 0.005, 0.03)));
    blend_rate = 1.0 - std::exp(-1.0 / (0.9 * (is_reed_pipe ? reed_attack_s : attack_s) * rate));

    step = hz / rate;
    noise_seed = (std::uint32_t{key} << 8) ^ rank ^ (stop * 0x9E3779B1u);
    wander_seed = (std::uint32_t{key} << 12) ^ (rank << 4) ^ (stop * 0x9E3779B9u) ^ 0x5BD1u;
}

void Pipe::wander(unsigned tick) noexcept {
    const std::uint32_t u1 = wander_seed * 1664525u + 1013904223u;
    const std::uint32_t u2 = u1 * 1664525u + 1013904223u;
    wander_seed = u2;
    const double r1 = static_cast<double>(u1 >> 8) * 0x1p-23 - 1.0;
    const double r2 = static_cast<double>(u2 >> 8) * 0x1p-23 - 1.0;
    gain_wander += 0.1 * (r1 * 0.08 * wind - gain_wander);
    drift_wander += 0.1 * (r2 * drift_depth - drift_wander);
    const double samples = static_cast<double>(tick);
    gain_slope = (1.0 + gain_wander - gain) / samples;
    drift_step = (drift_wander - drift) / samples;
}

// [section] the sample loop

namespace {

// The sample loop for `Lanes` pipes side by side; with one lane it is the
// definition of a pipe's sound. Lanes add into l and r in their order, so a
// batch sums exactly as the pipes rendered one after the other would.
template <std::size_t Lanes>
void render_lanes(Pipe* const* batch, const Pair* const* pairs, const double* pitch, const double* level_factor,
                  double* l, double* r, std::size_t frames) {
    double phase[Lanes], step[Lanes], env[Lanes], env2[Lanes], rate[Lanes], target[Lanes];
    double blend[Lanes], blend_rate[Lanes], a1[Lanes], a2[Lanes], y1[Lanes], y2[Lanes];
    double chiff[Lanes], breath[Lanes], reed[Lanes], level[Lanes], pan_l[Lanes], pan_r[Lanes];
    double gain[Lanes], gain_slope[Lanes], drift_step[Lanes], size[Lanes];
    std::uint32_t seed[Lanes];
    bool noisy[Lanes];
    const float* attack[Lanes];
    const float* steady[Lanes];
    for (std::size_t k = 0; k < Lanes; ++k) {
        const Pipe& p = *batch[k];
        phase[k] = p.phase;
        step[k] = p.step;
        env[k] = p.env;
        env2[k] = p.env2;
        rate[k] = p.held ? p.attack_rate : p.release_rate;
        target[k] = p.held ? 1.0 : 0.0;
        blend[k] = p.blend;
        blend_rate[k] = p.blend_rate;
        a1[k] = p.a1;
        a2[k] = p.a2;
        y1[k] = p.y1;
        y2[k] = p.y2;
        chiff[k] = p.chiff;
        breath[k] = p.breath;
        reed[k] = p.reed;
        level[k] = p.level;
        pan_l[k] = p.pan_left;
        pan_r[k] = p.pan_right;
        gain[k] = p.gain;
        gain_slope[k] = p.gain_slope;
        drift_step[k] = p.drift_step;
        seed[k] = p.noise_seed;
        noisy[k] = p.chiff > 1e-6 || p.breath > 1e-6;
        size[k] = static_cast<double>(pairs[k]->steady.size);
        attack[k] = pairs[k]->attack.data.data();
        steady[k] = pairs[k]->steady.data.data();
    }

    for (std::size_t i = 0; i < frames; ++i) {
        double out_l[Lanes], out_r[Lanes];
        for (std::size_t k = 0; k < Lanes; ++k) {
            env[k] = env[k] + (target[k] - env[k]) * rate[k];
            env2[k] = env2[k] + (env[k] - env2[k]) * rate[k];
            blend[k] = blend[k] + (1.0 - blend[k]) * blend_rate[k];

            const double x = phase[k] * size[k];
            const double whole = std::floor(x);
            const double frac = x - whole;
            const auto j = static_cast<std::size_t>(whole);
            const double a0 = attack[k][j], a1v = attack[k][j + 1];
            const double s0 = steady[k][j], s1 = steady[k][j + 1];
            const double a = a0 + (a1v - a0) * frac;
            const double s = s0 + (s1 - s0) * frac;
            double tone = (a + (s - a) * blend[k]) * env2[k];

            if (noisy[k]) {
                seed[k] = seed[k] * 1664525u + 1013904223u;
                const double u = static_cast<double>(seed[k] >> 8) * 0x1p-23 - 1.0;
                const double y = (a1[k] * y1[k] + u) + a2[k] * y2[k];
                y2[k] = y1[k];
                y1[k] = y;
                const double q = 1.0 - phase[k];
                const double q2 = q * q;
                const double shape = 1.0 + reed[k] * (5.0 * (q2 * q2) - 1.0);
                const double amount = (1.0 - blend[k]) * env[k] * chiff[k] + breath[k] * env2[k];
                tone = tone + shape * amount * y;
            }

            const double v = tone * level[k] * gain[k] * level_factor[i];
            out_l[k] = v * pan_l[k];
            out_r[k] = v * pan_r[k];
            gain[k] = gain[k] + gain_slope[k];

            // Wrapping by the whole part keeps the phase inside the table at any rate,
            // even when one sample steps over a whole cycle; a negative rounding
            // residue that would land on 1 stays just under it.
            phase[k] = phase[k] + (pitch[i] * step[k] + drift_step[k]);
            phase[k] = phase[k] - std::floor(phase[k]);
            phase[k] = phase[k] < LAST_PHASE ? phase[k] : LAST_PHASE;  // as the vector minimum
        }
        for (std::size_t k = 0; k < Lanes; ++k) {
            l[i] = l[i] + out_l[k];
            r[i] = r[i] + out_r[k];
        }
    }

    for (std::size_t k = 0; k < Lanes; ++k) {
        Pipe& p = *batch[k];
        p.phase = phase[k];
        p.env = env[k];
        p.env2 = env2[k];
        p.blend = blend[k];
        p.y1 = y1[k];
        p.y2 = y2[k];
        p.noise_seed = seed[k];
        p.gain = gain[k];
        p.drift = p.drift + static_cast<double>(frames) * p.drift_step;
    }
}

void check_pair(const Pair& pair) {
    if (pair.steady.data.size() <= pair.steady.size || pair.attack.data.size() <= pair.steady.size) {
        fatal("pipe tables shorter than their cycle");
    }
}

}  // namespace

void Pipe::run(Tables& tables, std::span<const double> pitch, std::span<const double> level_factors,
               std::span<double> left, std::span<double> right) {
    const std::size_t frames = left.size();
    if (pitch.size() < frames || level_factors.size() < frames || right.size() < frames) {
        fatal("pipe buffers shorter than the block");
    }
    const Pair& pair = tables.pair(stop, rank, key);
    check_pair(pair);
    Pipe* self = this;
    const Pair* pairs = &pair;
    render_lanes<1>(&self, &pairs, pitch.data(), level_factors.data(), left.data(), right.data(), frames);
}

// [section] batches

namespace detail {

void side_plain(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
                const double* level, double* l, double* r, std::size_t frames) {
    // Two lanes at a time; pairs of lanes added one after the other sum in the
    // same order as single pipes would.
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) render_lanes<2>(batch + k, pairs + k, pitch, level, l, r, frames);
    if (k < count) render_lanes<1>(batch + k, pairs + k, pitch, level, l, r, frames);
}

}  // namespace detail

void run_side(std::span<Pipe> pipes, std::span<const std::size_t> which, Tables& tables,
              std::span<const double> pitch, std::span<const double> level, std::span<double> l,
              std::span<double> r, Kernel kernel) {
    const std::size_t frames = l.size();
    if (which.empty() || which.size() > SIDE) fatal("a pipe batch holds 1 to 4 pipes");
    if (pitch.size() < frames || level.size() < frames || r.size() < frames) {
        fatal("pipe buffers shorter than the block");
    }
    Pipe* batch[SIDE];
    const Pair* pairs[SIDE];
    for (std::size_t k = 0; k < which.size(); ++k) {
        if (which[k] >= pipes.size()) fatal("pipe batch index out of range");
        batch[k] = &pipes[which[k]];
        pairs[k] = &tables.pair(batch[k]->stop, batch[k]->rank, batch[k]->key);
        check_pair(*pairs[k]);
    }
    if (kernel == Kernel::avx2) {
        detail::side_avx2(batch, pairs, which.size(), pitch.data(), level.data(), l.data(), r.data(), frames);
    } else {
        detail::side_plain(batch, pairs, which.size(), pitch.data(), level.data(), l.data(), r.data(), frames);
    }
}

}  // namespace tarnvik_core::pipe

/*
 * Builds the six band-limited wavetables and reads from them. `make` first gives each of the 32
 * waves a spectrum, either from harmonic amplitudes worked out directly (tables 0 to 2) or from a
 * forward transform of one period drawn in time (tables 3 to 5). For each level it then turns the
 * spectrum's lower harmonics back into samples with an inverse transform, scaled by the wave's
 * level-0 peak. `table` builds a table once and keeps it, `level_for` picks a level from an
 * oscillator's frequency, and `read` interpolates along the phase and between neighbouring waves.
 */
#include "tarnvik_core/wavetable.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/fft.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::wavetable {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int BINS = 513;        // bin 0 (always 0) and harmonics 1..512
constexpr int DRAWN_SIZE = 8192;  // one period of a wave drawn in time

using Spectrum = std::array<std::complex<double>, BINS>;

// A harmonic of amplitude a is the bin (0, -a): a sin(n theta) in the wave.
std::complex<double> harmonic(double a) { return {0.0, -a}; }

// [section] spectra drawn from series

double triangle_amplitude(int n) {
    if (n % 2 == 0) return 0.0;
    double sign = (n % 4 == 1) ? 1.0 : -1.0;
    return sign * 8.0 / (PI * PI * n * n);
}
double saw_amplitude(int n) { return (n % 2 == 1 ? 1.0 : -1.0) * 2.0 / (PI * n); }
double square_amplitude(int n) { return n % 2 == 1 ? 4.0 / (PI * n) : 0.0; }
double sine_amplitude(int n) { return n == 1 ? 1.0 : 0.0; }

Spectrum classic(double h) {
    double s = 3.0 * h;
    // The stage is capped at 2, so h = 1 gives stage 2 with f = 1, a pure square. For example, h =
    // 0.5 gives s = 1.5, stage 1 and f = 0.5: half triangle, half saw.
    int stage = std::min(numbers::saturate<int>(std::floor(s)), 2);
    double f = s - stage;
    Spectrum out{};
    for (int n = 1; n < BINS; ++n) {
        double a = 0.0;
        switch (stage) {
            case 0: a = (1.0 - f) * sine_amplitude(n) + f * triangle_amplitude(n); break;
            case 1: a = (1.0 - f) * triangle_amplitude(n) + f * saw_amplitude(n); break;
            default: a = (1.0 - f) * saw_amplitude(n) + f * square_amplitude(n); break;
        }
        out[n] = harmonic(a);
    }
    return out;
}

Spectrum harmonics(double h) {
    // Harmonic n fades in as u passes n - 1. At h = 0, u = 1 and only the fundamental sounds; at h
    // = 1, u = 48 and harmonics 2..48 all have full weight 1/sqrt(n).
    double u = 47.0 * h + 1.0;
    Spectrum out{};
    out[1] = harmonic(1.0);
    for (int n = 2; n <= 48; ++n) out[n] = harmonic(std::min(1.0, std::max(0.0, u - (n - 1))) / std::sqrt(static_cast<double>(n)));
    return out;
}

Spectrum vowels(double h) {
    static constexpr double FORMANTS[5][3] = {
        {300, 870, 2240}, {570, 840, 2410}, {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}};
    double s = 4.0 * h;
    // The row is capped at 3 so that row + 1 stays inside FORMANTS; at h = 1 this gives f = 1, the
    // last vowel exactly.
    int row = std::min(numbers::saturate<int>(std::floor(s)), 3);
    double f = s - row;
    double formant[3];
    for (int k = 0; k < 3; ++k) formant[k] = (1.0 - f) * FORMANTS[row][k] + f * FORMANTS[row + 1][k];
    auto peak = [](double freq, double centre, double width) {
        double d = (freq - centre) / width;
        return 1.0 / std::sqrt(1.0 + d * d);
    };
    Spectrum out{};
    for (int n = 1; n <= 64; ++n) {
        double freq = 110.0 * n;
        double a = (peak(freq, formant[0], 30.0) + 0.5 * peak(freq, formant[1], 45.0) + 0.25 * peak(freq, formant[2], 60.0)) / n;
        out[n] = harmonic(a);
    }
    return out;
}

// [section] spectra analysed from waves drawn in time

double sync_sample(double h, int t) {
    double w = 7.0 * h + 1.0;
    // A saw that restarts w times per period, with w running from 1 at h = 0 to 8 at h = 1.
    double cycles = t * w / DRAWN_SIZE;
    return 2.0 * (cycles - std::floor(cycles)) - 1.0;
}
double fm_sample(double h, int t) {
    double theta = 2.0 * PI * t / DRAWN_SIZE;
    return std::sin(theta + 6.0 * h * std::sin(theta));
}
double fold_sample(double h, int t) {
    double theta = 2.0 * PI * t / DRAWN_SIZE;
    double v = std::sin(theta) * (4.0 * h + 1.0) + 1.0;
    // The wrap into [0, 4) followed by the fold below maps any drive level back into [-1, 1].
    v = std::fmod(v, 4.0);
    if (v < 0.0) v += 4.0;
    return 1.0 - std::abs(v - 2.0);
}

Spectrum analysed(fft::ComplexTransform& forward, double (*draw)(double, int), double h) {
    std::complex<double>* x = forward.data();
    for (int t = 0; t < DRAWN_SIZE; ++t) x[t] = draw(h, t);
    forward.run();
    Spectrum out{};
    // Scaling by 2 / N turns bin n into the amplitude of harmonic n. Bins above 512 are dropped.
    for (int n = 1; n < BINS; ++n) out[n] = x[n] * (2.0 / DRAWN_SIZE);
    return out;
}

}  // namespace

Wavetable make(int index) {
    if (index < 0 || index >= TABLE_COUNT) fatal("wavetable index out of range");
    std::array<Spectrum, WAVES> spectra;
    {
        fft::ComplexTransform forward(DRAWN_SIZE, fft::ComplexTransform::Direction::Forward);
        for (int i = 0; i < WAVES; ++i) {
            // The waves span h = 0..1 in 31 equal steps.
            double h = i / 31.0;
            switch (index) {
                case 0: spectra[i] = classic(h); break;
                case 1: spectra[i] = harmonics(h); break;
                case 2: spectra[i] = vowels(h); break;
                case 3: spectra[i] = analysed(forward, sync_sample, h); break;
                case 4: spectra[i] = analysed(forward, fm_sample, h); break;
                default: spectra[i] = analysed(forward, fold_sample, h); break;
            }
        }
    }

    Wavetable table;
    std::array<double, WAVES> scale{};
    for (int level = 0; level < LEVELS; ++level) {
        // Levels 0..6 halve the size from 4096 down to 64, and levels 7..9 stay at 64 while their
        // highest harmonic drops to 4, 2 and 1. The highest harmonic always stays below half the
        // size.
        int size = std::max(4096 >> level, 64);
        int highest = 512 >> level;
        fft::ComplexTransform inverse(size, fft::ComplexTransform::Direction::Inverse);
        WaveLevel& out = table.levels[level];
        out.size = size;
        out.samples.reserve(static_cast<size_t>(WAVES) * (size + 1));
        for (int i = 0; i < WAVES; ++i) {
            std::complex<double>* x = inverse.data();
            std::fill(x, x + size, std::complex<double>{});
            for (int n = 1; n <= highest; ++n) {
                // Half of each harmonic goes to bin n and its conjugate to bin size - n, so the
                // inverse result is real.
                x[n] = spectra[i][n] / 2.0;
                x[size - n] = std::conj(spectra[i][n]) / 2.0;
            }
            inverse.run();
            if (level == 0) {
                double peak = 0.0;
                for (int t = 0; t < size; ++t) peak = std::max(peak, std::abs(x[t].real()));
                // The scale is taken only at level 0, so every level of a wave keeps the same
                // gain. A nearly silent wave keeps a scale of 1 rather than being divided by its
                // tiny peak.
                scale[i] = peak <= 1e-12 ? 1.0 : 1.0 / peak;
            }
            size_t first = out.samples.size();
            for (int t = 0; t < size; ++t) out.samples.push_back(static_cast<float>(x[t].real() * scale[i]));
            // The guard sample lets `read` use index size when interpolating.
            out.samples.push_back(out.samples[first]);
        }
    }
    return table;
}

const Wavetable& table(int index) {
    static std::array<std::once_flag, TABLE_COUNT> once;
    static std::array<const Wavetable*, TABLE_COUNT> tables{};
    if (index < 0 || index >= TABLE_COUNT) fatal("wavetable index out of range");
    // The table is allocated on first use and never deleted, so the returned reference stays
    // valid.
    std::call_once(once[index], [index] { tables[index] = new Wavetable(make(index)); });
    return *tables[index];
}

int level_for(float increment, float rate_hz) noexcept {
    float frequency = increment * rate_hz;
    // k is how many harmonics fit below the limit. At 48 kHz and 440 Hz, k ≈ 45.5, so log2(512 /
    // k) ≈ 3.5 rounds up to level 4. That level keeps 32 harmonics, reaching 14080 Hz.
    float k = std::min(0.45f * rate_hz, 20000.0f) / std::max(frequency, 1.0f);
    if (k >= 512.0f) return 0;
    // Below two harmonics, or when k is not a number, the top level is used.
    if (!(k >= 2.0f)) return 9;
    return std::min(9, numbers::saturate<int>(std::ceil(std::log2(512.0f / k))));
}

float read(const Wavetable* table, int level, float position, float phase) noexcept {
    if (table == nullptr) return 0.0f;
    const WaveLevel& l = table->levels[std::clamp(level, 0, LEVELS - 1)];
    float clamped = numbers::clamp_number(position, 0.0f, 1.0f, 0.0f);
    float t = clamped * 31.0f;
    // a is capped at 30 so that wave a + 1 exists. Position 1 gives a = 30 with f = 1, which is
    // exactly the last wave.
    int a = std::min(numbers::saturate<int>(t), 30);
    float f = t - static_cast<float>(a);
    int n = l.size;
    float s = phase * static_cast<float>(n);
    // Clamping i to n - 1 keeps the read of i + 1 at most at the guard sample.
    int i = std::clamp(numbers::saturate<int>(s), 0, n - 1);
    float u = s - static_cast<float>(i);
    const float* wa = l.samples.data() + static_cast<size_t>(a) * (n + 1);
    const float* wb = wa + (n + 1);
    float va = wa[i] + (wa[i + 1] - wa[i]) * u;
    float vb = wb[i] + (wb[i + 1] - wb[i]) * u;
    return va + (vb - va) * f;
}

}  // namespace tarnvik_core::wavetable

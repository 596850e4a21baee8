#include "tarnvik_core/analog/tables.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <mutex>

#include "tarnvik_core/fft.hpp"

namespace tarnvik_core::analog {
namespace {

constexpr double PI = 3.14159265358979323846;

// An unnormalised complex transform of one size and direction, run in place on
// its own buffer.
}  // namespace

const std::vector<float>& sine_table() {
    static const std::vector<float>* table = [] {
        auto* t = new std::vector<float>(SINE_SIZE + 1);
        for (int i = 0; i <= SINE_SIZE; ++i) (*t)[i] = static_cast<float>(std::sin(2.0 * PI * i / SINE_SIZE));
        return t;
    }();
    return *table;
}

std::vector<float> make_blep() {
    constexpr int FFT_SIZE = 32768;
    // 1. A windowed sinc cut at 0.92 of the Nyquist frequency, 64 points a sample.
    std::vector<double> h(BLEP_SIZE);
    for (int i = 0; i < BLEP_SIZE; ++i) {
        double x = (i - 1023.5) / BLEP_OVERSAMPLING;
        double s = std::abs(x) < 1e-12 ? 1.0 : std::sin(0.92 * PI * x) / (0.92 * PI * x);
        double w = 0.42 - 0.5 * std::cos(2.0 * PI * i / (BLEP_SIZE - 1)) + 0.08 * std::cos(4.0 * PI * i / (BLEP_SIZE - 1));
        h[i] = s * w;
    }
    // 2. Minimum phase through the real cepstrum, so the step's ringing comes
    //    after the edge and the correction never needs samples before it.
    fft::ComplexTransform forward(FFT_SIZE, fft::ComplexTransform::Direction::Forward);
    fft::ComplexTransform inverse(FFT_SIZE, fft::ComplexTransform::Direction::Inverse);
    std::complex<double>* f = forward.data();
    std::complex<double>* b = inverse.data();
    for (int i = 0; i < FFT_SIZE; ++i) f[i] = i < BLEP_SIZE ? h[i] : 0.0;
    forward.run();
    for (int i = 0; i < FFT_SIZE; ++i) b[i] = std::log(std::abs(f[i]) + 1e-100);
    inverse.run();
    for (int i = 0; i < FFT_SIZE; ++i) f[i] = b[i] / static_cast<double>(FFT_SIZE);
    for (int i = 1; i < FFT_SIZE / 2; ++i) f[i] *= 2.0;
    for (int i = FFT_SIZE / 2 + 1; i < FFT_SIZE; ++i) f[i] = 0.0;
    forward.run();
    for (int i = 0; i < FFT_SIZE; ++i) b[i] = std::exp(f[i]);
    inverse.run();
    // 3. The step is the running sum of the impulse, normalised to end at 1.
    std::vector<double> sum(BLEP_SIZE);
    double running = 0.0;
    for (int m = 0; m < BLEP_SIZE; ++m) {
        running += b[m].real() / FFT_SIZE;
        sum[m] = running;
    }
    std::vector<float> table(BLEP_SIZE + 1);
    for (int m = 0; m < BLEP_SIZE; ++m) table[m] = static_cast<float>(sum[m] / sum[BLEP_SIZE - 1] - 1.0);
    table[BLEP_SIZE] = 0.0f;
    return table;
}

const std::vector<float>& blep_table() {
    static const std::vector<float>* table = new std::vector<float>(make_blep());
    return *table;
}

const LadderTable& ladder_table() {
    static const LadderTable* table = [] {
        auto* t = new LadderTable{};
        const double span = 0.245 / 2e-5;
        for (int j = 0; j < LADDER_ROWS; ++j) {
            double b = 2e-5 * std::pow(span, j / 511.0);
            double c = 1.0 - std::exp(-2.0 * PI * b);
            double p = 1.0 - c;
            // Loop phase: four one-pole stages plus the feedback path's
            // one-step delay averaged over two steps.
            auto phase = [p](double w) { return -1.5 * w - 4.0 * std::atan2(p * std::sin(w), 1.0 - p * std::cos(w)); };
            double low = 1e-9, high = PI;
            for (int k = 0; k < 80; ++k) {
                double mid = (low + high) / 2.0;
                if (phase(mid) > -PI) low = mid;
                else high = mid;
            }
            double w = (low + high) / 2.0;
            double stage_gain = c / std::sqrt(std::pow(p * std::sin(w), 2) + std::pow(1.0 - p * std::cos(w), 2));
            t->base[j] = static_cast<float>(b);
            t->peak[j] = static_cast<float>(w / (2.0 * PI));
            t->comp[j] = static_cast<float>(1.0 / (4.0 * std::cos(w / 2.0) * std::pow(stage_gain, 4)));
        }
        const std::uint32_t low = std::bit_cast<std::uint32_t>(t->peak[0]);
        const std::uint32_t buckets = ((std::bit_cast<std::uint32_t>(t->peak[LADDER_ROWS - 1]) - low) >> LADDER_BUCKET_SHIFT) + 1;
        for (std::uint32_t b = 0; b < buckets; ++b) {
            const float lowest = std::bit_cast<float>(low + (b << LADDER_BUCKET_SHIFT));
            t->start.push_back(static_cast<std::uint16_t>(
                std::lower_bound(t->peak.begin(), t->peak.end(), lowest) - t->peak.begin()));
        }
        t->start.push_back(LADDER_ROWS);
        return t;
    }();
    return *table;
}

LadderCoefficients ladder_lookup(const LadderTable& table, float frequency_hz, float rate_hz) noexcept {
    // Two filter steps per sample.
    float f = frequency_hz < 15.0f ? 15.0f : frequency_hz;
    float top = 0.45f * rate_hz;
    if (!(f < top)) f = top;
    float target = f / (2.0f * rate_hz);
    if (target < table.peak[0]) target = table.peak[0];
    if (target > table.peak[LADDER_ROWS - 1]) target = table.peak[LADDER_ROWS - 1];
    // k = the number of entries below the target, by halving within the
    // target's bucket (a target that is not a number searches the whole table).
    const std::uint32_t bucket =
        (std::bit_cast<std::uint32_t>(target) - std::bit_cast<std::uint32_t>(table.peak[0])) >> LADDER_BUCKET_SHIFT;
    int lo = 0, hi = LADDER_ROWS;
    if (bucket + 1 < table.start.size()) {
        lo = table.start[bucket];
        hi = table.start[bucket + 1];
    }
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (table.peak[mid] < target) lo = mid + 1;
        else hi = mid;
    }
    int k = lo < 1 ? 1 : (lo > LADDER_ROWS - 1 ? LADDER_ROWS - 1 : lo);
    float below = table.peak[k - 1], above = table.peak[k];
    float u = above > below ? (target - below) / (above - below) : 0.0f;
    float b = table.base[k - 1] + u * (table.base[k] - table.base[k - 1]);
    float g = 1.0f - std::exp(-2.0f * static_cast<float>(PI) * b);
    float scale = table.comp[k - 1] + u * (table.comp[k] - table.comp[k - 1]);
    return {g, scale};
}

}  // namespace tarnvik_core::analog

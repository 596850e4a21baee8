// Sections: [section] band times and noise · [section] room model
#include "tarnvik_core/reverb/responses.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "tarnvik_core/biquads.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/fft.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/conv.hpp"

namespace tarnvik_core::reverb {

using numbers::saturate;

namespace {

// Octave-band centres, Hz.
constexpr std::array<double, 9> BAND_HZ = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// Air absorption per band, 1/s: 343·m/69 for m = 0.0001 .. 0.345.
constexpr std::array<double, 9> AIR = {
    0.0004971014492753624, 0.002485507246376812, 0.007456521739130434,
    0.014913043478260867,  0.026594927536231883, 0.056421014492753614,
    0.16826884057971012,   0.5965217391304347,   1.715};
// Left-right coherence of the tail per band: rooms, plates.
constexpr std::array<double, 9> ROOM_COHERENCE = {0.95, 0.85, 0.6, 0.35, 0.15, 0.08, 0.05, 0.05, 0.05};
constexpr std::array<double, 9> PLATE_COHERENCE = {0.6, 0.45, 0.3, 0.2, 0.1, 0.05, 0.05, 0.05, 0.05};

constexpr double COS60 = 0.5000000000000001;
constexpr double SIN60 = 0.8660254037844386;
constexpr double SPEED_OF_SOUND = 343.0;  // m/s

// Clamp that never asserts: the lower bound first, then the upper.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

std::size_t trunc_index(double v) { return saturate<std::size_t>(v); }

template <class T>
using Buffer = stream::conv::Buffer<T>;

// std::complex<double> has the FFT library's complex layout.
fftw_complex* as_fftw(std::complex<double>* x) { return reinterpret_cast<fftw_complex*>(x); }

// Inverse real transform plans in double precision, one per size, made under the
// process-wide planning lock and kept for the life of the process.
fftw_plan inverse_plan(std::size_t size) {
    std::lock_guard lock(fft::plan_mutex());
    struct Made {
        std::size_t size;
        fftw_plan plan;
    };
    static auto* made = new std::vector<Made>;
    for (const Made& m : *made)
        if (m.size == size) return m.plan;
    // In place: the half spectrum's F + 2 doubles receive the F samples. Planning
    // with FFTW_ESTIMATE does not touch the buffer.
    auto* buffer = static_cast<fftw_complex*>(fftw_malloc((size / 2 + 1) * sizeof(fftw_complex)));
    if (buffer == nullptr) fatal("out of memory");
    fftw_plan plan =
        fftw_plan_dft_c2r_1d(static_cast<int>(size), buffer, reinterpret_cast<double*>(buffer), FFTW_ESTIMATE);
    fftw_free(buffer);
    if (plan == nullptr) fatal("ifft");
    made->push_back({size, plan});
    return plan;
}

}  // namespace

// [section] band times and noise

std::array<double, 9> band_rt(const RoomType& row, double decay, double brightness) {
    const double t = std::max(decay, 0.05);
    const double q = 2.0 * (1.0 - clamp(brightness, 0.0, 1.0));
    const double b = row.bass;
    const double r = row.treble;
    std::array<double, 9> rt = {
        std::pow(b, 1.2) * t, b * t, std::sqrt(b) * t, t, t,
        std::pow(r, 0.5 * q) * t, std::pow(r, q) * t, std::pow(r, 1.6 * q) * t,
        std::pow(r, 2.2 * q) * t};
    if (!row.plate)
        for (std::size_t i = 0; i < rt.size(); ++i) rt[i] = 1.0 / (1.0 / rt[i] + AIR[i]);
    return rt;
}

namespace {

// The spectral shape of one band at one transform size: a triangle one octave
// wide on each side of the band centre in log frequency. Its bins are the same
// for every noise of that band and length, so it is worked out once.
struct BandShape {
    std::size_t size = 0;  // transform size
    std::vector<std::pair<std::size_t, double>> bins;  // (bin, sqrt(w) · scale), w > 0

};

BandShape band_shape(std::size_t n, double rate_hz, std::size_t band) {
    BandShape shape;
    shape.size = std::max<std::size_t>(1024, std::bit_ceil(std::max<std::size_t>(n, 1)));
    const std::size_t half = shape.size / 2;
    const double size = static_cast<double>(shape.size);
    const double scale = std::sqrt(0.5 * size) / size;
    const double b = static_cast<double>(band);
    const double bin_hz = rate_hz / size;
    // Bins outside (63·2^(b-1), 63·2^(b+1)) Hz have no weight; look only near the
    // band (with a margin of two bins) and let the exact test decide.
    std::size_t lo = 1, hi = half - 1;
    if (band > 0) {
        const std::size_t edge = trunc_index(63.0 * std::exp2(b - 1.0) / bin_hz);
        lo = edge > 3 ? edge - 2 : 1;
    }
    if (band < 8) hi = std::min(half - 1, trunc_index(63.0 * std::exp2(b + 1.0) / bin_hz) + 2);
    for (std::size_t i = lo; i <= hi && i < half; ++i) {
        const double f = static_cast<double>(i) * rate_hz / size;
        const double v = clamp(std::log2(f / 63.0), 0.0, 8.0);
        const double w = 1.0 - std::abs(v - b);
        if (w > 0.0) shape.bins.emplace_back(i, std::sqrt(w) * scale);
    }
    return shape;
}

// A transform buffer, reused from noise to noise: fresh pages for each of a
// response's 36 noises would cost more than the transforms. The transform works
// in place; the buffer is never read before it is written.
class NoiseWork {
public:
    NoiseWork() = default;
    NoiseWork(const NoiseWork&) = delete;
    NoiseWork& operator=(const NoiseWork&) = delete;
    ~NoiseWork() { fftw_free(data_); }

    std::complex<double>* bins(std::size_t count) {
        if (count > count_) {
            fftw_free(data_);
            data_ = static_cast<std::complex<double>*>(fftw_malloc(count * sizeof(std::complex<double>)));
            if (data_ == nullptr) fatal("out of memory");
            count_ = count;
        }
        return data_;
    }

private:
    std::complex<double>* data_ = nullptr;
    std::size_t count_ = 0;
};

// Random complex amplitudes on the shape's bins (bins 0 and size/2 stay 0), then
// the unscaled inverse real transform; the first n of the samples returned are
// the noise.
const double* noise(const BandShape& shape, random::SplitMix64& rng, NoiseWork& work) {
    const std::size_t half = shape.size / 2;
    std::complex<double>* spectrum = work.bins(half + 1);
    std::fill_n(spectrum, half + 1, std::complex<double>{});
    for (const auto& [i, amp] : shape.bins) {
        const double re = rng.normal();
        const double im = rng.normal();
        spectrum[i] = {amp * re, amp * im};
    }
    auto* in_place = as_fftw(spectrum);
    fftw_execute_dft_c2r(inverse_plan(shape.size), in_place, reinterpret_cast<double*>(in_place));
    return reinterpret_cast<const double*>(spectrum);
}

}  // namespace

std::vector<double> band_noise(random::SplitMix64& rng, std::size_t n, double rate_hz, std::size_t band) {
    NoiseWork work;
    const double* x = noise(band_shape(n, rate_hz, band), rng, work);
    return std::vector<double>(x, x + n);
}

// [section] room model

namespace {

struct Point {
    double x, y, z;
};

struct Geometry {
    std::array<double, 9> rt;
    double rt_mid, rt_max;
    double volume, length, width, height;
    double g_floor, g_other;  // reflection factors
    double critical;          // critical distance rc, m
    double distance;          // source to listener, m
    double onset;             // t0, s
    double early_window;      // E, s
    Point source[2];
    Point mic[2];
};

Geometry geometry(const RoomType& row, const dsp::ReverbSpec& spec) {
    Geometry g{};
    g.rt = band_rt(row, spec.decay_s, spec.brightness);
    g.rt_mid = (g.rt[3] + g.rt[4]) / 2.0;
    g.rt_max = *std::max_element(g.rt.begin(), g.rt.end());
    const double v = 30.0 * row.volume * std::pow(900.0, clamp(spec.size, 0.0, 1.0));
    const double k = std::cbrt(v / (row.length * row.width * row.height));
    const double l = row.length * k, w = row.width * k, h = row.height * k;
    const double surface = 2.0 * (l * w + l * h + w * h);
    const double a = clamp(0.161 * v / (g.rt_mid * surface), 0.03, 0.8);  // Sabine
    const double a_floor = row.open_air ? 0.97 : std::min(2.5 * a, 0.8);
    const double a_other =
        std::min(std::max((a * surface - a_floor * l * w) / (surface - l * w), 0.02), 0.8);
    g.g_floor = std::sqrt(1.0 - a_floor);
    g.g_other = std::sqrt(1.0 - a_other);
    g.volume = v;
    g.length = l;
    g.width = w;
    g.height = h;
    g.critical = 0.057 * std::sqrt(v / g.rt_mid);
    g.distance = clamp(row.distance * g.critical, 1.0, 0.55 * l);
    g.onset = row.plate ? 0.002 : clamp(0.001 * std::sqrt(v), 0.004, 0.2);
    g.early_window = std::max(4.0 * g.onset, 0.06);
    const double source_z = std::min(h - 0.3, 1.0);
    g.source[0] = {0.22 * l, clamp(w / 2.0 - 1.0, 0.3, w - 0.3), source_z};
    g.source[1] = {0.22 * l, clamp(w / 2.0 + 1.0, 0.3, w - 0.3), source_z};
    const double mic_x = std::min(0.22 * l + g.distance, l - 0.3);
    const double mic_z = std::min(h - 0.2, 1.5);
    g.mic[0] = {mic_x, clamp(w / 2.0 - 0.15, 0.2, w - 0.2), mic_z};
    g.mic[1] = {mic_x, clamp(w / 2.0 + 0.15, 0.2, w - 0.2), mic_z};
    return g;
}

struct Early {
    std::array<std::vector<double>, 4> buffers;  // one per channel 2·source + mic
    std::array<double, 4> energy{};               // A_c
    std::array<double, 4> earliest{};             // earliest accepted delay per channel
};

// The scattered burst of a reflection of order o depends only on the order: its
// time constant u (samples), length N, energy sum Q and decay exp(-j/u).
struct Burst {
    double u = 0.0;
    double q = 0.0;
    std::vector<double> decay;
};

// One channel's mirror images of orders 1 to 3 (600 candidates): a Gaussian-
// smeared specular spike, wider for higher orders and darker settings, plus a
// short burst of low-passed noise for the scattered share.
void early_channel(const RoomType& row, const dsp::ReverbSpec& spec, const Geometry& g, double rate,
                   std::uint64_t seed, int source, int m, const std::array<Burst, 4>& bursts,
                   Early& early) {
    const auto channel = static_cast<std::size_t>(2 * source + m);
    const double p = spec.predelay_s;
    const double bright = clamp(spec.brightness, 0.0, 1.0);
    const std::size_t length = trunc_index((g.early_window + p + 0.03) * rate) + 2;
    const auto len = static_cast<std::int64_t>(length);
    const double c = std::exp(-(spec.brightness + 0.5) * 31415.926535897932 / rate);
    std::vector<double>& buffer = early.buffers[channel];
    buffer.assign(length, 0.0);
    double energy = 0.0;
    double earliest = std::numeric_limits<double>::infinity();
    random::SplitMix64 rng{(seed ^ 0x9e3779b99beb7c15ULL) ^ static_cast<std::uint64_t>(256 * source + m)};
    const Point s = g.source[source];
    const Point mic = g.mic[m];
    const double side = m == 0 ? -1.0 : 1.0;
    std::vector<double> weights;
    for (int nx = -2; nx <= 2; ++nx)
        for (int ny = -2; ny <= 2; ++ny)
            for (int nz = -1; nz <= 1; ++nz)
                for (int px = 0; px <= 1; ++px)
                    for (int py = 0; py <= 1; ++py)
                        for (int pz = 0; pz <= 1; ++pz) {
                            const int order = std::abs(nx) + std::abs(nx - px) + std::abs(ny) +
                                              std::abs(ny - py) + std::abs(nz) + std::abs(nz - pz);
                            const int floors = std::abs(nz - pz);
                            if (order < 1 || order > 3) continue;
                            if (row.open_air && nz != 0) continue;  // no ceiling
                            const double dx = (1 - 2 * px) * s.x + 2 * nx * g.length - mic.x;
                            const double dy = (1 - 2 * py) * s.y + 2 * ny * g.width - mic.y;
                            const double dz = (1 - 2 * pz) * s.z + 2 * nz * g.height - mic.z;
                            const double q = std::sqrt(dx * dx + dy * dy + dz * dz);
                            const double tau = std::max((q - g.distance) / SPEED_OF_SOUND, 0.0004);
                            if (tau > g.early_window) continue;
                            // Cardioid pickup, wall and floor losses, spreading.
                            const double a = (0.5 + 0.5 * (-COS60 * dx + side * SIN60 * dy) / q) *
                                             std::pow(g.g_other, order - floors) *
                                             std::pow(g.g_floor, floors) * g.distance / q;
                            energy += a * a;
                            earliest = std::min(earliest, tau);

                            const double sigma = (3e-5 * order + 2e-5) * (1.5 - bright) * rate;
                            const auto h = numbers::saturate<std::int64_t>(std::ceil(4.0 * sigma));
                            const double centre = (tau + p) * rate;
                            const auto at = numbers::round_saturate<std::int64_t>(centre);
                            weights.clear();
                            double sum = 0.0;
                            for (std::int64_t k = -(h + 1); k <= h + 1; ++k) {
                                const double d = static_cast<double>(at + k) - centre;
                                weights.push_back(std::exp(-0.5 * d * d / (sigma * sigma)));
                                sum += weights.back();
                            }
                            const double specular = std::sqrt(1.0 - row.scatter) * a / std::max(sum, 1e-12);
                            for (std::int64_t k = -(h + 1); k <= h + 1; ++k) {
                                const std::int64_t i = at + k;
                                if (i < 0 || i >= len) continue;
                                buffer[static_cast<std::size_t>(i)] +=
                                    specular * weights[static_cast<std::size_t>(k + h + 1)];
                            }

                            if (row.scatter > 0.0) {
                                const Burst& burst = bursts[static_cast<std::size_t>(order)];
                                const double gain =
                                    a * std::sqrt(row.scatter / (burst.q * (1.0 - c) * (1.0 - c)));
                                const std::int64_t from = std::max<std::int64_t>(at, 0);
                                double y = 0.0;
                                for (std::size_t j = 0; j < burst.decay.size(); ++j) {
                                    y = c * y + (1.0 - c) * rng.normal();
                                    const double z = burst.decay[j] * y;
                                    const std::int64_t i = from + static_cast<std::int64_t>(j);
                                    if (i < len) buffer[static_cast<std::size_t>(i)] += gain * z;
                                }
                            }
                        }
    early.energy[channel] = energy;
    early.earliest[channel] = earliest;
}

Early early_reflections(const RoomType& row, const dsp::ReverbSpec& spec, const Geometry& g,
                        double rate, std::uint64_t seed) {
    Early early;
    early.earliest.fill(std::numeric_limits<double>::infinity());
    if (row.plate) {
        for (auto& b : early.buffers) b.assign(1, 0.0);
        return early;
    }
    std::array<Burst, 4> bursts;  // by order 1..3
    if (row.scatter > 0.0) {
        for (int order = 1; order <= 3; ++order) {
            Burst& burst = bursts[static_cast<std::size_t>(order)];
            burst.u = (0.002 * order + 0.0015) * (0.6 + spec.size) * rate;
            const std::size_t count = trunc_index(5.0 * burst.u);
            burst.decay.resize(count);
            double q = 0.0;
            for (std::size_t j = 0; j < count; ++j) {
                q += std::exp(-2.0 * static_cast<double>(j) / burst.u);
                burst.decay[j] = std::exp(-static_cast<double>(j) / burst.u);
            }
            burst.q = std::max(q, 1e-12);
        }
    }
    for (int channel = 0; channel < 4; ++channel)
        early_channel(row, spec, g, rate, seed, channel / 2, channel % 2, bursts, early);
    return early;
}

// The second-order high-pass of the Audio EQ Cookbook, Q = 1/sqrt(2), in place.
void high_pass(std::vector<double>& x, double corner_hz, double rate) {
    const double w_rad = 2.0 * std::numbers::pi * std::min(corner_hz / rate, 0.45);
    // 2 q = sqrt(2) to the last bit.
    biquads::Section section{biquads::high_pass(w_rad, std::numbers::sqrt2 / 2.0)};
    for (double& v : x) v = section.run(v);
}

Irs room_model(const RoomType& row, const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    const Geometry g = geometry(row, spec);
    const double p = spec.predelay_s;
    Early early = early_reflections(row, spec, g, rate, seed);

    // Tail timing and level.
    const double earliest = *std::min_element(early.earliest.begin(), early.earliest.end());
    const double offset = row.plate ? 0.0 : 0.5 * std::min(earliest, g.onset);
    const std::size_t start = trunc_index((offset + p) * rate);
    const std::size_t length =
        trunc_index(std::min(1.15 * g.rt_max + g.onset + offset + p, 14.0) * rate) + 1;
    const double ratio = g.distance / g.critical;
    const double g0 = std::sqrt(ratio * ratio * 13.8 / (3.0 * g.rt_mid * rate));

    // The early reflections take the level that the direct sound's build-up of the
    // tail would have had over the onset time, scaled by the listener distance.
    const double mean_energy =
        (early.energy[0] + early.energy[1] + early.energy[2] + early.energy[3]) / 4.0;
    if (!row.plate && mean_energy > 0.0) {
        const std::size_t n0 = trunc_index(rate * g.onset);
        double sum = 0.0;
        for (std::size_t k = 0; k < n0; ++k) {
            const double kd = static_cast<double>(k);
            const double ramp = kd / (rate * g.onset);
            sum += g0 * g0 * (1.0 - ramp * ramp) * std::exp(-2.0 * 6.9078 * kd / (g.rt_mid * rate));
        }
        const double level = std::sqrt(sum / (row.distance * row.distance) / mean_energy);
        for (auto& buffer : early.buffers)
            for (double& v : buffer) v *= level;
    }

    // The tail: per band, two independent noises per source (X to the source's
    // microphone-0 channel, X mixed with Y by the band's coherence to microphone 1)
    // under an envelope that builds up over t0 and falls 60 dB over the band's
    // time. Each source's generator runs on from band to band.
    std::array<std::vector<double>, 4> tail;
    for (auto& t : tail) t.assign(length, 0.0);
    const auto& coherence = row.plate ? PLATE_COHERENCE : ROOM_COHERENCE;
    random::SplitMix64 rngs[2] = {{seed ^ 0x9e3779b9055b7c15ULL}, {seed ^ 0x9e3779b9055b6c15ULL}};
    NoiseWork work_x, work_y;
    std::vector<double> envelope;
    for (std::size_t b = 0; b < 9; ++b) {
        // A plate disperses: its low bands arrive later.
        const std::size_t delay =
            row.plate ? trunc_index(std::sqrt(1000.0 / BAND_HZ[b]) * (spec.size + 0.5) * 0.004 * rate) : 0;
        const std::size_t from = start + delay;
        const std::size_t n =
            from >= length ? 0 : std::min(length - from, trunc_index((1.15 * g.rt[b] + g.onset) * rate));
        if (n == 0) continue;
        const BandShape shape = band_shape(n, rate, b);
        envelope.resize(n);
        const double build = rate * g.onset;
        const double fall = g.rt[b] * rate;
        for (std::size_t j = 0; j < n; ++j) {
            const double jd = static_cast<double>(j);
            envelope[j] = g0 * std::min(jd / build, 1.0) * std::exp(-6.9078 * jd / fall);
        }
        const double k = coherence[b];
        const double k_other = std::sqrt(1.0 - k * k);
        for (std::size_t source = 0; source < 2; ++source) {
            const double* x = noise(shape, rngs[source], work_x);
            const double* y = noise(shape, rngs[source], work_y);
            double* mic0 = tail[2 * source].data() + from;
            double* mic1 = tail[2 * source + 1].data() + from;
            for (std::size_t j = 0; j < n; ++j) {
                const double e = envelope[j];
                mic0[j] += e * x[j];
                mic1[j] += e * (k * x[j] + k_other * y[j]);
            }
        }
    }

    for (std::size_t c = 0; c < 4; ++c) {
        std::vector<double>& t = tail[c];
        if (length >= 20) {
            const std::size_t fade = length / 20;
            for (std::size_t i = 0; i < fade; ++i)
                t[length - 1 - i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) /
                                                          static_cast<double>(fade));
        }
        const std::vector<double>& e = early.buffers[c];
        for (std::size_t i = 0; i < std::min(e.size(), length); ++i) t[i] += e[i];
        high_pass(t, row.low_cut_hz, rate);
    }

    // A signal fed equally to both inputs leaves with unit energy per output.
    double energy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double l = tail[0][i] + tail[2][i];
        const double r = tail[1][i] + tail[3][i];
        energy += l * l + r * r;
    }
    const double gain = 1.0 / std::max(std::sqrt(energy / 2.0), 1e-12);
    Irs irs;
    irs.channels.resize(4);
    for (std::size_t c = 0; c < 4; ++c) {
        irs.channels[c].resize(length);
        for (std::size_t i = 0; i < length; ++i)
            irs.channels[c][i] = static_cast<float>(tail[c][i] * gain);
    }
    return irs;
}

std::vector<float> to_float(const std::vector<double>& x) {
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i]);
    return out;
}

}  // namespace

Irs synthesise(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed) {
    if (spec.character >= 1 && spec.character <= ROOM_TYPES.size())
        return room_model(ROOM_TYPES[spec.character - 1], spec, rate_hz, seed);
    Irs irs;
    irs.channels.push_back(to_float(spec.ir(rate_hz, seed ^ 0x200411)));
    irs.channels.push_back(to_float(spec.ir(rate_hz, seed ^ 0x200422)));
    return irs;
}

}  // namespace tarnvik_core::reverb

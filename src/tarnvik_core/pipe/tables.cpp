#include "tarnvik_core/pipe/tables.hpp"

#include <fftw3.h>
#include <tbb/parallel_for.h>

#include <bit>
#include <numbers>
#include <cmath>
#include <cstring>
#include <thread>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/fft.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/random.hpp"

// Sections: [section] spectra · [section] transforms · [section] one pair · [section] the store

namespace tarnvik_core::pipe {

// [section] spectra

namespace {

// The high partials of every family roll off with this gentle third-order corner.
double rolloff(double x) noexcept { return 1.0 / (x * x * x + 1.0); }

double square(double x) noexcept { return x * x; }

// A reed's formant: a broad bump of up to 10^peak_log around `centre_hz`.
double formant(double hz, double centre_hz, double peak_log) noexcept {
    return std::pow(10.0, peak_log * std::exp(-1.4 * square(std::log2(hz / centre_hz))));
}

constexpr double ATTACK_FACTORS[FAMILIES][6] = {
    {0.5, 2.0, 1.5, 1.5, 1.5, 1.5},  // Principal: the octave leads
    {0.4, 3.0, 1.5, 1.5, 1.5, 1.5},  // OpenFlute
    {0.4, 1.0, 3.0, 1.0, 1.0, 1.0},  // StoppedFlute: the twelfth leads
    {0.3, 1.0, 1.0, 2.0, 2.0, 2.0},  // String: the upper partials lead
    {1.0, 1.0, 0.7, 0.7, 0.7, 0.4},  // ChorusReed: upper partials held back
    {1.0, 1.0, 0.7, 0.7, 0.7, 0.4},  // SoloReed
};

}  // namespace

double steady_level(Family family, unsigned n, double hz) noexcept {
    const double partial = static_cast<double>(n);
    const double a = partial * hz;
    const double b = std::sqrt(hz / 261.63);
    switch (family) {
    case Family::Principal:
        if (n == 1) return rolloff(hz / 5000.0);
        return std::pow(partial, -1.1) * rolloff(a / 5000.0) * (n == 2 ? 1.1 : 1.0);
    case Family::OpenFlute:
        if (n == 1) return 1.0;
        return 0.25 * std::pow(partial / 2.0, -2.4) * rolloff(a / 3000.0);
    case Family::StoppedFlute:
        if (n == 1) return 1.0;
        if (n == 3) return 0.12;
        // A stopped pipe barely sounds its even partials.
        return std::pow(partial, -1.8) * rolloff(a / 2600.0) * (n % 2 == 0 ? 0.01 : 1.0);
    case Family::String:
        if (n == 1) return 0.7;
        return std::pow(partial, -0.55) * rolloff(a / 9000.0);
    case Family::ChorusReed:
        return std::pow(partial, -0.6) * formant(a, 1500.0 * b, 0.3) * rolloff(a / 5500.0);
    case Family::SoloReed: {
        const double f = formant(a, 1150.0 * b, 0.45) * rolloff(a / 6000.0);
        if (n == 1) return 0.45 * f;
        return std::pow(partial, -0.7) * f;
    }
    }
    fatal("unknown pipe family");
}

double attack_factor(Family family, unsigned n) noexcept {
    const auto row = static_cast<std::size_t>(family);
    if (row >= FAMILIES || n == 0) fatal("unknown pipe family");
    return ATTACK_FACTORS[row][n >= 6 ? 5 : n - 1];
}

double partial_level(unsigned stop, unsigned rank, std::uint8_t key, unsigned n, double hz,
                     bool attack) noexcept {
    const Stop& row = STOPS[stop];
    double level = steady_level(row.family, n, hz);
    if (attack) level *= attack_factor(row.family, n);
    if (n == 1) return level;
    const std::uint64_t n64 = n;
    const std::uint64_t s64 = stop;
    const std::uint64_t r64 = rank;
    // The stop's own voicing of partial n (the same for all its pipes), then this
    // pipe's small deviation from it.
    const double stop_draw = normal_draw(((n64 << 40) + (s64 << 32)) ^ 0x9E3779B97F4A2BBCull);
    const double pipe_draw = normal_draw(0x9E3779B97F4A7C15ull ^ ((n64 << 40) | 0x91BEull) ^
                                         (s64 << 32) ^ (r64 << 24) ^ std::uint64_t{key});
    const double deviation_db =
        numbers::clamp_number(1.2 * stop_draw + 0.2 * pipe_draw, -3.0, 3.0, 0.0) +
        row.tilt_db * std::log2(static_cast<double>(n));
    return level * std::pow(10.0, deviation_db / 20.0);
}

TableShape table_shape(double hz, double rate) noexcept {
    const double limit_hz = numbers::min_number(0.45 * rate, 20000.0);
    unsigned partials = numbers::saturate<unsigned>(std::floor(limit_hz / (1.03 * hz)));
    if (partials < 1) partials = 1;
    std::size_t size = std::bit_ceil(std::size_t{8} * partials);
    if (size < 512) size = 512;
    if (size > 16384) size = 16384;
    return {partials, size};
}

// [section] transforms

namespace {

constexpr std::size_t SMALLEST = 512;
constexpr std::size_t SIZES = 6;  // 512 .. 16384

// One inverse real transform plan per table size, made once and kept for the
// process. Executing a plan on other (equally aligned) arrays needs no lock.
struct Plans {
    fftw_plan inverse[SIZES];
};

const Plans& plans() {
    static const Plans* made = [] {
        auto* p = new Plans{};
        const std::lock_guard lock(fft::plan_mutex());
        for (std::size_t i = 0; i < SIZES; ++i) {
            const std::size_t n = SMALLEST << i;
            auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
            auto* out = static_cast<double*>(fftw_malloc(sizeof(double) * n));
            if (in == nullptr || out == nullptr) fatal("the inverse transform");
            p->inverse[i] = fftw_plan_dft_c2r_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
            fftw_free(in);
            fftw_free(out);
            if (p->inverse[i] == nullptr) fatal("the inverse transform");
        }
        return p;
    }();
    return *made;
}

fftw_plan inverse_plan(std::size_t size) {
    const std::size_t index = static_cast<std::size_t>(std::countr_zero(size / SMALLEST));
    if (size < SMALLEST || index >= SIZES || (SMALLEST << index) != size) fatal("the inverse transform");
    return plans().inverse[index];
}

// Transform buffers of the largest size, reused for every pair of a stop.
struct Scratch {
    fftw_complex* spectrum;
    double* samples;
    Scratch()
        : spectrum(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (16384 / 2 + 1)))),
          samples(static_cast<double*>(fftw_malloc(sizeof(double) * 16384))) {
        if (spectrum == nullptr || samples == nullptr) {
            fftw_free(spectrum);
            fftw_free(samples);
            throw std::bad_alloc();
        }
    }
    ~Scratch() {
        fftw_free(spectrum);
        fftw_free(samples);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// [section] one pair

// The samples of sum over n of A_n sin(2 pi n i / N + theta_n), scaled to the RMS
// of a full-scale sine, with sample 0 repeated at the end.
Wave synthesise(std::span<const double> amplitudes, std::span<const double> phases, std::size_t size,
                Scratch& scratch) {
    std::memset(scratch.spectrum, 0, sizeof(fftw_complex) * (size / 2 + 1));
    for (std::size_t n = 1; n < amplitudes.size(); ++n) {
        const double half = amplitudes[n] / 2.0;
        scratch.spectrum[n][0] = half * std::sin(phases[n]);
        scratch.spectrum[n][1] = -(half * std::cos(phases[n]));
    }
    fftw_execute_dft_c2r(inverse_plan(size), scratch.spectrum, scratch.samples);

    Wave wave;
    wave.size = size;
    wave.data.resize(size + 1);
    double sum_squares = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        const float sample = static_cast<float>(scratch.samples[i]);
        wave.data[i] = sample;
        sum_squares += static_cast<double>(sample) * static_cast<double>(sample);
    }
    wave.data[size] = wave.data[0];
    const double rms = std::sqrt(sum_squares / static_cast<double>(size));
    const double scale = 0.7071067811865476 / numbers::max_number(rms, 1e-12);
    for (float& sample : wave.data) sample = static_cast<float>(static_cast<double>(sample) * scale);
    return wave;
}

Pair build_pair_with(unsigned stop, unsigned rank, unsigned key, double rate, Scratch& scratch) {
    // The tables are always in equal temperament; a pipe reads them at its own
    // tuned pitch.
    const double key_hz = 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    const double hz = rank_hz(stop, rank, key_hz);
    const TableShape shape = table_shape(hz, rate);
    const unsigned t = shape.partials;

    // The phases belong to the stop and rank, not to the key; partial 1 starts at 0.
    std::vector<double> phases(t + 1, 0.0);
    random::SplitMix64 rng{(std::uint64_t{rank} + 256 * std::uint64_t{stop} + 0x51550000ull) ^ 0x9E3779B97F4A7C15ull};
    for (unsigned n = 2; n <= t; ++n) phases[n] = 2.0 * std::numbers::pi * rng.uniform();

    std::vector<double> amplitudes(t + 1, 0.0);
    const auto key8 = static_cast<std::uint8_t>(key);
    Pair pair;
    for (unsigned n = 1; n <= t; ++n) amplitudes[n] = partial_level(stop, rank, key8, n, hz, false);
    pair.steady = synthesise(amplitudes, phases, shape.size, scratch);
    for (unsigned n = 1; n <= t; ++n) amplitudes[n] = partial_level(stop, rank, key8, n, hz, true);
    pair.attack = synthesise(amplitudes, phases, shape.size, scratch);
    return pair;
}

}  // namespace

Pair build_pair(unsigned stop, unsigned rank, unsigned key, double rate) {
    if (stop >= STOP_COUNT || rank >= STOPS[stop].ranks.size()) fatal("pipe rank out of range");
    Scratch scratch;
    return build_pair_with(stop, rank, key, rate, scratch);
}

// [section] the store

namespace {

struct Made {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Tables>>> stores;
};

// The process-wide list of stores, never destroyed: a detached warm-up thread may
// still hold a store while the process exits.
Made& made() {
    static Made* list = new Made;
    return *list;
}

void check_stop(unsigned stop) {
    if (stop >= STOP_COUNT) fatal("pipe stop out of range");
}

}  // namespace

std::shared_ptr<Tables> Tables::for_rate(double rate) {
    const auto bits = std::bit_cast<std::uint64_t>(rate);
    Made& list = made();
    const std::lock_guard lock(list.mutex);
    for (const auto& [key, store] : list.stores) {
        if (key == bits) return store;
    }
    auto store = std::make_shared<Tables>(rate);
    list.stores.emplace_back(bits, store);
    return store;
}

void Tables::ensure(unsigned stop) {
    check_stop(stop);
    Cell& cell = stops_[stop];
    if (cell.ready.load(std::memory_order_acquire)) return;
    std::call_once(cell.once, [&] {
        const Stop& row = STOPS[stop];
        const unsigned top = top_key(row.division);
        Scratch scratch;
        std::vector<std::vector<Pair>> ranks(row.ranks.size());
        for (unsigned rank = 0; rank < row.ranks.size(); ++rank) {
            ranks[rank].reserve(top - LOWEST_KEY + 1);
            for (unsigned key = LOWEST_KEY; key <= top; ++key) {
                ranks[rank].push_back(build_pair_with(stop, rank, key, rate_, scratch));
            }
        }
        cell.ranks = std::move(ranks);
        builds_.fetch_add(1, std::memory_order_relaxed);
        cell.ready.store(true, std::memory_order_release);
    });
}

const Pair& Tables::pair(unsigned stop, unsigned rank, std::uint8_t key) {
    check_stop(stop);
    if (rank >= STOPS[stop].ranks.size()) fatal("pipe rank out of range");
    ensure(stop);
    const unsigned top = top_key(STOPS[stop].division);
    const unsigned index = key < LOWEST_KEY ? 0 : (key < top ? key : top) - LOWEST_KEY;
    return stops_[stop].ranks[rank][index];
}

bool Tables::built(unsigned stop) const noexcept {
    return stop < STOP_COUNT && stops_[stop].ready.load(std::memory_order_acquire);
}

std::size_t Tables::bytes() const noexcept {
    std::size_t total = 0;
    for (const Cell& cell : stops_) {
        if (!cell.ready.load(std::memory_order_acquire)) continue;
        for (const auto& keys : cell.ranks) {
            for (const Pair& pair : keys) {
                total += (pair.attack.data.size() + pair.steady.data.size()) * sizeof(float);
            }
        }
    }
    return total;
}

void Tables::build_drawn(std::span<const bool> drawn) {
    if (drawn.size() != STOP_COUNT) fatal("pipe stops: 23 flags expected");
    tbb::parallel_for(std::size_t{0}, STOP_COUNT, [&](std::size_t stop) {
        if (drawn[stop]) ensure(static_cast<unsigned>(stop));
    });
}

bool Tables::warm(const std::shared_ptr<Tables>& tables) {
    if (tables->warming_.exchange(true)) return false;
    try {
        std::thread([store = tables] {
            try {
                for (unsigned stop = 0; stop < STOP_COUNT; ++stop) store->ensure(stop);
            } catch (...) {
                // Out of memory: the stops left are still built on demand.
            }
        }).detach();
    } catch (...) {
        // No thread to be had: every stop is still built on demand; a later
        // live change may try again.
        tables->warming_.store(false);
        return false;
    }
    return true;
}

}  // namespace tarnvik_core::pipe

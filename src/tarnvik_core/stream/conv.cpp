// Sections: [section] plans · [section] kernels · [section] late stage · [section] convolver
#include "tarnvik_core/stream/conv.hpp"

#include <fftw3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/fft.hpp"
#include "tarnvik_core/stream/conv_kernels.hpp"

namespace tarnvik_core::stream::conv {

// [section] plans

// One forward (real to half spectrum) and one inverse plan per transform size,
// made once under the process-wide planning lock and never destroyed: a room
// freed on the audio thread then frees only memory. Executing a plan on other
// arrays of the same alignment is safe from any thread.
struct Plans {
    std::size_t size;
    fftwf_plan forward;
    fftwf_plan inverse;
};

namespace {

const Plans* plans_for(std::size_t size) {
    std::lock_guard lock(fft::plan_mutex());
    static auto* made = new std::vector<const Plans*>;
    for (const Plans* plans : *made)
        if (plans->size == size) return plans;
    Buffer<float> real(size);
    Buffer<Complex> spectrum(size / 2 + 1);
    auto* spec = reinterpret_cast<fftwf_complex*>(spectrum.data());
    const int n = static_cast<int>(size);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, real.data(), spec, FFTW_ESTIMATE);
    if (forward == nullptr) fatal("fft");
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spec, real.data(), FFTW_ESTIMATE);
    if (inverse == nullptr) fatal("ifft");
    made->push_back(new Plans{size, forward, inverse});
    return made->back();
}

// Each half of a split spectrum is padded to whole 8-float vectors.
std::size_t stride_of(std::size_t bins) { return (bins + 7) / 8 * 8; }

// Spectrum k of a buffer of split spectra: `stride` real parts, then `stride`
// imaginary parts.
Spectrum spectrum_at(Buffer<float>& spectra, std::size_t k, std::size_t stride) noexcept {
    float* at = spectra.data() + 2 * k * stride;
    return {at, at + stride};
}
ConstSpectrum spectrum_at(const Buffer<float>& spectra, std::size_t k, std::size_t stride) noexcept {
    const float* at = spectra.data() + 2 * k * stride;
    return {at, at + stride};
}

// The moves between the transforms' layout and split spectra, the scaling
// and the silence test run four floats at a time in SSE2 registers (every
// x86-64 processor has them): only copies, and the same multiplies and
// comparisons, so the values are those of the plain loops after them.

// The forward real transform of `real` (unscaled) into `out`, through `bins`.
void forward(const Plans* plans, float* real, Complex* bins, Spectrum out) noexcept {
    fftwf_execute_dft_r2c(plans->forward, real, reinterpret_cast<fftwf_complex*>(bins));
    const std::size_t count = plans->size / 2 + 1;
    std::size_t n = 0;
#if defined(__SSE2__)
    const float* from = &bins[0].re;
    for (; n + 4 <= count; n += 4) {
        const __m128 a = _mm_loadu_ps(from + 2 * n);      // re0 im0 re1 im1
        const __m128 b = _mm_loadu_ps(from + 2 * n + 4);  // re2 im2 re3 im3
        _mm_storeu_ps(out.re + n, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(out.im + n, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; n < count; ++n) {
        out.re[n] = bins[n].re;
        out.im[n] = bins[n].im;
    }
}

// The inverse real transform of `spectrum` (unscaled) into `real`, through `bins`.
void inverse_raw(const Plans* plans, ConstSpectrum spectrum, Complex* bins, float* real) noexcept {
    const std::size_t count = plans->size / 2 + 1;
    std::size_t n = 0;
#if defined(__SSE2__)
    float* to = &bins[0].re;
    for (; n + 4 <= count; n += 4) {
        const __m128 re = _mm_loadu_ps(spectrum.re + n);
        const __m128 im = _mm_loadu_ps(spectrum.im + n);
        _mm_storeu_ps(to + 2 * n, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(to + 2 * n + 4, _mm_unpackhi_ps(re, im));
    }
#endif
    for (; n < count; ++n) bins[n] = {spectrum.re[n], spectrum.im[n]};
    fftwf_execute_dft_c2r(plans->inverse, reinterpret_cast<fftwf_complex*>(bins), real);
}

// out[k] = in[k] · scale for k < n.
void conv_scaled(const float* in, float* out, std::size_t n, float scale) noexcept {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 by = _mm_set1_ps(scale);
    for (; k + 4 <= n; k += 4) _mm_storeu_ps(out + k, _mm_mul_ps(_mm_loadu_ps(in + k), by));
#endif
    for (; k < n; ++k) out[k] = in[k] * scale;
}

// to[k] += from[k] for k < n.
void conv_added(const float* from, float* to, std::size_t n) noexcept {
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= n; k += 4) _mm_storeu_ps(to + k, _mm_add_ps(_mm_loadu_ps(to + k), _mm_loadu_ps(from + k)));
#endif
    for (; k < n; ++k) to[k] += from[k];
}

bool all_zero(const float* x, std::size_t n) noexcept {
    // NaN != 0, so a NaN sample counts as sound (the unordered comparison says so too).
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + i), zero)) != 0) return false;
#endif
    for (; i < n; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

// The spectra of consecutive `size`-sample partitions of `response` (the last
// zero-padded), each transformed with as many zeros after it: at least one.
// Written split into `parts` from spectrum `first` on.
void partition_spectra(std::span<const float> response, std::size_t size, std::size_t count,
                       const Plans* plans, Buffer<float>& parts, std::size_t first) {
    const std::size_t stride = stride_of(size + 1);
    Buffer<float> window(2 * size);
    Buffer<Complex> bins(size + 1);
    for (std::size_t j = 0; j < count; ++j) {
        std::fill(window.begin(), window.end(), 0.0f);
        const std::size_t from = j * size;
        if (from < response.size()) {
            const std::size_t n = std::min(size, response.size() - from);
            std::copy_n(response.data() + from, n, window.data());
        }
        forward(plans, window.data(), bins.data(), spectrum_at(parts, first + j, stride));
    }
}

std::size_t count_parts(std::size_t samples, std::size_t size) {
    return std::max<std::size_t>(1, (samples + size - 1) / size);
}

}  // namespace

// [section] kernels

void mac_plain(Spectrum acc, ConstSpectrum s, ConstSpectrum h, std::size_t bins) noexcept {
    for (std::size_t n = 0; n < bins; ++n) {
        const float re = s.re[n] * h.re[n] - s.im[n] * h.im[n];
        const float im = s.re[n] * h.im[n] + s.im[n] * h.re[n];
        acc.re[n] += re;
        acc.im[n] += im;
    }
}

float dot_plain(const float* a, const float* b, std::size_t n) noexcept {
    return dot_lanes(a, b, n);
}

void mac(Kernel kernel, Spectrum acc, ConstSpectrum s, ConstSpectrum h, std::size_t bins) noexcept {
    if (kernel == Kernel::avx2)
        mac_avx2(acc, s, h, bins);
    else
        mac_plain(acc, s, h, bins);
}

float dot(Kernel kernel, const float* a, const float* b, std::size_t n) noexcept {
    return kernel == Kernel::avx2 ? dot_avx2(a, b, n) : dot_plain(a, b, n);
}

void dots_plain(const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept {
    dots_lanes(a, b0, b1, n, d);
}

void dots(Kernel kernel, const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept {
    if (kernel == Kernel::avx2 && has_avx512())
        dots_avx512(a, b0, b1, n, d);
    else if (kernel == Kernel::avx2)
        dots_avx2(a, b0, b1, n, d);
    else
        dots_plain(a, b0, b1, n, d);
}

// [section] late stage

namespace {

// The samples of `response` from `from` on (at most `count` of them), empty past
// its end.
std::span<const float> slice(std::span<const float> response, std::size_t from,
                             std::size_t count = SIZE_MAX) {
    if (from >= response.size()) return {};
    return response.subspan(from, std::min(count, response.size() - from));
}

std::size_t checked_block(std::size_t block) {
    if (block == 0) fatal("convolver block of 0 samples");
    return block;
}

std::size_t longest(std::span<const std::span<const float>> responses) {
    std::size_t n = 0;
    for (const auto& r : responses) n = std::max(n, r.size());
    return n;
}

// Checks the shape of a set of paths; gives the number of outputs.
std::size_t outputs_of(std::span<const std::span<const float>> responses, std::size_t inputs) {
    if (inputs == 0 || inputs > MAX_SIDES || responses.size() % inputs != 0 ||
        responses.empty() || responses.size() / inputs > MAX_SIDES)
        fatal("a convolver joins one or two inputs to one or two outputs");
    return responses.size() / inputs;
}

// Every path's partition spectra, path after path.
Buffer<float> path_spectra(std::span<const std::span<const float>> responses, std::size_t size,
                           std::size_t count, const Plans* plans) {
    Buffer<float> parts(responses.size() * count * 2 * stride_of(size + 1), 0.0f);
    for (std::size_t p = 0; p < responses.size(); ++p)
        partition_spectra(responses[p], size, count, plans, parts, p * count);
    return parts;
}

}  // namespace

Late::Late(std::span<const std::span<const float>> responses, std::size_t inputs, std::size_t block,
           std::size_t stagger)
    : period_(8 * block),
      t_(count_parts(longest(responses), period_)),
      inputs_(inputs),
      outputs_(outputs_of(responses, inputs)),
      plans_(plans_for(2 * period_)) {
    const std::size_t stride = stride_of(period_ + 1);
    parts_ = path_spectra(responses, period_, t_, plans_);
    spectra_.assign(inputs_ * t_ * 2 * stride, 0.0f);
    silent_.assign(inputs_ * t_, 1);
    for (auto& period : in_) {
        period.samples.assign(inputs_ * period_, 0.0f);
        period.silent.assign(inputs_, 1);
    }
    out_cur_.assign(outputs_ * period_, 0.0f);
    out_next_.assign(outputs_ * period_, 0.0f);
    out_cur_zero_.assign(outputs_, 1);
    out_next_zero_.assign(outputs_, 1);
    acc_.assign(outputs_ * 2 * stride, 0.0f);
    mac_any_.assign(outputs_, 0);
    window_.assign(2 * period_, 0.0f);
    bins_.assign(period_ + 1, Complex{0.0f, 0.0f});
    // The window [start, end) of the period over which the work is spread: three
    // quarters of it, shifted by P/16 per stagger step.
    const auto p = static_cast<std::int64_t>(period_);
    const auto s = static_cast<std::int64_t>(stagger % 4);
    start_ = static_cast<std::size_t>(p / 32 + s * (p / 16));
    end_ = static_cast<std::size_t>(p + (s - 3) * (p / 16) - p / 32);
}

void Late::run(const float* const* x, float* const* y, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        const std::size_t count = std::min(n - i, period_ - pos_);
        for (std::size_t in = 0; in < inputs_; ++in) {
            float* cur = in_[2].samples.data() + in * period_ + pos_;
            std::copy_n(x[in] + i, count, cur);
            if (in_[2].silent[in] && !all_zero(cur, count)) in_[2].silent[in] = 0;
        }
        for (std::size_t o = 0; o < outputs_; ++o) {
            if (out_cur_zero_[o]) continue;
            const float* out = out_cur_.data() + o * period_ + pos_;
            float* to = y[o] + i;
            conv_added(out, to, count);
        }
        pos_ += count;
        i += count;
        if (pos_ == period_) {
            steps(period_);
            next_block();
        }
    }
    steps(pos_);
}

// Bins in a slice of the late multiply-accumulates: 34 parts of a 6 s response
// give 578 slices, about a dozen a piece of 128 frames.
constexpr std::size_t MAC_SLICE = 512;

// The frames of the period before position a outside the last eighth of each
// block, where the head ends its block with its transforms: with pieces of an
// eighth of a block or less, the late stage leaves those pieces to the head.
std::size_t Late::open_frames(std::size_t a) const noexcept {
    const std::size_t block = period_ / 8;
    const std::size_t open = block - block / 8;
    return a / block * open + std::min(a % block, open);
}

// The transforms of the period are spread too: input i's forward transform at
// the window's start plus i · P/64, output o's inverse at its end plus
// (o + 1) · P/64 (at the latest the period's end), so that no piece of P/64
// holds two of them or one with the last multiply-accumulates. The
// multiply-accumulates wait for every input's spectrum.
void Late::steps(std::size_t a) noexcept {
    if (a < start_) return;
    const std::size_t stride = stride_of(period_ + 1);
    const std::size_t bins = period_ + 1;
    const std::size_t apart = period_ / 64;
    for (; forwards_ < inputs_ && a >= start_ + forwards_ * apart; ++forwards_) {
        const std::size_t in = forwards_;
        const std::size_t ring = in * t_ + slot_;
        if (in_[0].silent[in] && in_[1].silent[in]) {
            if (!silent_[ring]) {
                silent_[ring] = 1;
                --live_;
            }
            continue;
        }
        std::copy_n(in_[0].samples.data() + in * period_, period_, window_.data());
        std::copy_n(in_[1].samples.data() + in * period_, period_, window_.data() + period_);
        forward(plans_, window_.data(), bins_.data(), spectrum_at(spectra_, ring, stride));
        ++transforms_;
        if (silent_[ring]) {
            silent_[ring] = 0;
            ++live_;
        }
    }
    if (forwards_ < inputs_ || inverses_ == outputs_) return;
    // The multiply-accumulates run in slices of MAC_SLICE bins, part after part,
    // evenly from the piece after the last forward transform to the window's end,
    // outside the last eighth of each block: every bin still takes its parts in
    // order, so the sums are those of whole spectra, and no piece holds a
    // transform and a share of them.
    const std::size_t slices = (bins + MAC_SLICE - 1) / MAC_SLICE;
    const std::size_t units = t_ * slices;
    const std::size_t from = start_ + (inputs_ - 1) * apart;
    const std::size_t done = open_frames(from);
    const std::size_t target = a >= end_ ? units : units * (open_frames(a) - done) / (open_frames(end_) - done);
    // The slices of one part that fall in this piece are taken as one run, in
    // long strides through memory.
    for (std::size_t u = macs_done_; u < target;) {
        const std::size_t e = u / slices;
        const std::size_t last = std::min(target, (e + 1) * slices);
        const std::size_t lo = (u - e * slices) * MAC_SLICE;
        const std::size_t count = std::min(bins, (last - e * slices) * MAC_SLICE) - lo;
        u = last;
        for (std::size_t in = 0; in < inputs_; ++in) {
            const std::size_t ring = in * t_ + (t_ + slot_ - e) % t_;
            if (silent_[ring]) continue;
            const ConstSpectrum sp = spectrum_at(std::as_const(spectra_), ring, stride);
            for (std::size_t o = 0; o < outputs_; ++o) {
                const Spectrum acc = spectrum_at(acc_, o, stride);
                const ConstSpectrum h = spectrum_at(std::as_const(parts_), (in * outputs_ + o) * t_ + e, stride);
                mac(kernel_, {acc.re + lo, acc.im + lo}, {sp.re + lo, sp.im + lo}, {h.re + lo, h.im + lo}, count);
                mac_any_[o] = 1;
            }
        }
    }
    macs_done_ = std::max(macs_done_, target);
    const float scale = 1.0f / static_cast<float>(2 * period_);
    for (; inverses_ < outputs_ && a >= std::min(end_ + (inverses_ + 1) * apart, period_); ++inverses_) {
        const std::size_t o = inverses_;
        float* out = out_next_.data() + o * period_;
        if (mac_any_[o]) {
            const Spectrum acc = spectrum_at(acc_, o, stride);
            acc.im[0] = 0.0f;
            acc.im[period_] = 0.0f;
            inverse_raw(plans_, {acc.re, acc.im}, bins_.data(), window_.data());
            ++transforms_;
            conv_scaled(window_.data() + period_, out, period_, scale);
            out_next_zero_[o] = 0;
            std::fill_n(acc.re, 2 * stride, 0.0f);
            mac_any_[o] = 0;
        } else if (!out_next_zero_[o]) {
            std::fill_n(out, period_, 0.0f);
            out_next_zero_[o] = 1;
        }
    }
}

void Late::next_block() noexcept {
    // The last period becomes the one before last, the current one the last; the
    // freed buffer is filled anew during the next period.
    std::swap(in_[0], in_[1]);
    std::swap(in_[1], in_[2]);
    std::fill(in_[2].silent.begin(), in_[2].silent.end(), 1);
    std::swap(out_cur_, out_next_);
    std::swap(out_cur_zero_, out_next_zero_);
    slot_ = (slot_ + 1) % t_;
    pos_ = 0;
    macs_done_ = 0;
    forwards_ = 0;
    inverses_ = 0;
}

bool Late::idle() const noexcept {
    const auto none = [](const std::vector<std::uint8_t>& flags) {
        return std::all_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f == 0; });
    };
    const auto all = [](const std::vector<std::uint8_t>& flags) {
        return std::all_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
    };
    return live_ == 0 && all(in_[0].silent) && all(in_[1].silent) && all(in_[2].silent) &&
           all(out_cur_zero_) && all(out_next_zero_) && none(mac_any_);
}

void Late::skip(std::size_t n) noexcept {
    while (n > 0) {
        const std::size_t count = std::min(n, period_ - pos_);
        for (std::size_t in = 0; in < inputs_; ++in)
            std::fill_n(in_[2].samples.data() + in * period_ + pos_, count, 0.0f);
        pos_ += count;
        n -= count;
        if (pos_ == period_) next_block();
    }
}

void Late::rest() noexcept {
    std::fill(silent_.begin(), silent_.end(), 1);
    live_ = 0;
    for (auto& period : in_) {
        std::fill(period.samples.begin(), period.samples.end(), 0.0f);
        std::fill(period.silent.begin(), period.silent.end(), 1);
    }
    std::fill(out_cur_.begin(), out_cur_.end(), 0.0f);
    std::fill(out_next_.begin(), out_next_.end(), 0.0f);
    std::fill(out_cur_zero_.begin(), out_cur_zero_.end(), 1);
    std::fill(out_next_zero_.begin(), out_next_zero_.end(), 1);
    std::fill(acc_.begin(), acc_.end(), 0.0f);
    std::fill(mac_any_.begin(), mac_any_.end(), 0);
}

// [section] convolver

Convolver::Convolver(std::span<const float> response, std::size_t block)
    : Convolver(std::span<const std::span<const float>>(&response, 1), 1, block) {}

Convolver::Convolver(std::span<const std::span<const float>> responses, std::size_t inputs,
                     std::size_t block)
    : block_(block),
      t_(count_parts(longest(responses), checked_block(block))),
      inputs_(inputs),
      outputs_(outputs_of(responses, inputs)),
      plans_(plans_for(2 * block)) {
    const std::size_t stride = stride_of(block + 1);
    parts_ = path_spectra(responses, block, t_, plans_);
    spectra_.assign(inputs_ * t_ * 2 * stride, 0.0f);
    silent_.assign(inputs_ * t_, 1);
    prev_block_.assign(inputs_ * block, 0.0f);
    prev_silent_.assign(inputs_, 1);
    window_.assign(2 * block, 0.0f);
    bins_.assign(block + 1, Complex{0.0f, 0.0f});
    acc_.assign(outputs_ * 2 * stride, 0.0f);
    mac_any_.assign(outputs_, 0);
    head_.assign(responses.size() * block, 0.0f);
    for (std::size_t p = 0; p < responses.size(); ++p) {
        for (std::size_t k = 0; k < block; ++k) {
            const std::size_t j = block - 1 - k;
            if (j < responses[p].size()) head_[p * block + k] = responses[p][j];
        }
    }
    history_.assign(inputs_ * 2 * block, 0.0f);
    zero_run_.assign(inputs_, block);
    block_in_.assign(inputs_ * block, 0.0f);
    pending_.assign(outputs_ * block, 0.0f);
    pending_zero_.assign(outputs_, 1);
}

Convolver Convolver::with_late(std::span<const float> response, std::size_t block,
                               std::size_t stagger) {
    return with_late(std::span<const std::span<const float>>(&response, 1), 1, block, stagger);
}

Convolver Convolver::with_late(std::span<const std::span<const float>> responses,
                               std::size_t inputs, std::size_t block, std::size_t stagger) {
    if (longest(responses) < 24 * block) return Convolver(responses, inputs, block);
    std::span<const float> heads[MAX_SIDES * MAX_SIDES];
    std::span<const float> lates[MAX_SIDES * MAX_SIDES];
    const std::size_t paths = std::min(responses.size(), MAX_SIDES * MAX_SIDES);
    for (std::size_t p = 0; p < paths; ++p) {
        heads[p] = slice(responses[p], 0, 16 * block);
        lates[p] = slice(responses[p], 16 * block);
    }
    Convolver convolver(std::span(heads, paths), inputs, block);
    convolver.late_.emplace(std::span(lates, paths), inputs, block, stagger);
    return convolver;
}

void Convolver::take_in(std::size_t input, const float* block, bool silent) noexcept {
    const std::size_t ring = input * t_ + next_slot_;
    if (silent) {
        if (prev_silent_[input]) {
            silent_[ring] = 1;
            return;
        }
        prev_silent_[input] = 1;
    } else {
        prev_silent_[input] = 0;
    }
    float* prev = prev_block_.data() + input * block_;
    std::copy_n(prev, block_, window_.data());
    std::copy_n(block, block_, window_.data() + block_);
    std::copy_n(block, block_, prev);
    forward(plans_, window_.data(), bins_.data(), spectrum_at(spectra_, ring, stride_of(block_ + 1)));
    ++transforms_;
    silent_[ring] = 0;
}

// Part `part` of every path against ring slot `slot` of its input, into the
// accumulator of its output: one spectrum of an input serves all its outputs.
void Convolver::add(std::size_t part, std::size_t slot) noexcept {
    const std::size_t stride = stride_of(block_ + 1);
    for (std::size_t in = 0; in < inputs_; ++in) {
        const std::size_t ring = in * t_ + slot;
        if (silent_[ring]) continue;
        for (std::size_t o = 0; o < outputs_; ++o) {
            const std::size_t path_part = (in * outputs_ + o) * t_ + part;
            mac(kernel_, spectrum_at(acc_, o, stride), spectrum_at(std::as_const(spectra_), ring, stride),
                spectrum_at(std::as_const(parts_), path_part, stride), block_ + 1);
            mac_any_[o] = 1;
        }
    }
}

// The second half of the inverse transform of an output's accumulator, scaled;
// the accumulator is left zeroed.
void Convolver::inverse(std::size_t output, float* out) noexcept {
    const std::size_t stride = stride_of(block_ + 1);
    const Spectrum acc = spectrum_at(acc_, output, stride);
    acc.im[0] = 0.0f;
    acc.im[block_] = 0.0f;
    inverse_raw(plans_, {acc.re, acc.im}, bins_.data(), window_.data());
    ++transforms_;
    const float scale = 1.0f / static_cast<float>(2 * block_);
    conv_scaled(window_.data() + block_, out, block_, scale);
    std::fill_n(acc.re, 2 * stride, 0.0f);
    mac_any_[output] = 0;
}

void Convolver::process(std::span<const float> input, std::span<float> output) noexcept {
    if (input.size() < block_ || output.size() < block_) fatal("convolver block too short");
    const float* x = input.data();
    float* y = output.data();
    process(std::span(&x, 1), std::span(&y, 1));
}

void Convolver::process(std::span<const float* const> x, std::span<float* const> y) noexcept {
    if (x.size() != inputs_ || y.size() != outputs_) fatal("convolver sides do not match");
    const std::size_t stride = stride_of(block_ + 1);
    bool silent[MAX_SIDES];
    bool any_sound = false;
    for (std::size_t in = 0; in < inputs_; ++in) {
        silent[in] = all_zero(x[in], block_);
        any_sound = any_sound || !silent[in];
    }
    bool run = true;
    if (any_sound)
        countdown_ = t_ + 1;
    else if (countdown_ > 0)
        --countdown_;
    else
        run = false;
    if (run) {
        for (std::size_t o = 0; o < outputs_; ++o) {
            if (mac_any_[o]) std::fill_n(spectrum_at(acc_, o, stride).re, 2 * stride, 0.0f);
            mac_any_[o] = 0;
        }
        for (std::size_t in = 0; in < inputs_; ++in) take_in(in, x[in], silent[in]);
        for (std::size_t j = 0; j < t_; ++j) add(j, (next_slot_ + t_ - j) % t_);
        next_slot_ = (next_slot_ + 1) % t_;
    }
    for (std::size_t o = 0; o < outputs_; ++o) {
        if (run && mac_any_[o])
            inverse(o, y[o]);
        else
            std::fill_n(y[o], block_, 0.0f);
    }
    if (late_) late_->run(x.data(), y.data(), block_);
}

// Multiply-accumulates of parts 2 .. t-1 for the next output block, up to `target`:
// step u pairs part u + 2 with the spectrum taken in u + 1 blocks before the last.
void Convolver::spread(std::size_t target) noexcept {
    for (std::size_t u = macs_done_; u < target; ++u)
        add(u + 2, (t_ - 1 - u + next_slot_) % t_);
    if (target > macs_done_) macs_done_ = target;
}

void Convolver::end_of_block() noexcept {
    pos_ = 0;
    if (countdown_ > 0 && t_ >= 3) spread(t_ - 2);
    const std::size_t stride = stride_of(block_ + 1);
    bool silent[MAX_SIDES];
    bool any_sound = false;
    for (std::size_t in = 0; in < inputs_; ++in) {
        silent[in] = all_zero(block_in_.data() + in * block_, block_);
        any_sound = any_sound || !silent[in];
    }
    if (any_sound) {
        countdown_ = t_ + 1;
    } else if (countdown_ > 0) {
        --countdown_;
    } else {
        for (std::size_t o = 0; o < outputs_; ++o) {
            if (!pending_zero_[o]) std::fill_n(pending_.data() + o * block_, block_, 0.0f);
            pending_zero_[o] = 1;
            if (mac_any_[o]) std::fill_n(spectrum_at(acc_, o, stride).re, 2 * stride, 0.0f);
            mac_any_[o] = 0;
        }
        macs_done_ = 0;
        return;
    }
    for (std::size_t in = 0; in < inputs_; ++in)
        take_in(in, block_in_.data() + in * block_, silent[in]);
    if (t_ > 1) add(1, next_slot_);
    next_slot_ = (next_slot_ + 1) % t_;
    for (std::size_t o = 0; o < outputs_; ++o) {
        float* pending = pending_.data() + o * block_;
        if (mac_any_[o]) {
            inverse(o, pending);
            pending_zero_[o] = 0;
        } else {
            if (!pending_zero_[o]) std::fill_n(pending, block_, 0.0f);
            pending_zero_[o] = 1;
        }
    }
    macs_done_ = 0;
}

void Convolver::late_piece(const float* const* x, float* const* y, std::size_t n,
                           bool silent) noexcept {
    if (!late_) return;
    if (silent && late_->idle())
        late_->skip(n);
    else
        late_->run(x, y, n);
}

// Sample i of every input, `ahead` samples past the positions: into the upper
// copy of its history (the lower copy is the caller's), its run of zeros and
// the block's input.
void Convolver::take_sample(const float* const* x, std::size_t i, std::size_t ahead) noexcept {
    for (std::size_t in = 0; in < inputs_; ++in) {
        const float sample = x[in][i];
        history_[in * 2 * block_ + history_pos_ + ahead + block_] = sample;
        if (sample == 0.0f) {
            if (zero_run_[in] < block_) ++zero_run_[in];
        } else {
            zero_run_[in] = 0;
        }
        block_in_[in * block_ + pos_ + ahead] = sample;
    }
}

// Samples i to i + 3 of the piece, neither the block nor the history wrapping
// among them: the same values as one sample at a time. The window of sample
// i + j reads the upper copies of samples i to i + j and the lower slots of
// samples i + j + 1 on, which still hold the inputs a block older that it
// needs; so the upper copies are written first, the lower ones last.
void Convolver::direct_four(const float* const* x, float* const* y, std::size_t i) noexcept {
    const std::size_t h = history_pos_;
    bool counts[4][MAX_SIDES];  // the window of sample j of input in holds sound
    bool any[MAX_SIDES] = {};
    for (std::size_t j = 0; j < 4; ++j) {
        take_sample(x, i + j, j);
        for (std::size_t in = 0; in < inputs_; ++in) {
            counts[j][in] = zero_run_[in] < block_;
            any[in] = any[in] || counts[j][in];
        }
    }
    float d[MAX_SIDES][4][2];
    for (std::size_t in = 0; in < inputs_; ++in) {
        if (!any[in]) continue;
        const float* first = head_.data() + in * outputs_ * block_;
        dots(kernel_, history_.data() + in * 2 * block_ + h + 1, first, first + (outputs_ - 1) * block_, block_,
             d[in]);
    }
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t o = 0; o < outputs_; ++o) {
            float direct = 0.0f;
            for (std::size_t in = 0; in < inputs_; ++in) {
                if (!counts[j][in]) continue;
                direct = in == 0 ? d[in][j][o] : direct + d[in][j][o];
            }
            y[o][i + j] = direct + pending_[o * block_ + pos_ + j];
        }
    }
    for (std::size_t in = 0; in < inputs_; ++in) {
        for (std::size_t j = 0; j < 4; ++j) history_[in * 2 * block_ + h + j] = x[in][i + j];
    }
}

void Convolver::process_chunk(std::span<const float> input, std::span<float> output) noexcept {
    const float* x = input.data();
    float* y = output.data();
    process_chunk(std::span(&x, 1), std::span(&y, 1), std::min(input.size(), output.size()));
}

void Convolver::process_chunk(std::span<const float* const> inputs,
                              std::span<float* const> outputs, std::size_t n) noexcept {
    if (inputs.size() != inputs_ || outputs.size() != outputs_) fatal("convolver sides do not match");
    const float* const* x = inputs.data();
    float* const* y = outputs.data();
    bool silent = true;
    bool idle = countdown_ == 0;
    for (std::size_t in = 0; in < inputs_; ++in) {
        silent = silent && all_zero(x[in], n);
        idle = idle && zero_run_[in] >= block_;
    }
    for (std::size_t o = 0; o < outputs_; ++o) idle = idle && pending_zero_[o];

    if (silent && idle) {
        // Idle: the history is all zero already, only the positions move.
        for (std::size_t o = 0; o < outputs_; ++o) std::fill_n(y[o], n, 0.0f);
        for (std::size_t in = 0; in < inputs_; ++in) {
            float* block_in = block_in_.data() + in * block_;
            if (n >= block_) {
                std::fill_n(block_in, block_, 0.0f);
            } else {
                const std::size_t first = std::min(n, block_ - pos_);
                std::fill_n(block_in + pos_, first, 0.0f);
                std::fill_n(block_in, n - first, 0.0f);
            }
        }
        history_pos_ = (history_pos_ + n) % block_;
        pos_ = (pos_ + n) % block_;
        late_piece(x, y, n, silent);
        return;
    }

    for (std::size_t i = 0; i < n; ++i) {
        // Four samples at once where they stay inside the block and the history.
        if (i + 4 <= n && pos_ + 4 <= block_ && history_pos_ + 4 <= block_) {
            direct_four(x, y, i);
            i += 3;
            pos_ += 4;
            history_pos_ = (history_pos_ + 4) % block_;
            if (pos_ == block_) end_of_block();
            continue;
        }
        for (std::size_t in = 0; in < inputs_; ++in) {
            float* history = history_.data() + in * 2 * block_;
            history[history_pos_] = x[in][i];
        }
        take_sample(x, i, 0);
        if (++history_pos_ == block_) history_pos_ = 0;
        // The direct part: the last `block` inputs against each path's first partition.
        for (std::size_t o = 0; o < outputs_; ++o) {
            float direct = 0.0f;
            for (std::size_t in = 0; in < inputs_; ++in) {
                if (zero_run_[in] >= block_) continue;
                const float d = dot(kernel_, history_.data() + in * 2 * block_ + history_pos_,
                                    head_.data() + (in * outputs_ + o) * block_, block_);
                direct = in == 0 ? d : direct + d;
            }
            y[o][i] = direct + pending_[o * block_ + pos_];
        }
        if (++pos_ == block_) end_of_block();
    }
    // Done by the last eighth of the block, which the block's transforms take.
    if (countdown_ > 0 && t_ >= 3) spread(std::min(t_ - 2, (t_ - 2) * pos_ / (block_ - block_ / 8)));
    late_piece(x, y, n, silent);
}

void Convolver::rest() noexcept {
    std::fill(silent_.begin(), silent_.end(), 1);
    std::fill(prev_silent_.begin(), prev_silent_.end(), 1);
    std::fill(prev_block_.begin(), prev_block_.end(), 0.0f);
    std::fill(history_.begin(), history_.end(), 0.0f);
    std::fill(block_in_.begin(), block_in_.end(), 0.0f);
    std::fill(pending_.begin(), pending_.end(), 0.0f);
    std::fill(acc_.begin(), acc_.end(), 0.0f);
    std::fill(mac_any_.begin(), mac_any_.end(), 0);
    std::fill(zero_run_.begin(), zero_run_.end(), block_);
    std::fill(pending_zero_.begin(), pending_zero_.end(), 1);
    countdown_ = 0;
    macs_done_ = 0;
    if (late_) late_->rest();
}

bool Convolver::busy() const noexcept {
    if (countdown_ > 0) return true;
    for (std::size_t in = 0; in < inputs_; ++in)
        if (zero_run_[in] < block_) return true;
    for (std::size_t o = 0; o < outputs_; ++o)
        if (!pending_zero_[o] && !all_zero(pending_.data() + o * block_, block_)) return true;
    return late_ && !late_->idle();
}

std::uint64_t Convolver::transforms() const noexcept {
    return transforms_ + (late_ ? late_->transforms() : 0);
}

}  // namespace tarnvik_core::stream::conv

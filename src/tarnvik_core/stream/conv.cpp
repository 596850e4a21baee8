// Sections: [section] plans · [section] kernels · [section] late stage · [section] convolver
#include "tarnvik_core/stream/conv.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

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

void forward(const Plans* plans, float* real, Complex* spectrum) noexcept {
    fftwf_execute_dft_r2c(plans->forward, real, reinterpret_cast<fftwf_complex*>(spectrum));
}

// Destroys `spectrum` (the inverse real transform works in its input).
void inverse_raw(const Plans* plans, Complex* spectrum, float* real) noexcept {
    fftwf_execute_dft_c2r(plans->inverse, reinterpret_cast<fftwf_complex*>(spectrum), real);
}

// Spectra in a ring start on 64-byte boundaries, as the plans expect.
std::size_t stride_of(std::size_t bins) { return (bins + 7) / 8 * 8; }

bool all_zero(const float* x, std::size_t n) noexcept {
    // NaN != 0, so a NaN sample counts as sound.
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

// The spectra of consecutive `size`-sample partitions of `response` (the last
// zero-padded), each transformed with as many zeros after it: at least one.
Buffer<Complex> partition_spectra(std::span<const float> response, std::size_t size,
                                  std::size_t count, const Plans* plans) {
    const std::size_t stride = stride_of(size + 1);
    Buffer<Complex> parts(count * stride, Complex{0.0f, 0.0f});
    Buffer<float> window(2 * size);
    for (std::size_t j = 0; j < count; ++j) {
        std::fill(window.begin(), window.end(), 0.0f);
        const std::size_t from = j * size;
        if (from < response.size()) {
            const std::size_t n = std::min(size, response.size() - from);
            std::copy_n(response.data() + from, n, window.data());
        }
        forward(plans, window.data(), parts.data() + j * stride);
    }
    return parts;
}

std::size_t count_parts(std::size_t samples, std::size_t size) {
    return std::max<std::size_t>(1, (samples + size - 1) / size);
}

}  // namespace

// [section] kernels

void mac_plain(Complex* acc, const Complex* s, const Complex* h, std::size_t bins) noexcept {
    for (std::size_t n = 0; n < bins; ++n) {
        const float re = s[n].re * h[n].re - s[n].im * h[n].im;
        const float im = s[n].re * h[n].im + s[n].im * h[n].re;
        acc[n].re += re;
        acc[n].im += im;
    }
}

float dot_plain(const float* a, const float* b, std::size_t n) noexcept {
    return dot_lanes(a, b, n);
}

void mac(Kernel kernel, Complex* acc, const Complex* s, const Complex* h, std::size_t bins) noexcept {
    if (kernel == Kernel::avx2)
        mac_avx2(acc, s, h, bins);
    else
        mac_plain(acc, s, h, bins);
}

float dot(Kernel kernel, const float* a, const float* b, std::size_t n) noexcept {
    return kernel == Kernel::avx2 ? dot_avx2(a, b, n) : dot_plain(a, b, n);
}

// [section] late stage

Late::Late(std::span<const float> response, std::size_t block, std::size_t stagger)
    : period_(8 * block),
      t_(count_parts(response.size(), period_)),
      plans_(plans_for(2 * period_)) {
    const std::size_t stride = stride_of(period_ + 1);
    parts_ = partition_spectra(response, period_, t_, plans_);
    spectra_.assign(t_ * stride, Complex{0.0f, 0.0f});
    silent_.assign(t_, 1);
    for (auto& buffer : in_) buffer.assign(period_, 0.0f);
    out_cur_.assign(period_, 0.0f);
    out_next_.assign(period_, 0.0f);
    acc_.assign(stride, Complex{0.0f, 0.0f});
    window_.assign(2 * period_, 0.0f);
    // The window [start, end) of the period over which the work is spread: three
    // quarters of it, shifted by P/16 per stagger step.
    const auto p = static_cast<std::int64_t>(period_);
    const auto s = static_cast<std::int64_t>(stagger % 4);
    start_ = static_cast<std::size_t>(p / 32 + s * (p / 16));
    end_ = static_cast<std::size_t>(p + (s - 3) * (p / 16) - p / 32);
}

void Late::run(const float* x, float* y, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        const std::size_t count = std::min(n - i, period_ - pos_);
        float* cur = in_[2].data() + pos_;
        std::copy_n(x + i, count, cur);
        if (in_silent_[2] && !all_zero(cur, count)) in_silent_[2] = false;
        if (!out_cur_zero_) {
            const float* out = out_cur_.data() + pos_;
            for (std::size_t k = 0; k < count; ++k) y[i + k] += out[k];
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

void Late::steps(std::size_t a) noexcept {
    if (a < start_) return;
    const std::size_t stride = stride_of(period_ + 1);
    const std::size_t bins = period_ + 1;
    if (!transformed_) {
        transformed_ = true;
        Complex* slot = spectra_.data() + slot_ * stride;
        if (in_silent_[0] && in_silent_[1]) {
            if (!silent_[slot_]) {
                silent_[slot_] = 1;
                --live_;
            }
        } else {
            std::copy_n(in_[0].data(), period_, window_.data());
            std::copy_n(in_[1].data(), period_, window_.data() + period_);
            forward(plans_, window_.data(), slot);
            ++transforms_;
            if (silent_[slot_]) {
                silent_[slot_] = 0;
                ++live_;
            }
        }
    }
    if (inverted_) return;
    const std::size_t target =
        a >= end_ ? t_ : t_ * (a - start_) / (end_ - start_);
    for (std::size_t e = macs_done_; e < target; ++e) {
        const std::size_t ring = (t_ + slot_ - e) % t_;
        if (silent_[ring]) continue;
        mac(kernel_, acc_.data(), spectra_.data() + ring * stride, parts_.data() + e * stride, bins);
        mac_any_ = true;
    }
    macs_done_ = std::max(macs_done_, target);
    if (a >= end_) {
        inverted_ = true;
        if (mac_any_) {
            acc_[0].im = 0.0f;
            acc_[period_].im = 0.0f;
            inverse_raw(plans_, acc_.data(), window_.data());
            ++transforms_;
            const float scale = 1.0f / static_cast<float>(2 * period_);
            for (std::size_t k = 0; k < period_; ++k)
                out_next_[k] = window_[period_ + k] * scale;
            out_next_zero_ = false;
            std::fill(acc_.begin(), acc_.end(), Complex{0.0f, 0.0f});
            mac_any_ = false;
        } else if (!out_next_zero_) {
            std::fill(out_next_.begin(), out_next_.end(), 0.0f);
            out_next_zero_ = true;
        }
    }
}

void Late::next_block() noexcept {
    // The last period becomes the one before last, the current one the last; the
    // freed buffer is filled anew during the next period.
    std::swap(in_[0], in_[1]);
    std::swap(in_[1], in_[2]);
    in_silent_[0] = in_silent_[1];
    in_silent_[1] = in_silent_[2];
    in_silent_[2] = true;
    std::swap(out_cur_, out_next_);
    std::swap(out_cur_zero_, out_next_zero_);
    slot_ = (slot_ + 1) % t_;
    pos_ = 0;
    macs_done_ = 0;
    transformed_ = false;
    inverted_ = false;
}

bool Late::idle() const noexcept {
    return live_ == 0 && in_silent_[0] && in_silent_[1] && in_silent_[2] && out_cur_zero_ &&
           out_next_zero_ && !mac_any_;
}

void Late::skip(std::size_t n) noexcept {
    while (n > 0) {
        const std::size_t count = std::min(n, period_ - pos_);
        std::fill_n(in_[2].data() + pos_, count, 0.0f);
        pos_ += count;
        n -= count;
        if (pos_ == period_) next_block();
    }
}

void Late::rest() noexcept {
    std::fill(silent_.begin(), silent_.end(), 1);
    live_ = 0;
    for (auto& buffer : in_) std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (bool& flag : in_silent_) flag = true;
    std::fill(out_cur_.begin(), out_cur_.end(), 0.0f);
    std::fill(out_next_.begin(), out_next_.end(), 0.0f);
    out_cur_zero_ = true;
    out_next_zero_ = true;
    std::fill(acc_.begin(), acc_.end(), Complex{0.0f, 0.0f});
    mac_any_ = false;
}

// [section] convolver

Convolver::Convolver(std::span<const float> response, std::size_t block)
    : block_(block),
      t_(count_parts(response.size(), block)),
      plans_(plans_for(2 * block)),
      zero_run_(block) {
    if (block == 0) fatal("convolver block of 0 samples");
    const std::size_t stride = stride_of(block + 1);
    parts_ = partition_spectra(response, block, t_, plans_);
    spectra_.assign(t_ * stride, Complex{0.0f, 0.0f});
    silent_.assign(t_, 1);
    prev_block_.assign(block, 0.0f);
    window_.assign(2 * block, 0.0f);
    acc_.assign(stride, Complex{0.0f, 0.0f});
    head_.assign(block, 0.0f);
    for (std::size_t k = 0; k < block; ++k) {
        const std::size_t j = block - 1 - k;
        if (j < response.size()) head_[k] = response[j];
    }
    history_.assign(2 * block, 0.0f);
    block_in_.assign(block, 0.0f);
    pending_.assign(block, 0.0f);
}

Convolver Convolver::with_late(std::span<const float> response, std::size_t block,
                               std::size_t stagger) {
    if (response.size() < 24 * block) return Convolver(response, block);
    Convolver convolver(response.first(16 * block), block);
    convolver.late_.emplace(response.subspan(16 * block), block, stagger);
    return convolver;
}

void Convolver::take_in(const float* block, bool silent) noexcept {
    if (silent) {
        if (prev_silent_) {
            silent_[next_slot_] = 1;
            return;
        }
        prev_silent_ = true;
    } else {
        prev_silent_ = false;
    }
    std::copy_n(prev_block_.data(), block_, window_.data());
    std::copy_n(block, block_, window_.data() + block_);
    std::copy_n(block, block_, prev_block_.data());
    forward(plans_, window_.data(), spectra_.data() + next_slot_ * stride_of(block_ + 1));
    ++transforms_;
    silent_[next_slot_] = 0;
}

void Convolver::add(std::size_t part, std::size_t slot) noexcept {
    if (silent_[slot]) return;
    const std::size_t stride = stride_of(block_ + 1);
    mac(kernel_, acc_.data(), spectra_.data() + slot * stride, parts_.data() + part * stride,
        block_ + 1);
    mac_any_ = true;
}

// The second half of the inverse transform of `acc`, scaled; `acc` is left zeroed.
void Convolver::inverse(float* out) noexcept {
    acc_[0].im = 0.0f;
    acc_[block_].im = 0.0f;
    inverse_raw(plans_, acc_.data(), window_.data());
    ++transforms_;
    const float scale = 1.0f / static_cast<float>(2 * block_);
    for (std::size_t k = 0; k < block_; ++k) out[k] = window_[block_ + k] * scale;
    std::fill(acc_.begin(), acc_.end(), Complex{0.0f, 0.0f});
    mac_any_ = false;
}

void Convolver::process(std::span<const float> input, std::span<float> output) noexcept {
    if (input.size() < block_ || output.size() < block_) fatal("convolver block too short");
    const float* x = input.data();
    float* y = output.data();
    bool silent = true;
    bool run = true;
    if (!all_zero(x, block_)) {
        countdown_ = t_ + 1;
        silent = false;
    } else if (countdown_ > 0) {
        --countdown_;
    } else {
        run = false;
    }
    if (run) {
        if (mac_any_) std::fill(acc_.begin(), acc_.end(), Complex{0.0f, 0.0f});
        mac_any_ = false;
        take_in(x, silent);
        for (std::size_t j = 0; j < t_; ++j) add(j, (next_slot_ + t_ - j) % t_);
        next_slot_ = (next_slot_ + 1) % t_;
        if (mac_any_)
            inverse(y);
        else
            std::fill_n(y, block_, 0.0f);
    } else {
        std::fill_n(y, block_, 0.0f);
    }
    if (late_) late_->run(x, y, block_);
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
    bool silent = true;
    if (!all_zero(block_in_.data(), block_)) {
        countdown_ = t_ + 1;
        silent = false;
    } else if (countdown_ > 0) {
        --countdown_;
    } else {
        if (!pending_zero_) std::fill(pending_.begin(), pending_.end(), 0.0f);
        pending_zero_ = true;
        if (mac_any_) std::fill(acc_.begin(), acc_.end(), Complex{0.0f, 0.0f});
        mac_any_ = false;
        macs_done_ = 0;
        return;
    }
    take_in(block_in_.data(), silent);
    if (t_ > 1) add(1, next_slot_);
    next_slot_ = (next_slot_ + 1) % t_;
    if (mac_any_) {
        inverse(pending_.data());
        pending_zero_ = false;
    } else {
        if (!pending_zero_) std::fill(pending_.begin(), pending_.end(), 0.0f);
        pending_zero_ = true;
    }
    macs_done_ = 0;
}

void Convolver::late_piece(const float* x, float* y, std::size_t n, bool silent) noexcept {
    if (!late_) return;
    if (silent && late_->idle())
        late_->skip(n);
    else
        late_->run(x, y, n);
}

void Convolver::process_chunk(std::span<const float> input, std::span<float> output) noexcept {
    const std::size_t n = std::min(input.size(), output.size());
    const float* x = input.data();
    float* y = output.data();
    const bool silent = all_zero(x, n);

    if (silent && countdown_ == 0 && zero_run_ >= block_ && pending_zero_) {
        // Idle: the history is all zero already, only the positions move.
        std::fill_n(y, n, 0.0f);
        if (n >= block_) {
            std::fill(block_in_.begin(), block_in_.end(), 0.0f);
        } else {
            const std::size_t first = std::min(n, block_ - pos_);
            std::fill_n(block_in_.data() + pos_, first, 0.0f);
            std::fill_n(block_in_.data(), n - first, 0.0f);
        }
        history_pos_ = (history_pos_ + n) % block_;
        pos_ = (pos_ + n) % block_;
        late_piece(x, y, n, silent);
        return;
    }

    for (std::size_t i = 0; i < n; ++i) {
        const float sample = x[i];
        history_[history_pos_] = sample;
        history_[history_pos_ + block_] = sample;
        if (++history_pos_ == block_) history_pos_ = 0;
        if (sample == 0.0f) {
            if (zero_run_ < block_) ++zero_run_;
        } else {
            zero_run_ = 0;
        }
        const float direct =
            zero_run_ < block_ ? dot(kernel_, history_.data() + history_pos_, head_.data(), block_) : 0.0f;
        y[i] = direct + pending_[pos_];
        block_in_[pos_] = sample;
        if (++pos_ == block_) end_of_block();
    }
    if (countdown_ > 0 && t_ >= 3) spread((t_ - 2) * pos_ / block_);
    late_piece(x, y, n, silent);
}

void Convolver::rest() noexcept {
    std::fill(silent_.begin(), silent_.end(), 1);
    prev_silent_ = true;
    std::fill(prev_block_.begin(), prev_block_.end(), 0.0f);
    std::fill(history_.begin(), history_.end(), 0.0f);
    std::fill(block_in_.begin(), block_in_.end(), 0.0f);
    std::fill(pending_.begin(), pending_.end(), 0.0f);
    std::fill(acc_.begin(), acc_.end(), Complex{0.0f, 0.0f});
    countdown_ = 0;
    zero_run_ = block_;
    pending_zero_ = true;
    mac_any_ = false;
    macs_done_ = 0;
    if (late_) late_->rest();
}

bool Convolver::busy() const noexcept {
    if (countdown_ > 0 || zero_run_ < block_) return true;
    if (!pending_zero_ && !all_zero(pending_.data(), block_)) return true;
    return late_ && !late_->idle();
}

std::uint64_t Convolver::transforms() const noexcept {
    return transforms_ + (late_ ? late_->transforms() : 0);
}

}  // namespace tarnvik_core::stream::conv

#pragma once
// Zero-latency partitioned convolution of one or two mono inputs with an impulse
// response per path into one or two outputs (the room reverb's responses last up
// to 14 s). A true-stereo room's four paths share each input's transforms and
// each output's inverse transform: its spectra are summed before going back.
//
//   input ─┬─► direct: last `block` inputs · first `block` response samples ──────┐
//          ├─► head:   uniform partitions of one block (FFT size 2·block) ────────┼─► output
//          └─► late:   partitions of 8 blocks (FFT size 16 blocks), heard 16      │
//                      blocks later, exactly where its part of the response begins┘
//
// The direct part gives even a one-sample piece its output at once. The head
// covers the first 16 blocks of the response (or all of it when it is shorter
// than 24 blocks); the late stage covers the rest. Per block the head does one
// forward transform per input and one inverse per output and spreads its multiply-
// accumulates over the first seven eighths of the block in proportion to the
// position reached; the late stage spreads its transforms and multiply-
// accumulates over three quarters of its 8-block period, in a window that a
// stagger index shifts, so that the convolvers of one room do their heavy steps
// in different blocks; its transforms fall 1/64 of the period apart, the
// inverses just after the window, and its multiply-accumulates are cut into
// slices of bins, an even share in every piece between but those of each
// block's last eighth, where the head does its transforms.
//
// Silence is exact: a sample is silent when it equals 0 (NaN is sound). After
// enough silent input a convolver takes idle paths and does no transform.
//
// Everything is allocated when a convolver is built; `process`,
// `process_chunk` and `rest` never allocate, lock or fail.
//
// Sections: [section] buffers · [section] kernels · [section] late stage · [section] convolver
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core::stream::conv {

// [section] buffers

// One spectrum bin as the FFT library lays it out (single-precision complex).
struct Complex {
    float re;
    float im;
};

// A spectrum stored split: its real parts, then its imaginary parts in a second
// array, so that the multiply-accumulate needs no shuffling of pairs.
struct Spectrum {
    float* re;
    float* im;
};
struct ConstSpectrum {
    const float* re;
    const float* im;
};

// 64-byte aligned storage, so every transform buffer has the alignment the
// shared FFT plans were made for.
template <class T>
struct Aligned {
    using value_type = T;
    Aligned() noexcept = default;
    template <class U>
    Aligned(const Aligned<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{64}); }
    template <class U>
    bool operator==(const Aligned<U>&) const noexcept {
        return true;
    }
};
template <class T>
using Buffer = std::vector<T, Aligned<T>>;

// Transform plans of one size, shared by every convolver; defined in conv.cpp.
struct Plans;

// [section] kernels

// acc[n] += s[n] · h[n] (complex) for n < bins. `mac_plain` defines the values;
// `mac_avx2` computes the same bits eight bins at a time (processors with AVX2).
void mac_plain(Spectrum acc, ConstSpectrum s, ConstSpectrum h, std::size_t bins) noexcept;
void mac_avx2(Spectrum acc, ConstSpectrum s, ConstSpectrum h, std::size_t bins) noexcept;
// The twin `kernel` names.
void mac(Kernel kernel, Spectrum acc, ConstSpectrum s, ConstSpectrum h, std::size_t bins) noexcept;

// The direct part's dot product: the sum of a[k] · b[k] for k < n, as 32 partial
// sums (lane k mod 32) combined in a fixed order, then the remainder past the
// last multiple of 32 in order. `dot_avx2` gives the same bits.
float dot_plain(const float* a, const float* b, std::size_t n) noexcept;
float dot_avx2(const float* a, const float* b, std::size_t n) noexcept;
float dot(Kernel kernel, const float* a, const float* b, std::size_t n) noexcept;
// Eight dot products at once: d[s][o] = dot(a + s, o == 0 ? b0 : b1, n) for
// s < 4, o < 2, bit for bit (four consecutive samples' windows against two
// paths' first partitions).
void dots_plain(const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept;
void dots_avx2(const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept;
// The same with 16-lane registers, on processors that report AVX-512: the
// AVX2 kernel takes it there.
void dots_avx512(const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept;
void dots(Kernel kernel, const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept;

// [section] late stage

// A convolver joins one or two inputs to one or two outputs: path (i, o) convolves
// input i with its own response into output o. Each input is transformed once per
// partition and each output inverse-transformed once, its paths summed as spectra:
// a true-stereo room (two inputs, two outputs) does half the transforms of four
// separate convolvers.
inline constexpr std::size_t MAX_SIDES = 2;

// The part of a response beyond its first 16 blocks: uniformly partitioned with
// partitions of `period` = 8 blocks; the output of each period is ready two
// periods later.
class Late {
public:
    // `responses[i · outputs + o]` is path (i, o)'s part beyond 16 blocks (at least
    // one of them not empty); `stagger` mod 4 picks the window of the period within
    // which the work is spread.
    Late(std::span<const std::span<const float>> responses, std::size_t inputs, std::size_t block,
         std::size_t stagger);

    // Adds the late part of the convolution to y[o][0..n) for the inputs x[i][0..n).
    void run(const float* const* x, float* const* y, std::size_t n) noexcept;
    // Does the period's work due by position `a` of the period.
    void steps(std::size_t a) noexcept;
    // Ends the period: buffers and flags rotate, the next ring slot is taken.
    void next_block() noexcept;

    // Nothing stored, nothing pending: silent input may skip `run`.
    bool idle() const noexcept;
    // Advances over n silent input samples without any work (only when idle).
    void skip(std::size_t n) noexcept;
    void rest() noexcept;

    std::size_t period() const noexcept { return period_; }
    std::size_t window_start() const noexcept { return start_; }
    std::size_t window_end() const noexcept { return end_; }
    std::size_t part_count() const noexcept { return t_; }
    std::uint64_t transforms() const noexcept { return transforms_; }

private:
    std::size_t open_frames(std::size_t a) const noexcept;

    // One input period of every input, with a flag per input: all silent.
    struct Period {
        Buffer<float> samples;              // inputs × P
        std::vector<std::uint8_t> silent;  // per input
    };

    std::size_t period_;  // P = 8 blocks
    std::size_t t_;       // partitions, >= 1
    std::size_t inputs_;
    std::size_t outputs_;
    const Plans* plans_;  // transforms of size 2P
    Buffer<float> parts_;    // per path (input-major), t_ split spectra of P + 1 bins
    Buffer<float> spectra_;  // per input, a ring of t_ split input spectra
    std::vector<std::uint8_t> silent_;  // per input and ring slot: known all zero
    std::size_t live_ = 0;              // ring slots holding a non-silent spectrum
    std::size_t slot_ = 0;              // ring slot of the current period
    // [0] the period before last, [1] the last, [2] the current (being filled).
    Period in_[3];
    Buffer<float> out_cur_;   // per output: added to the output during this period
    Buffer<float> out_next_;  // per output: prepared for the next period
    std::vector<std::uint8_t> out_cur_zero_;   // per output
    std::vector<std::uint8_t> out_next_zero_;  // per output
    Buffer<float> acc_;                        // per output, a split spectrum
    std::vector<std::uint8_t> mac_any_;        // per output
    Buffer<float> window_;  // 2P samples
    Buffer<Complex> bins_;  // the transforms' own spectrum layout, P + 1 bins
    std::size_t pos_ = 0;
    std::size_t macs_done_ = 0;
    std::size_t start_;
    std::size_t end_;
    std::size_t forwards_ = 0;  // inputs transformed this period
    std::size_t inverses_ = 0;  // outputs inverse-transformed this period
    std::uint64_t transforms_ = 0;
    Kernel kernel_ = best_kernel();
};

// [section] convolver

class Convolver {
public:
    // A convolver without a late stage: the whole response is the head. A response
    // of 0 samples gives one all-zero partition (silence out).
    Convolver(std::span<const float> response, std::size_t block);

    // With a late stage when the response has at least 24 blocks: the head takes
    // the first 16 blocks, the late stage the rest. Shorter responses give the
    // same as the constructor.
    static Convolver with_late(std::span<const float> response, std::size_t block,
                               std::size_t stagger);

    // One or two inputs to one or two outputs: `responses[i · outputs + o]` takes
    // input i to output o (for a true-stereo room: LL, LR, RL, RR). The paths share
    // one partitioning, that of the longest response; shorter ones are zero-padded.
    static Convolver with_late(std::span<const std::span<const float>> responses,
                               std::size_t inputs, std::size_t block, std::size_t stagger);

    // Block mode: `input` and `output` hold at least `block` samples; the output's
    // first `block` samples are overwritten with the convolution for this block.
    void process(std::span<const float> input, std::span<float> output) noexcept;
    // The same for every input and output, each `block` samples.
    void process(std::span<const float* const> inputs, std::span<float* const> outputs) noexcept;

    // Piece mode: any length (the shorter of the two spans), crossing block
    // boundaries as they come; the output is overwritten likewise.
    void process_chunk(std::span<const float> input, std::span<float> output) noexcept;
    // The same for every input and output, each n samples.
    void process_chunk(std::span<const float* const> inputs, std::span<float* const> outputs,
                       std::size_t n) noexcept;

    // Back to silence: the tail is cut, the next input starts from nothing.
    // Positions keep running.
    void rest() noexcept;

    // True while the convolver still holds sound: a block countdown running, a
    // recent non-silent input, a pending non-zero output or a late stage at work.
    bool busy() const noexcept;

    std::size_t block() const noexcept { return block_; }
    std::size_t part_count() const noexcept { return t_; }
    std::size_t inputs() const noexcept { return inputs_; }
    std::size_t outputs() const noexcept { return outputs_; }
    const Late* late() const noexcept { return late_ ? &*late_ : nullptr; }

    // Transforms done so far (forward and inverse, head and late): lets tests see
    // that silence costs no transform and that paths share their transforms.
    std::uint64_t transforms() const noexcept;

private:
    Convolver(std::span<const std::span<const float>> responses, std::size_t inputs,
              std::size_t block);

    void take_in(std::size_t input, const float* block, bool silent) noexcept;
    void add(std::size_t part, std::size_t slot) noexcept;
    void inverse(std::size_t output, float* out) noexcept;
    void end_of_block() noexcept;
    void spread(std::size_t target) noexcept;
    void late_piece(const float* const* x, float* const* y, std::size_t n, bool silent) noexcept;
    void take_sample(const float* const* x, std::size_t i, std::size_t ahead) noexcept;
    void direct_four(const float* const* x, float* const* y, std::size_t i) noexcept;

    std::size_t block_;
    std::size_t t_;  // head partitions, >= 1
    std::size_t inputs_;
    std::size_t outputs_;
    const Plans* plans_;  // transforms of size 2·block
    Buffer<float> parts_;    // per path (input-major), t_ split spectra of block + 1 bins
    Buffer<float> spectra_;  // per input, a ring of t_ split input spectra
    std::vector<std::uint8_t> silent_;  // per input and ring slot: known all zero
    std::size_t next_slot_ = 0;
    Buffer<float> prev_block_;                // per input
    std::vector<std::uint8_t> prev_silent_;  // per input
    Buffer<float> window_;  // 2·block samples
    Buffer<Complex> bins_;  // the transforms' own spectrum layout, block + 1 bins
    Buffer<float> acc_;                   // per output, a split spectrum
    std::vector<std::uint8_t> mac_any_;  // per output
    Buffer<float> head_;     // per path, the first block of its response, reversed
    Buffer<float> history_;  // per input, the last inputs, each written twice
    std::size_t history_pos_ = 0;
    std::vector<std::size_t> zero_run_;  // per input: consecutive silent inputs, up to block
    Buffer<float> block_in_;             // per input
    std::size_t pos_ = 0;
    Buffer<float> pending_;  // per output: frequency-domain output of the current block
    std::vector<std::uint8_t> pending_zero_;  // per output
    std::size_t countdown_ = 0;  // blocks for which the head must still run
    std::size_t macs_done_ = 0;
    std::optional<Late> late_;
    std::uint64_t transforms_ = 0;
    Kernel kernel_ = best_kernel();
};

}  // namespace tarnvik_core::stream::conv

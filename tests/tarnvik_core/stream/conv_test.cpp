#include "tarnvik_core/stream/conv.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik_core::stream::conv {
namespace {

constexpr std::size_t B = 1024;

// A decaying noise response with unit energy.
std::vector<float> noise_response(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> h(n);
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        h[i] = u(rng) * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(n));
        energy += double(h[i]) * h[i];
    }
    const double scale = energy > 0.0 ? 1.0 / std::sqrt(energy) : 1.0;
    for (float& v : h) v = static_cast<float>(v * scale);
    return h;
}

// An input that exercises waking, idling and waking again: an impulse, a noise
// burst, silence long enough for every stage to fall idle, another burst, then
// room for the whole tail.
std::vector<float> test_input(std::size_t response_length) {
    const std::size_t quiet = response_length + 48 * B;
    const std::size_t second = 5000 + 1500 + quiet;
    std::vector<float> x(second + 700 + response_length + 48 * B, 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    x[3] = 1.0f;
    for (std::size_t i = 5000; i < 6500; ++i) x[i] = u(rng);
    for (std::size_t i = second; i < second + 700; ++i) x[i] = u(rng);
    return x;
}

// Direct convolution in double precision, visiting only the non-zero inputs.
// Its inner loop runs on pointers: the test programs are compiled without
// optimisation, where a vector's index operator is a call, and this loop is
// most of the convolver's checks' time.
std::vector<double> reference(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0.0f) continue;
        const std::size_t n = std::min(h.size(), x.size() - i);
        const double xi = x[i];
        const float* taps = h.data();
        double* out = y.data() + i;
        for (std::size_t k = 0; k < n; ++k) out[k] += xi * taps[k];
    }
    return y;
}

// piece 0 means block mode.
std::vector<float> convolve(Convolver& c, const std::vector<float>& x, std::size_t piece) {
    std::vector<float> y(x.size(), 0.0f);
    std::size_t i = 0;
    if (piece == 0) {
        for (; i + B <= x.size(); i += B)
            c.process(std::span(x).subspan(i, B), std::span(y).subspan(i, B));
        y.resize(i);
        return y;
    }
    while (i < x.size()) {
        const std::size_t n = std::min(piece, x.size() - i);
        c.process_chunk(std::span(x).subspan(i, n), std::span(y).subspan(i, n));
        i += n;
    }
    return y;
}

TEST(ConvolverKernels, AvxTwinsGiveThePlainBits) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (std::size_t bins : {1u, 3u, 4u, 7u, 9u, 1025u, 8193u}) {
        // Split spectra: real parts, then imaginary parts.
        std::vector<float> s(2 * bins), h(2 * bins), a(2 * bins), b(2 * bins);
        for (std::size_t n = 0; n < 2 * bins; ++n) {
            s[n] = u(rng);
            h[n] = u(rng);
            a[n] = b[n] = u(rng);
        }
        const auto split = [bins](std::vector<float>& v) { return Spectrum{v.data(), v.data() + bins}; };
        const auto csplit = [bins](const std::vector<float>& v) {
            return ConstSpectrum{v.data(), v.data() + bins};
        };
        mac_plain(split(a), csplit(s), csplit(h), bins);
        mac_avx2(split(b), csplit(s), csplit(h), bins);
        for (std::size_t n = 0; n < 2 * bins; ++n)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a[n]), std::bit_cast<std::uint32_t>(b[n])) << n;
    }
    for (std::size_t n : {0u, 5u, 32u, 1024u, 1030u}) {
        std::vector<float> a(n), b(n);
        for (std::size_t k = 0; k < n; ++k) a[k] = u(rng), b[k] = u(rng);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(dot_plain(a.data(), b.data(), n)),
                  std::bit_cast<std::uint32_t>(dot_avx2(a.data(), b.data(), n)))
            << n;
    }
}

// Eight dot products at once, in every twin, are the eight dot products.
TEST(ConvolverKernels, DotsAreEightDotsBitForBit) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (std::size_t n : {0u, 5u, 32u, 64u, 1024u, 1030u}) {
        std::vector<float> a(n + 3), b0(n), b1(n);
        for (float& v : a) v = u(rng);
        for (std::size_t k = 0; k < n; ++k) b0[k] = u(rng), b1[k] = u(rng);
        using Dots = void (*)(const float*, const float*, const float*, std::size_t, float(&)[4][2]) noexcept;
        const struct {
            const char* name;
            Dots dots;
            bool runs;
        } twins[] = {{"plain", dots_plain, true},
                     {"avx2", dots_avx2, best_kernel() == Kernel::avx2},
                     {"avx512", dots_avx512, has_avx512()}};
        for (const auto& twin : twins) {
            if (!twin.runs) continue;
            float d[4][2];
            twin.dots(a.data(), b0.data(), b1.data(), n, d);
            for (std::size_t s = 0; s < 4; ++s) {
                for (std::size_t o = 0; o < 2; ++o) {
                    const float want = dot_plain(a.data() + s, o == 0 ? b0.data() : b1.data(), n);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(d[s][o]), std::bit_cast<std::uint32_t>(want))
                        << n << " samples, window " << s << ", path " << o << ", " << twin.name;
                }
            }
        }
    }
}

TEST(ConvolverKernels, MacIsTheComplexProduct) {
    float acc_re[2] = {1.0f, 0.0f}, acc_im[2] = {2.0f, 0.0f};
    const float s_re[2] = {3.0f, 0.5f}, s_im[2] = {4.0f, -1.0f};
    const float h_re[2] = {5.0f, 2.0f}, h_im[2] = {-6.0f, 2.0f};
    mac(Kernel::plain, {acc_re, acc_im}, {s_re, s_im}, {h_re, h_im}, 2);
    EXPECT_EQ(acc_re[0], 1.0f + (15.0f + 24.0f));
    EXPECT_EQ(acc_im[0], 2.0f + (-18.0f + 20.0f));
    EXPECT_EQ(acc_re[1], 1.0f + 2.0f);
    EXPECT_EQ(acc_im[1], 1.0f - 2.0f);
}

// Every response length against the double-precision direct convolution, in
// block mode and in pieces of 1, 128 and 1000: around the head's partition
// counts 1 to 3, around the late stage's threshold (16 and 24 blocks) and a
// response with several late partitions.
TEST(Convolver, MatchesDirectConvolutionInEveryMode) {
    const std::size_t lengths[] = {1,          B + 1,      2 * B + 1,  16 * B - 1, 16 * B,
                                   16 * B + 1, 24 * B - 1, 24 * B,     24 * B + 1,
                                   16 * B + 8 * B * 3 + 4 * B + 17};
    for (std::size_t length : lengths) {
        const auto h = noise_response(length, static_cast<std::uint32_t>(length));
        const auto x = test_input(length);
        const auto want = reference(x, h);
        double peak = 1.0;
        for (double v : want) peak = std::max(peak, std::abs(v));
        for (std::size_t piece : {0u, 1u, 128u, 1000u}) {
            auto c = Convolver::with_late(h, B, 1);
            const auto got = convolve(c, x, piece);
            double worst = 0.0;
            std::size_t where = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const double err = std::abs(got[i] - want[i]);
                if (err > worst) worst = err, where = i;
            }
            EXPECT_LT(worst, 2e-6 * peak)
                << "length " << length << " piece " << piece << " at " << where;
            EXPECT_FALSE(c.busy()) << "length " << length << " piece " << piece;
        }
    }
}

// Two inputs into two outputs (paths LL, LR, RL, RR) against the sum of the
// direct convolutions of each output's two paths, in every mode. The right input
// starts later than the left and falls silent at other times, so that each input's
// silence is followed on its own; the paths differ in length (the shorter ones
// are zero-padded to the longest's partitions).
std::vector<float> stereo_convolve(Convolver& c, const std::vector<float>& l,
                                   const std::vector<float>& r, std::size_t piece,
                                   std::vector<float>& out_r) {
    std::vector<float> out_l(l.size(), 0.0f);
    out_r.assign(l.size(), 0.0f);
    std::size_t i = 0;
    while (i + (piece == 0 ? B : 1) <= l.size()) {
        const std::size_t n = piece == 0 ? B : std::min(piece, l.size() - i);
        const float* in[2] = {l.data() + i, r.data() + i};
        float* out[2] = {out_l.data() + i, out_r.data() + i};
        if (piece == 0)
            c.process(in, out);
        else
            c.process_chunk(in, out, n);
        i += n;
    }
    out_l.resize(i);
    out_r.resize(i);
    return out_l;
}

TEST(Convolver, TrueStereoMatchesTheSumOfItsDirectPaths) {
    const std::size_t lengths[] = {1, 2 * B + 1, 16 * B + 1, 24 * B, 16 * B + 8 * B * 3 + 4 * B + 17};
    for (std::size_t length : lengths) {
        const std::size_t path_lengths[4] = {length, length / 2 + 1, length,
                                             length > B ? length - B : length};
        std::vector<float> h[4];
        for (std::size_t p = 0; p < 4; ++p)
            h[p] = noise_response(path_lengths[p], static_cast<std::uint32_t>(length + p));
        const auto l = test_input(length);
        std::vector<float> r(l.size(), 0.0f);
        for (std::size_t i = 2500; i < r.size(); ++i) r[i] = -0.5f * l[i - 2500];
        std::vector<double> want[2];
        for (std::size_t o = 0; o < 2; ++o) {
            const auto from_l = reference(l, h[o]);
            const auto from_r = reference(r, h[2 + o]);
            want[o].resize(l.size());
            for (std::size_t i = 0; i < l.size(); ++i) want[o][i] = from_l[i] + from_r[i];
        }
        const std::span<const float> paths[4] = {h[0], h[1], h[2], h[3]};
        for (std::size_t piece : {0u, 1u, 128u, 1000u}) {
            auto c = Convolver::with_late(paths, 2, B, 0);
            ASSERT_EQ(c.outputs(), 2u);
            std::vector<float> got[2];
            got[0] = stereo_convolve(c, l, r, piece, got[1]);
            for (std::size_t o = 0; o < 2; ++o) {
                double peak = 1.0, worst = 0.0;
                std::size_t where = 0;
                for (double v : want[o]) peak = std::max(peak, std::abs(v));
                for (std::size_t i = 0; i < got[o].size(); ++i) {
                    const double err = std::abs(got[o][i] - want[o][i]);
                    if (err > worst) worst = err, where = i;
                }
                EXPECT_LT(worst, 2e-6 * peak) << "length " << length << " piece " << piece
                                              << " output " << o << " at " << where;
            }
            EXPECT_FALSE(c.busy()) << "length " << length << " piece " << piece;
        }
    }
}

// Pieces take their direct part four samples at a time where they can: the
// output is bit for bit that of one sample at a time, through sound, silence
// under and over a block long, one input silent while the other sounds, and
// pieces that start anywhere in the block.
TEST(Convolver, PiecesGiveTheOneSampleValuesBitForBit) {
    std::vector<float> h[4];
    const std::size_t lengths[4] = {3 * B + 5, 2 * B, 3 * B, B + 3};
    for (std::size_t p = 0; p < 4; ++p) h[p] = noise_response(lengths[p], static_cast<std::uint32_t>(40 + p));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> l(9000, 0.0f), r(9000, 0.0f);
    for (std::size_t i = 0; i < 2000; ++i) l[i] = u(rng);
    for (std::size_t i = 2600; i < 4000; ++i) l[i] = r[i + 700] = u(rng);  // a gap under a block, then one over
    l[6000] = 1.0f;
    const auto bits = [](const std::vector<float>& v) {
        std::vector<std::uint32_t> b(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) b[i] = std::bit_cast<std::uint32_t>(v[i]);
        return b;
    };
    const std::span<const float> paths[4] = {h[0], h[1], h[2], h[3]};
    auto one_by_one = Convolver::with_late(paths, 2, B, 0);
    std::vector<float> want[2];
    want[0] = stereo_convolve(one_by_one, l, r, 1, want[1]);
    for (std::size_t piece : {5u, 128u, 1000u}) {
        auto c = Convolver::with_late(paths, 2, B, 0);
        std::vector<float> got[2];
        got[0] = stereo_convolve(c, l, r, piece, got[1]);
        for (std::size_t o = 0; o < 2; ++o) ASSERT_EQ(bits(got[o]), bits(want[o])) << "piece " << piece << " output " << o;
    }
    // One path: the second of the eight dots is the first again.
    Convolver mono_one(h[0], B), mono(h[0], B);
    ASSERT_EQ(bits(convolve(mono, l, 128)), bits(convolve(mono_one, l, 1)));
}

// The bits of a true-stereo convolver with four late partitions, through
// sound, one input falling silent while the other sounds, both silent until
// every stage idles, and sound again: in blocks and in pieces of 128, 1000 and
// 77 frames. The late stage's work may move between pieces, its sums may not:
// the fingerprints were taken before its multiply-accumulates were cut into
// slices. They are those of the transform library on a processor with AVX2.
TEST(Convolver, TrueStereoKeepsItsBitsInBlocksAndPieces) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "fingerprints taken with AVX2";
    const std::size_t length = 16 * B + 8 * B * 3 + 500;
    std::vector<float> h[4];
    for (std::size_t p = 0; p < 4; ++p)
        h[p] = noise_response(p == 1 ? length / 2 : length, static_cast<std::uint32_t>(70 + p));
    const auto l = test_input(length);
    std::vector<float> r(l.size(), 0.0f);
    for (std::size_t i = 2000; i < 30000; ++i) r[i] = 0.25f * l[i - 2000] + (i % 7 == 0 ? 0.5f : 0.0f);
    const std::span<const float> paths[4] = {h[0], h[1], h[2], h[3]};
    const struct {
        std::size_t piece;
        std::uint64_t hash;
    } cases[] = {{0, 4605451336115630509ull},
                 {128, 1558170665247496587ull},
                 {1000, 1558170665247496587ull},
                 {77, 1558170665247496587ull}};
    for (const auto& c : cases) {
        auto conv = Convolver::with_late(paths, 2, B, 1);
        std::vector<float> out[2];
        out[0] = stereo_convolve(conv, l, r, c.piece, out[1]);
        std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over both outputs' bits
        for (const auto& o : out) {
            for (const float x : o) {
                const auto bits = std::bit_cast<std::uint32_t>(x);
                for (int b = 0; b < 4; ++b) {
                    hash ^= (bits >> (8 * b)) & 0xff;
                    hash *= 0x100000001b3ull;
                }
            }
        }
        EXPECT_EQ(hash, c.hash) << "piece " << c.piece;
    }
}

// Sharing: one transform per input and one inverse per output, where four
// separate convolvers would do one of each per path.
TEST(Convolver, TrueStereoDoesHalfTheTransformsOfFourPaths) {
    const std::size_t length = 16 * B + 8 * B * 2 + 100;
    std::vector<float> h[4];
    for (std::size_t p = 0; p < 4; ++p) h[p] = noise_response(length, static_cast<std::uint32_t>(p + 40));
    const auto l = test_input(length);
    const auto& r = l;
    const std::span<const float> paths[4] = {h[0], h[1], h[2], h[3]};
    for (std::size_t piece : {0u, 128u}) {
        auto stereo = Convolver::with_late(paths, 2, B, 0);
        std::vector<float> unused;
        stereo_convolve(stereo, l, r, piece, unused);
        std::uint64_t separate = 0;
        for (std::size_t p = 0; p < 4; ++p) {
            auto mono = Convolver::with_late(h[p], B, 0);
            convolve(mono, p < 2 ? l : r, piece);
            separate += mono.transforms();
        }
        EXPECT_GT(stereo.transforms(), 0u);
        EXPECT_EQ(2 * stereo.transforms(), separate) << piece;
    }
}

TEST(Convolver, OneSampleResponseOfOnePassesTheInputAtOnce) {
    const std::vector<float> h{1.0f};
    std::vector<float> x(3 * B);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : x) v = u(rng);
    Convolver pieces(h, B);
    EXPECT_EQ(pieces.part_count(), 1u);
    EXPECT_EQ(convolve(pieces, x, 1), x);
    Convolver blocks(h, B);
    const auto y = convolve(blocks, x, 0);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6f) << i;
}

TEST(Convolver, LateStageFromTwentyFourBlocksWithStaggeredWindows) {
    const std::vector<float> short_h(24 * B - 1, 0.0f), long_h(24 * B, 0.0f);
    EXPECT_EQ(Convolver::with_late(short_h, B, 0).late(), nullptr);
    EXPECT_EQ(Convolver::with_late(short_h, B, 0).part_count(), 24u);
    const std::size_t windows[4][2] = {{256, 6400}, {768, 6912}, {1280, 7424}, {1792, 7936}};
    for (std::size_t s = 0; s < 8; ++s) {
        auto c = Convolver::with_late(long_h, B, s);
        ASSERT_NE(c.late(), nullptr);
        EXPECT_EQ(c.part_count(), 16u);
        EXPECT_EQ(c.late()->part_count(), 1u);
        EXPECT_EQ(c.late()->window_start(), windows[s % 4][0]) << s;
        EXPECT_EQ(c.late()->window_end(), windows[s % 4][1]) << s;
    }
}

TEST(Convolver, NanIsSoundNotSilence) {
    const auto h = noise_response(100, 5);
    std::vector<float> x(B, 0.0f), y(B, 0.0f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    Convolver pieces(h, B);
    pieces.process_chunk(x, y);
    EXPECT_EQ(y[9], 0.0f);
    EXPECT_TRUE(std::isnan(y[10]));
    EXPECT_TRUE(pieces.busy());
    Convolver blocks(h, B);
    blocks.process(x, y);
    EXPECT_TRUE(std::isnan(y[10]));
    EXPECT_TRUE(blocks.busy());
}

TEST(Convolver, SilenceCostsNoTransform) {
    const auto h = noise_response(30 * B, 9);
    for (std::size_t piece : {0u, 128u}) {
        auto c = Convolver::with_late(h, B, 0);
        const std::vector<float> quiet(40 * B, 0.0f);
        convolve(c, quiet, piece);
        EXPECT_EQ(c.transforms(), 0u) << piece;
        std::vector<float> x(80 * B, 0.0f);
        x[0] = 1.0f;
        convolve(c, x, piece);
        EXPECT_GT(c.transforms(), 0u);
        EXPECT_FALSE(c.busy()) << piece;
        const auto done = c.transforms();
        convolve(c, quiet, piece);
        EXPECT_EQ(c.transforms(), done) << piece;
    }
}

TEST(Convolver, RestCutsTheTailAndStartsFromSilence) {
    const auto h = noise_response(30 * B, 11);
    for (std::size_t piece : {0u, 128u}) {
        auto c = Convolver::with_late(h, B, 2);
        std::vector<float> x(20 * B, 0.0f);
        x[5] = 1.0f;
        convolve(c, x, piece);
        ASSERT_TRUE(c.busy());
        c.rest();
        EXPECT_FALSE(c.busy());
        const std::vector<float> quiet(30 * B, 0.0f);
        for (float v : convolve(c, quiet, piece)) ASSERT_EQ(v, 0.0f);
        // After the cut the convolver answers a new impulse with the response alone.
        std::vector<float> again(40 * B, 0.0f);
        again[0] = 1.0f;
        const auto y = convolve(c, again, piece);
        for (std::size_t i = 0; i < h.size(); ++i) ASSERT_NEAR(y[i], h[i], 1e-6f) << piece << " " << i;
        for (std::size_t i = h.size(); i < y.size(); ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f) << i;
    }
}

}  // namespace
}  // namespace tarnvik_core::stream::conv

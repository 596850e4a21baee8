// NV12 bytes of known colours and blocks, where each lands in the buffer, and
// the AVX2 twin giving the plain conversion's bytes.
#include "tarnvik/video/nv12.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarnvik::video::nv12 {
namespace {

using tarnvik_core::Kernel;

std::vector<Kernel> kernels_here() {
    std::vector<Kernel> kernels{Kernel::plain};
    if (tarnvik_core::best_kernel() == Kernel::avx2) kernels.push_back(Kernel::avx2);
    return kernels;
}

std::vector<std::uint8_t> converted(const draw::Picture& picture, Kernel kernel) {
    std::vector<std::uint8_t> out(bytes_of(picture.width, picture.height), 0xAA);
    convert(picture, out, kernel);
    return out;
}

struct Colour {
    const char* name;
    draw::Rgb rgb;
    std::uint8_t y, cb, cr;
};

class Nv12Colours : public ::testing::TestWithParam<Colour> {};

// A uniform picture 36 pixels wide: two 16-pixel runs of the AVX2 twin and a rest.
TEST_P(Nv12Colours, AUniformPictureGivesItsLumaAndChromaEverywhere) {
    const Colour c = GetParam();
    const draw::Picture picture = draw::Picture::filled(36, 4, c.rgb);
    for (const Kernel kernel : kernels_here()) {
        const std::vector<std::uint8_t> out = converted(picture, kernel);
        for (std::size_t i = 0; i < 36 * 4; ++i) ASSERT_EQ(out[i], c.y) << c.name << ", luma byte " << i;
        for (std::size_t i = 36 * 4; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], c.cb) << c.name << ", chroma byte " << i;
            ASSERT_EQ(out[i + 1], c.cr) << c.name << ", chroma byte " << i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Known, Nv12Colours,
                         ::testing::Values(Colour{"black", {0, 0, 0}, 16, 128, 128},
                                           Colour{"white", {255, 255, 255}, 235, 128, 128},
                                           Colour{"red", {255, 0, 0}, 63, 102, 240},
                                           Colour{"green", {0, 255, 0}, 173, 42, 26},
                                           Colour{"blue", {0, 0, 255}, 32, 240, 118}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four 2 × 2 blocks, repeated across 36 columns: black, white; red, and a mixed
// block of three black pixels and one green, whose chroma sums are negative
// and must round toward minus infinity (106, 103; truncation gives 107, 104).
TEST(Nv12, EachBlockLandsInItsPlaceAndRoundsDown) {
    const draw::Rgb k{0, 0, 0}, w{255, 255, 255}, r{255, 0, 0}, g{0, 255, 0};
    const draw::Rgb tile[4][4] = {{k, k, w, w}, {k, k, w, w}, {r, r, k, k}, {r, r, k, g}};
    const std::uint8_t luma[4][4] = {{16, 16, 235, 235}, {16, 16, 235, 235}, {63, 63, 16, 16}, {63, 63, 16, 173}};
    const std::uint8_t chroma[2][4] = {{128, 128, 128, 128}, {102, 240, 106, 103}};
    constexpr std::uint32_t W = 36;
    draw::Picture picture = draw::Picture::filled(W, 4, {});
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* p = picture.pixels.data() + (y * W + x) * 3;
            p[0] = tile[y][x % 4].r, p[1] = tile[y][x % 4].g, p[2] = tile[y][x % 4].b;
        }
    for (const Kernel kernel : kernels_here()) {
        const std::vector<std::uint8_t> out = converted(picture, kernel);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(out[y * W + x], luma[y][x % 4]) << "luma at " << x << ", " << y << ", kernel " << int(kernel);
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t i = 0; i < W; ++i)
                ASSERT_EQ(out[W * 4 + row * W + i], chroma[row][i % 4])
                    << "chroma row " << row << ", byte " << i << ", kernel " << int(kernel);
    }
}

// Random pictures of a tall frame's width, a width with a rest after the
// 16-pixel runs, and the narrowest: the twins agree byte for byte.
TEST(Nv12, TheTwinsAgreeOnEveryByte) {
    if (tarnvik_core::best_kernel() != Kernel::avx2) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 random(51);
    for (const auto& [w, h] : {std::pair{1080u, 6u}, std::pair{38u, 4u}, std::pair{2u, 2u}}) {
        draw::Picture picture = draw::Picture::filled(w, h, {});
        for (std::uint8_t& b : picture.pixels) b = static_cast<std::uint8_t>(random());
        // The extremes too: every channel at 0 and at 255 somewhere.
        for (std::size_t i = 0; i < std::min<std::size_t>(picture.pixels.size(), 96); ++i)
            picture.pixels[i] = (i / 5) % 2 ? 255 : 0;
        EXPECT_EQ(converted(picture, Kernel::plain), converted(picture, Kernel::avx2)) << w << " × " << h;
    }
}

TEST(Nv12DeathTest, AnOddSizeOrAWrongBufferIsAnInternalError) {
    const draw::Picture odd = draw::Picture::filled(3, 2, {});
    std::vector<std::uint8_t> out(bytes_of(3, 2));
    EXPECT_DEATH(convert(odd, out), "odd size");
    const draw::Picture even = draw::Picture::filled(4, 2, {});
    std::vector<std::uint8_t> short_buffer(bytes_of(4, 2) - 1);
    EXPECT_DEATH(convert(even, short_buffer), "another size");
}

}  // namespace
}  // namespace tarnvik::video::nv12

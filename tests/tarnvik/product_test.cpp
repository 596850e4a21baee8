#include "tarnvik/product.hpp"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tarnvik::product {
namespace {

// Run in a fresh child process: the edition is set once per process, and
// other tests of this program set the organ edition.
TEST(EditionDeathTest, FirstSetWinsAndSynthIsTheDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = &get() == &SYNTH;
            set(ORGAN);
            ok = ok && &get() == &ORGAN;
            set(SYNTH);
            ok = ok && &get() == &ORGAN && get().name == "Bellowyn" && get().osc_port == 9323;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnvik::product

namespace tarnvik::product {
namespace {

// The icons are PNG images of 256 x 256 pixels, 8-bit RGBA (read from the header).
TEST(EditionIcons, AreSquareRgbaPngs) {
    for (const Product* edition : {&ORGAN, &SYNTH}) {
        std::span<const unsigned char> png = edition->icon;
        ASSERT_GT(png.size(), 33u) << edition->name;
        const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(signature, signature + 8, png.begin())) << edition->name;
        auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
        EXPECT_EQ(be32(16), 256);  // width
        EXPECT_EQ(be32(20), 256);  // height
        EXPECT_EQ(png[24], 8);     // bits per channel
        EXPECT_EQ(png[25], 6);     // RGBA
    }
    EXPECT_FALSE(std::equal(ORGAN.icon.begin(), ORGAN.icon.end(), SYNTH.icon.begin(), SYNTH.icon.end()));
}

}  // namespace
}  // namespace tarnvik::product

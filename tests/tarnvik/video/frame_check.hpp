#pragma once
// Pixel checks on painted frames. A test that fails keeps the frame it looked
// at as a PNG file in the test's working folder (beside its log, under ctest:
// build/tests/), named after the test, so the fault can be seen.
#include "tarnvik/video/draw.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace tarnvik::video::text {
inline void PrintTo(const Rgb& c, std::ostream* out) {
    *out << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
}  // namespace tarnvik::video::text

namespace tarnvik::video::testing {

inline draw::Rgb pixel(const draw::Picture& p, std::int64_t x, std::int64_t y) {
    const std::uint8_t* at = p.pixels.data() + (std::size_t(y) * p.width + std::size_t(x)) * 3;
    return {at[0], at[1], at[2]};
}

// A painter that must be made.
inline draw::Painter painter(draw::Look look, song::Song song = {}) {
    auto made = draw::Painter::make(std::move(song), std::move(look));
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(made.value());
}

// Writes `picture` as an RGB PNG; false when it cannot.
inline bool write_png(const std::string& path, const draw::Picture& picture) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        png_write_row(png, picture.pixels.data() + std::size_t(y) * picture.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// Keeps `picture` as <Suite>.<Test>[-what].png when the running test has
// failed by the time this goes out of scope.
class KeepOnFailure {
public:
    KeepOnFailure(const draw::Picture& picture, std::string what = {}) : picture_(picture), what_(std::move(what)) {}
    KeepOnFailure(const KeepOnFailure&) = delete;
    KeepOnFailure& operator=(const KeepOnFailure&) = delete;
    ~KeepOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        if (!what_.empty()) name += "-" + what_;
        for (char& c : name)
            if (c == '/' || c == ' ') c = '_';
        const std::string path = name + ".png";
        if (write_png(path, picture_))
            std::fprintf(stderr, "the failing frame is kept as %s\n", path.c_str());
    }

private:
    const draw::Picture& picture_;
    std::string what_;
};

}  // namespace tarnvik::video::testing

#pragma once
// Pixel checks on painted frames. A test that fails keeps the frame it looked
// at as a PNG file in the test's working folder (beside its log, under ctest:
// build/tests/), named after the test, so the fault can be seen.
#include "tarnvik/video/draw.hpp"

#include "../../../programs/icons/png_file.hpp"

#include <gtest/gtest.h>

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

// Writes `picture` as an RGB PNG through the build-time pictures' writer; false when it cannot.
inline bool write_png(const std::string& path, const draw::Picture& picture) {
    return ::write_png(path.c_str(), static_cast<int>(picture.width), static_cast<int>(picture.height), 3,
                       [&](int x, int y, float* rgb) {
                           const draw::Rgb c = pixel(picture, x, y);
                           rgb[0] = c.r / 255.0f;
                           rgb[1] = c.g / 255.0f;
                           rgb[2] = c.b / 255.0f;
                       });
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

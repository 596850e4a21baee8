// The last saved video as the status line announced it.
#include "tarnvik/video/video_box.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnvik::video::hand {
namespace video_box_test {

namespace fs = std::filesystem;

// The path comes back only while the status line is exactly the stored sentence; a changed digit,
// a trailing space, a dropped final period or an empty line each give nothing.
TEST(SavedVideo, ShownOnlyWhileTheStatusLineIsItsSentence) {
    const std::string sentence = "Saved the video Moon River.mp4 (2:05, made in 31 s).";
    const Saved saved{fs::path("/videos/Moon River.mp4"), sentence};
    EXPECT_EQ(saved.shown(sentence), fs::path("/videos/Moon River.mp4"));
    for (const std::string& other : std::vector<std::string>{"Saved the video Moon River.mp4 (2:05, made in 32 s).", sentence + " ",
                                    sentence.substr(0, sentence.size() - 1), std::string()})
        EXPECT_EQ(saved.shown(other), std::nullopt) << other;
    EXPECT_EQ(Saved{}.shown(""), std::nullopt);  // before any video
    // A saved entry without a path gives nothing, even when its sentence matches.
    EXPECT_EQ((Saved{std::nullopt, sentence}.shown(sentence)), std::nullopt);
}

}  // namespace video_box_test
}  // namespace tarnvik::video::hand

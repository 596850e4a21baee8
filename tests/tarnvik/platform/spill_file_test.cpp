// The spill file: frames kept in order and read back anywhere, changed in
// place, forgotten; no name left in its folder; the first failure's sentence.
#include "tarnvik/platform/spill_file.hpp"

#include <unistd.h>

#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnvik::platform {
namespace {

namespace fs = std::filesystem;

TEST(SpillFile, KeepsFramesInOrderLeavesNoNameAndSaysWhyItFailed) {
    const fs::path folder = fs::temp_directory_path() / fmt::format("spill_file_{}", ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        auto spill = SpillFile::open(folder);
        ASSERT_TRUE(spill) << spill.error();
        const std::vector<float> left{1, 2, 3}, right{-1, -2, -3};
        ASSERT_TRUE(spill->append(left, right));
        ASSERT_TRUE(spill->append(std::vector<float>{4}, std::vector<float>{-4}));
        EXPECT_EQ(spill->frames(), 4u);
        EXPECT_TRUE(fs::is_empty(folder)) << "the file has no name";

        std::vector<float> stereo(4);
        ASSERT_TRUE(spill->read(1, stereo));
        EXPECT_EQ(stereo, (std::vector<float>{2, -2, 3, -3}));
        ASSERT_TRUE(spill->write(2, std::vector<float>{30, -30, 40, -40}));
        ASSERT_TRUE(spill->read(2, stereo));
        EXPECT_EQ(stereo, (std::vector<float>{30, -30, 40, -40}));

        ASSERT_TRUE(spill->clear());
        EXPECT_EQ(spill->frames(), 0u);
        EXPECT_FALSE(spill->read(0, stereo)) << "frames that are not there";
        EXPECT_EQ(spill->error(), "the sound could not be kept on the disk: Input/output error");
        EXPECT_FALSE(spill->append(left, right)) << "every call after a failure fails";
    }
    EXPECT_TRUE(fs::is_empty(folder));
    const auto missing = SpillFile::open(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the sound could not be kept on the disk: No such file or directory");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tarnvik::platform

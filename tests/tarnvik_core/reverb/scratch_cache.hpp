#pragma once
// Points the disk cache at a scratch folder for the length of a test, so that
// tests never read or write the user's own cache.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarnvik_core::testing_support {

class ScratchCache : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* before = std::getenv("QUORZEL_KEPT_DIR")) saved_ = before;
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "rooms-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::setenv("QUORZEL_KEPT_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("QUORZEL_KEPT_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("QUORZEL_KEPT_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::optional<std::string> saved_;
    std::filesystem::path folder_;
};

}  // namespace tarnvik_core::testing_support

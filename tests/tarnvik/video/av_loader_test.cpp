// The video encoders' module that cannot be used: each way it fails is one
// sentence naming the module's path and the reason, never a crash or a call
// through a table of another build.
#include "tarnvik/video/av_loader.hpp"

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scratch_folder.hpp"

namespace tarnvik::video::av {
namespace {

namespace fs = std::filesystem;

std::string av_loader_sentence_start(const fs::path& path) {
    return "the video encoders' module " + path.string() + " could not be loaded: ";
}

// The C library's file: a shared object that is surely there and has no entry.
fs::path av_loader_c_library() {
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<const void*>(&::gnu_get_libc_version), &info), 0);
    return info.dli_fname ? fs::path(info.dli_fname) : fs::path();
}

struct Unloadable {
    const char* name;
    std::function<fs::path(const fs::path& scratch)> module;  // made in the scratch folder
    const char* reason;                                       // the loader's reason, as it ends
};

class VideoEncodersModule : public ::testing::TestWithParam<Unloadable> {};

TEST_P(VideoEncodersModule, ThatCannotBeLoadedIsASentenceWithItsPathAndReason) {
    tarnvik::testing::ScratchFolder scratch{"av-loader-test"};
    const fs::path path = GetParam().module(scratch.path());
    const auto loaded = load_encoders_table(path);
    ASSERT_FALSE(loaded.has_value());
    const std::string& sentence = loaded.error();
    const std::string start = av_loader_sentence_start(path);
    EXPECT_TRUE(sentence.starts_with(start)) << sentence;
    EXPECT_TRUE(sentence.ends_with(GetParam().reason)) << sentence;
    // The loader's own text starts with the path: the sentence names it once.
    EXPECT_EQ(sentence.find(path.string(), start.size()), std::string::npos) << sentence;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, VideoEncodersModule,
    ::testing::Values(
        Unloadable{"missing", [](const fs::path& s) { return s / "lib" / "bellowyn" / "video_encoders.so"; },
                   "cannot open shared object file: No such file or directory"},
        Unloadable{"not_a_shared_object",
                   [](const fs::path& s) {
                       // Longer than an ELF header, so that the loader reads it as one.
                       std::ofstream(s / "video_encoders.so") << std::string(100, 'x') << '\n';
                       return s / "video_encoders.so";
                   },
                   "invalid ELF header"},
        Unloadable{"without_the_entry", [](const fs::path&) { return av_loader_c_library(); },
                   "undefined symbol: tarnvik_video_encoders_table"}),
    [](const ::testing::TestParamInfo<Unloadable>& info) { return std::string(info.param.name); });

// A table from a module of another build is refused before any of its functions is called.
TEST(VideoEncodersTable, OfAnotherVersionOrSizeOrNoneIsRefused) {
    const fs::path path = "/opt/bellowyn/lib/bellowyn/video_encoders.so";
    Table current{};
    current.version = TABLE_VERSION;
    current.size = sizeof(Table);
    Table newer = current;
    newer.version = TABLE_VERSION + 1;
    Table shorter = current;
    shorter.size = sizeof(Table) - sizeof(void*);
    struct TableCase {
        const Table* table;
        std::string reason;  // empty: taken
    };
    for (const TableCase& c : {
             TableCase{&current, ""},
             TableCase{&newer, "its table is version " + std::to_string(TABLE_VERSION + 1) +
                                   ", and this program calls version " + std::to_string(TABLE_VERSION)},
             TableCase{&shorter, "its table is " + std::to_string(sizeof(Table) - sizeof(void*)) +
                                     " bytes long, and this program's is " + std::to_string(sizeof(Table))},
             TableCase{nullptr, "its entry gives no table"},
         }) {
        const auto checked = check_encoders_table(c.table, path);
        if (c.reason.empty()) {
            ASSERT_TRUE(checked.has_value()) << checked.error();
            EXPECT_EQ(*checked, c.table);
        } else {
            ASSERT_FALSE(checked.has_value()) << c.reason;
            EXPECT_EQ(checked.error(), av_loader_sentence_start(path) + c.reason);
        }
    }
}

// The programs' own module lies where the loader looks: beside the programs' folder.
TEST(VideoEncodersTable, ThisProgramsModuleLoads) {
    const auto path = encoders_module_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    const auto table = encoders_table();
    ASSERT_TRUE(table.has_value()) << table.error();
    EXPECT_EQ((*table)->version, TABLE_VERSION);
}

}  // namespace
}  // namespace tarnvik::video::av

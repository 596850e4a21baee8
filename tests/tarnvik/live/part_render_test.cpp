// Part renders as the companion's asks reach them: what an error answer may
// say about the part file it read.
#include "tarnvik/live/part_render.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnvik/presets.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;

class PartRenderTest : public ::testing::Test {
protected:
    fs::path scratch;
    void SetUp() override {
        scratch = fs::temp_directory_path() /
                  fmt::format("part_render_{}_{}", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(scratch / "unreadable.tqevents", fs::perms::owner_all, ignored);
        fs::remove_all(scratch, ignored);
    }
    // A job of one layer of the default program at 8 kHz.
    PartJob job(const fs::path& part, const fs::path& out) const {
        PartJob job;
        job.ask.part = part;
        job.ask.out = out;
        const auto params = program_preset("default");
        EXPECT_TRUE(params) << params.error();
        LayerPreset layer;
        if (params) layer.params = *params;
        job.heard.layers.push_back(layer);
        job.build = build_from_spec();
        job.rate_hz = 8000.0;
        return job;
    }
};

// An answer goes back to whoever asked, so it never carries the text of the
// file it read, and a part that is missing, not readable or not a regular file
// (a link among them: parts are read as themselves) is told in one sentence.
TEST_F(PartRenderTest, ErrorAnswersNeverHoldTheFilesTextNorTellMissingFromUnreadable) {
    const std::string secret = "0.5 hunter2-is-the-password";
    const fs::path secret_file = scratch / "secret.txt";
    std::ofstream(secret_file) << "hunter2 " << secret << "\n";
    const fs::path bad_line = scratch / "bad.tqevents";
    std::ofstream(bad_line) << "# fine\n0 /tq/note_on 60 100\nhunter2 " << secret << "\n";
    const fs::path link = scratch / "link.tqevents";
    fs::create_symlink(secret_file, link);
    const fs::path unreadable = scratch / "unreadable.tqevents";
    std::ofstream(unreadable) << "hunter2 " << secret << "\n";
    fs::permissions(unreadable, fs::perms::none);
    const fs::path fifo = scratch / "fifo.tqevents";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = scratch / "folder.tqevents";
    fs::create_directories(folder);

    const auto one_sentence = [](const fs::path& part) {
        return fmt::format("the part could not be read: cannot read {}: it is missing, not readable or not a regular file",
                           part.string());
    };
    struct Case {
        fs::path part;
        std::string answer;
    };
    const bool root_reads = std::ifstream(unreadable).good();
    const Case cases[] = {
        {bad_line, "the part could not be read: line 3: not SECONDS ADDRESS ARG ..."},
        {link, one_sentence(link)},
        {scratch / "missing.tqevents", one_sentence(scratch / "missing.tqevents")},
        {unreadable, root_reads ? "the part could not be read: line 1: not SECONDS ADDRESS ARG ..." : one_sentence(unreadable)},
        {fifo, one_sentence(fifo)},
        {folder, one_sentence(folder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part.filename().string());
        const PartAnswer answer = render_part(job(c.part, scratch / "out.wav"));
        EXPECT_EQ(answer.kind, "error");
        EXPECT_EQ(answer.text, c.answer);
        EXPECT_EQ(answer.text.find("hunter2"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(scratch / "out.wav"));
}

}  // namespace
}  // namespace tarnvik::live

// The test host's program: listing the module's class and buses, and playing a MIDI file through it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_vst/scratch_home.hpp"

namespace tarnvik_vst {
namespace {

using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// The program's standard output and its exit status.
std::pair<std::string, int> vst3_host_run(const std::string& arguments) {
    const std::string command = std::string(VST3_HOST_PROGRAM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    while (pipe != nullptr && std::fgets(chunk, sizeof(chunk), pipe) != nullptr) out += chunk;
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {out, status};
}

std::string vst3_host_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST(Vst3HostProgram, InfoListsTheClassAndItsBuses) {
    testing::ScratchHome home;
    const auto [out, status] = vst3_host_run("info " + vst3_host_quoted(TARNVIK_VST_MODULE));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "factory: Mirelund\n"
              "class 0: Bellowyn (Audio Module Class)\n"
              "  audio out 0: Output, 2 channels\n"
              "  event in 0: MIDI in, 16 channels\n");
}

// A note with a swell closed and opened again through the plug-in's MIDI
// mapping: the sound starts the latency after the note and dips while the swell is shut.
TEST(Vst3HostProgram, RenderPlaysASongThroughTheMapping) {
    testing::ScratchHome home;
    const std::vector<Event> song{
        {EventKind::NoteOn{69, 100}, 0.1, 0},     {EventKind::Control{11, 0}, 0.6, 0},
        {EventKind::Control{11, 127}, 1.0, 0},    {EventKind::NoteOff{69}, 1.4, 0},
    };
    const std::filesystem::path midi = home.folder.path() / "song.mid";
    const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(song);
    std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::filesystem::path wav = home.folder.path() / "out.wav";
    const auto [out, status] = vst3_host_run("render " + vst3_host_quoted(TARNVIK_VST_MODULE) + " " +
                                             vst3_host_quoted(midi) + " --rate 48000 --block 333 -o " +
                                             vst3_host_quoted(wav));
    ASSERT_EQ(status, 0) << out;
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // The 10 ms level of the left channel around a time.
    const auto level = [&](double at_s) {
        const auto from = static_cast<std::size_t>(at_s * 48000.0);
        double sum = 0.0;
        for (std::size_t i = from; i < from + 480; ++i) sum += double(frames[2 * i]) * frames[2 * i];
        return std::sqrt(sum / 480.0);
    };
    for (float v : frames) ASSERT_TRUE(std::isfinite(v));
    std::size_t onset = 0;
    while (onset < frames.size() / 2 && std::fabs(frames[2 * onset]) < 1e-4f) ++onset;
    EXPECT_GE(onset, 4800u + 480u) << "the note at 0.1 s sounds a lead later";
    EXPECT_LT(onset, 4800u + 720u + 480u);
    const double open = level(0.5), shut = level(0.95), again = level(1.3);
    EXPECT_GT(open, 1e-3);
    EXPECT_LT(20.0 * std::log10(shut / open), -6.0) << "the closed swell";
    EXPECT_GT(again, shut * 2.0) << "the swell opened again";
}

}  // namespace
}  // namespace tarnvik_vst

// The plug-in in an outside host, Debian's Ardour 7.3, headless: its plug-in
// scanner, and Lua sessions on the dummy backend that play the instrument
// live, map a MIDI controller onto it and export a session (the rig:
// ardour_rig.hpp).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "services/ardour_rig.hpp"
#include "support/smf_builder.hpp"

namespace {

using namespace tarnvik::testing::ardour;

TEST_F(ArdourHost, TheScannerFindsTheInstrument) {
    const auto [out, status] = scan();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Found Plugin: Bellowyn"), std::string::npos) << out;
    EXPECT_NE(out.find("category=\"Instrument|Synth\""), std::string::npos) << out;
    EXPECT_NE(out.find("n_outputs=\"2\""), std::string::npos) << out;
    EXPECT_NE(out.find("n_midi_inputs=\"1\""), std::string::npos) << out;
    EXPECT_NE(out.find("uid=\"42656C6C6F77796E4D6972656C756E64\""), std::string::npos) << out;
}

// A line the script printed reaches the check though the host aborts right
// after it, and so do the crash's frames (none of them the plug-in's: the
// script loads no plug-in).
TEST_F(ArdourHost, ALinePrintedBeforeTheHostAbortsReachesTheCheck) {
    const auto [out, status] = session(R"lua(
print("said: 1")
-- The shell's parent is the host.
os.execute("kill -ABRT $PPID")
ARDOUR.LuaAPI.usleep(5000000)
print("said: 2")
)lua");
    const bool aborted = WIFSIGNALED(status) ? WTERMSIG(status) == SIGABRT
                                             : WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT;
    ASSERT_TRUE(aborted) << "status " << status << "\n" << out;
    EXPECT_EQ(ardour_said(out, "said"), 1.0) << out;
    EXPECT_EQ(ardour_crash_of_ours(out), "") << out;
}

// A4 played live: the meter rises above -40 dBFS within half a second and falls after the release.
TEST_F(ArdourHost, ALiveNoteSounds) {
    ASSERT_EQ(scan().second, 0);
    const auto [out, status] = session(ardour_script(R"lua(
print(string.format("before: %.1f", level()))
send(0x90, 69, 100)
local rose = -1
for i = 1, 10 do
  wait(50)
  if rose < 0 and level() > -40 then rose = i * 50 end
end
print(string.format("rose: %d", rose))
print(string.format("held: %.1f", level()))
send(0x80, 69, 0)
wait(2000)
print(string.format("after: %.1f", level()))
)lua"));
    ASSERT_EQ(status, 0) << out;
    const double rose = ardour_said(out, "rose"), held = ardour_said(out, "held"), after = ardour_said(out, "after");
    EXPECT_GT(rose, 0.0) << out;
    EXPECT_LE(rose, 500.0) << out;
    EXPECT_GT(held, -40.0) << out;
    EXPECT_LT(after, held - 12.0) << out;
}

// With a chord held, the expression controller through the plug-in's MIDI
// mapping closes the swell (6 dB down at least) and opens it again.
TEST_F(ArdourHost, TheSwellFollowsTheMappedController) {
    ASSERT_EQ(scan().second, 0);
    const auto [out, status] = session(ardour_script(R"lua(
send(0x90, 60, 100); send(0x90, 64, 100); send(0x90, 67, 100)
wait(800)
print(string.format("open: %.1f", level()))
send(0xB0, 11, 0)
wait(1000)
print(string.format("shut: %.1f", level()))
send(0xB0, 11, 127)
wait(1000)
print(string.format("again: %.1f", level()))
)lua"));
    ASSERT_EQ(status, 0) << out;
    const double open = ardour_said(out, "open"), shut = ardour_said(out, "shut"), again = ardour_said(out, "again");
    EXPECT_GT(open, -40.0) << out;
    EXPECT_LT(shut, open - 6.0) << out;
    EXPECT_GT(again, shut + 6.0) << out;
}

// The notes of the export check: A4 from 0.5 s to 1.5 s at velocity 100, as a
// Lua DSP script of Ardour's that feeds them to the track while the transport
// rolls, and as a MIDI file for vst3-host.
const char* const ARDOUR_NOTE_SCRIPT = R"lua(
ardour {
  ["type"] = "dsp",
  name = "Check Notes",
  category = "Utility",
  license = "MIT",
  author = "the plug-in's checks",
  description = [[A4 from 0.5 s to 1.5 s, velocity 100, while the transport rolls.]]
}
function dsp_ioconfig() return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
function dsp_run(_, _, n_samples)
  if not Session:transport_rolling() then return end
  local start = Session:transport_sample()
  local m = 1
  for t = 1, n_samples do
    local at = start + t - 1
    if at == 24000 then
      midiout[m] = { time = t, data = { 0x90, 69, 100 } }; m = m + 1
    elseif at == 72000 then
      midiout[m] = { time = t, data = { 0x80, 69, 0 } }; m = m + 1
    end
  end
end
)lua";

// 120 beats a minute at 480 ticks a beat: a tick is 1/960 s.
tarnvik_core::testing::Bytes ardour_check_notes() {
    using tarnvik_core::testing::Track;
    return tarnvik_core::testing::smf(0, 480, {Track{}.at(480, {0x90, 69, 100}).at(960, {0x80, 69, 0}).end()});
}

// The left channel of a sound file (any format libsndfile reads).
std::vector<float> ardour_left(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels < 1) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const auto read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left;
    for (sf_count_t i = 0; i < read; ++i) left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    return left;
}

// The first frame louder than -60 dBFS, or the length when there is none.
std::size_t ardour_onset(const std::vector<float>& x) {
    const auto at = std::find_if(x.begin(), x.end(), [](float v) { return std::abs(v) > 1e-3f; });
    return static_cast<std::size_t>(at - x.begin());
}

// The RMS level of frames [from, from + count) in dBFS.
double ardour_level(const std::vector<float>& x, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(std::max(sum / double(count), 1e-30));
}

// The session fed by a note script is exported ("WAV @ session rate", 3 s)
// and compared with vst3-host's render of the same notes. Ardour 7.3 does not
// move the sound of notes made live in the track by the plug-in's latency, so
// both files hold the note 720 frames after it was played. The rotating
// speaker turns from the plug-in's start, and Ardour runs the plug-in for a
// varying time before an export begins: two exports of the same notes differ
// by up to 6 dB in 10 ms windows, so the sound is compared by the note's level
// over its whole second and the release's fall, not window by window.
TEST_F(ArdourHost, AnExportHoldsTheNotesWhereTheyWerePlayed) {
    ASSERT_EQ(scan().second, 0);
    fs::create_directories(home / ".config/ardour7/scripts");
    std::ofstream(home / ".config/ardour7/scripts/check_notes.lua") << ARDOUR_NOTE_SCRIPT;
    fs::create_directories(scratch.path() / "export");
    const auto [out, status] = session(ardour_script(R"lua(
local notes = ARDOUR.LuaAPI.new_luaproc(Session, "Check Notes")
assert(not notes:isnil(), "no note script")
track:add_processor_by_index(notes, 0, nil, true)
local export = Session:simple_export()
export:set_name("export")
export:set_folder(os.getenv("EXPORT_DIR"))
export:set_range(0, 144000)
-- "WAV @ session rate"
assert(export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no export preset")
assert(export:check_outputs(), "no export outputs")
print("export: " .. tostring(export:run_export()))
)lua"));
    // What run_export returned, as the script said it.
    const bool said_written = out.find("export: true\n") != std::string::npos;
    // Ardour 7.3 often ends in its own teardown of an export from a track
    // whose plug-in reports latency: a heap fault in its export channels
    // ("free(): invalid next size", "munmap_chunk(): invalid pointer"), after
    // the file is written. Debian's own plug-ins meet it too (its sampler with
    // a 480-frame limiter after it ended so in 5 of 6 runs here), so an abort
    // or a segmentation fault there is Ardour's when no frame of the crashing
    // thread is in the plug-in's code; the live sessions above must end
    // cleanly. The fault comes on the dummy backend's thread, which may reach
    // it before run_export has returned to the script: then the script says
    // nothing, and the file below tells whether the export was written.
    if (status == 0) {
        ASSERT_TRUE(said_written) << out;
    } else {
        // The shell passes a signal on as 128 + its number, or the signal itself.
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) - 128 : 0;
        EXPECT_TRUE(signal == SIGABRT || signal == SIGSEGV) << "status " << status << "\n" << out;
        EXPECT_EQ(ardour_crash_of_ours(out), "") << out;
        ASSERT_EQ(out.find("export: false"), std::string::npos) << out;
        std::printf(said_written ? "Ardour ended by signal %d after the export\n"
                                 : "Ardour ended by signal %d before the script said how the export went\n",
                    signal);
    }

    const fs::path notes = scratch.path() / "notes.mid";
    const auto bytes = ardour_check_notes();
    std::ofstream(notes, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    const fs::path reference = scratch.path() / "reference.wav";
    const auto [said, rendered] = ardour_run(std::string(VST3_HOST_PROGRAM) + " render " +
                                             ardour_quoted(TARNVIK_VST_BUNDLE) + " " + ardour_quoted(notes) +
                                             " --rate 48000 --block 1024 -o " + ardour_quoted(reference));
    ASSERT_EQ(rendered, 0) << said;

    const auto exported = ardour_left(scratch.path() / "export/export.wav");
    const auto expected = ardour_left(reference);
    ASSERT_EQ(exported.size(), 144000u) << out;
    ASSERT_GT(expected.size(), 120000u) << said;
    EXPECT_TRUE(std::all_of(exported.begin(), exported.end(), [](float v) { return std::isfinite(v); }));
    // The note sounds where it was played plus the latency, as in the
    // reference (where the attack is its own first 100 frames).
    const std::size_t onset = ardour_onset(exported), onset_expected = ardour_onset(expected);
    EXPECT_GE(onset_expected, 24000u + 720u);
    EXPECT_NEAR(double(onset), double(onset_expected), 96.0) << "Ardour's onset " << onset;
    // Its second of sound at the reference's level; 100 to 200 ms after the
    // release (and the latency) the sound has fallen by 15 dB or more.
    const double held = ardour_level(exported, onset, 48000), held_expected = ardour_level(expected, onset_expected, 48000);
    EXPECT_NEAR(held, held_expected, 1.5);
    EXPECT_GT(held, -40.0);
    EXPECT_LT(ardour_level(exported, 72000 + 720 + 4800, 4800), held - 15.0);
    EXPECT_LT(ardour_level(exported, 0, 24000), -60.0);
}

}  // namespace

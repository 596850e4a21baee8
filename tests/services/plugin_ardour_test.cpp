// The plug-in in an outside host, Debian's Ardour 7.3, headless: its plug-in
// scanner, and a Lua session on the dummy backend that plays the instrument
// live and maps a MIDI controller onto it. Each run has a scratch HOME and
// VST3_PATH naming the build's bundle folder, under `timeout`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* ARDOUR_LIB = "/usr/lib/ardour7";

// The output of a command run by the shell, and its exit status.
std::pair<std::string, int> ardour_run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char chunk[4096];
    while (pipe != nullptr && std::fgets(chunk, sizeof(chunk), pipe) != nullptr) out += chunk;
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {out, status};
}

std::string ardour_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class ArdourHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(ARDOUR_LIB) / "ardour-vst3-scanner")) GTEST_FAIL() << "ardour is not installed";
        fs::create_directories(home);
    }
    // Scans the bundle into the scratch HOME's cache, as a Lua session needs it.
    std::pair<std::string, int> scan() {
        return ardour_run("HOME=" + ardour_quoted(home) + " LD_LIBRARY_PATH=" + ARDOUR_LIB + " timeout 60 " +
                          ARDOUR_LIB + "/ardour-vst3-scanner -v -f " + ardour_quoted(TARNVIK_VST_BUNDLE));
    }
    // Runs a Lua session script; its lines and status.
    std::pair<std::string, int> session(const std::string& script) {
        const fs::path file = scratch.path() / "session.lua";
        std::ofstream(file) << script;
        return ardour_run("VST3_PATH=" + ardour_quoted(fs::path(TARNVIK_VST_BUNDLE).parent_path()) +
                          " HOME=" + ardour_quoted(home) + " SESSION_DIR=" + ardour_quoted(scratch.path() / "session") +
                          " timeout 120 ardour7-lua " + ardour_quoted(file));
    }

    tarnvik::testing::ScratchFolder scratch{"ardour"};
    fs::path home = scratch.path() / "home";
};

// The opening of every session script: the dummy backend, a session, a MIDI
// track with the instrument, and `send`, `level` and `wait`.
const char* const ARDOUR_SESSION_START = R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("SESSION_DIR"), "check", 48000), "no session")
local info = ARDOUR.LuaAPI.new_plugin_info("Bellowyn", ARDOUR.PluginType.VST3)
assert(not info:isnil(), "plugin info not found")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1, "organ",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front()
local midi = track:to_track():to_midi_track()
local parser = ARDOUR.RawMidiParser()
local function send(a, b, c)
  parser:reset()
  for _, byte in ipairs({a, b, c}) do
    if parser:process_byte(byte) then
      midi:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end
-- The left audio channel's peak in dBFS (index 0 is the track's MIDI).
local function level() return track:peak_meter():meter_level(1, ARDOUR.MeterType.MeterPeak) end
local function wait(ms) ARDOUR.LuaAPI.usleep(ms * 1000) end
wait(300)
)lua";

// A number the script printed after `name`.
double ardour_said(const std::string& out, const std::string& name) {
    const std::regex line(name + ": (-?[0-9.]+|-inf)");
    std::smatch found;
    if (!std::regex_search(out, found, line)) return std::nan("");
    return found[1] == "-inf" ? -INFINITY : std::stod(found[1]);
}

TEST_F(ArdourHost, TheScannerFindsTheInstrument) {
    const auto [out, status] = scan();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Found Plugin: Bellowyn"), std::string::npos) << out;
    EXPECT_NE(out.find("category=\"Instrument|Synth\""), std::string::npos) << out;
    EXPECT_NE(out.find("n_outputs=\"2\""), std::string::npos) << out;
    EXPECT_NE(out.find("n_midi_inputs=\"1\""), std::string::npos) << out;
    EXPECT_NE(out.find("uid=\"42656C6C6F77796E4D6972656C756E64\""), std::string::npos) << out;
}

// A4 played live: the meter rises above -40 dBFS within half a second and falls after the release.
TEST_F(ArdourHost, ALiveNoteSounds) {
    ASSERT_EQ(scan().second, 0);
    const auto [out, status] = session(std::string(ARDOUR_SESSION_START) + R"lua(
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
)lua");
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
    const auto [out, status] = session(std::string(ARDOUR_SESSION_START) + R"lua(
send(0x90, 60, 100); send(0x90, 64, 100); send(0x90, 67, 100)
wait(800)
print(string.format("open: %.1f", level()))
send(0xB0, 11, 0)
wait(1000)
print(string.format("shut: %.1f", level()))
send(0xB0, 11, 127)
wait(1000)
print(string.format("again: %.1f", level()))
)lua");
    ASSERT_EQ(status, 0) << out;
    const double open = ardour_said(out, "open"), shut = ardour_said(out, "shut"), again = ardour_said(out, "again");
    EXPECT_GT(open, -40.0) << out;
    EXPECT_LT(shut, open - 6.0) << out;
    EXPECT_GT(again, shut + 6.0) << out;
}

}  // namespace

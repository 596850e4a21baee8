#pragma once
// Debian's Ardour 7.3, headless, as an outside host of the plug-in: its plug-in
// scanner, and Lua sessions on the dummy backend. Each run has a scratch HOME
// and VST3_PATH naming the build's bundle folder, under `timeout`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "support/scratch_folder.hpp"

namespace tarnvik::testing::ardour {

namespace fs = std::filesystem;

inline constexpr const char* ARDOUR_LIB = "/usr/lib/ardour7";

// The output of a command run by the shell, and its exit status.
inline std::pair<std::string, int> ardour_run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char chunk[4096];
    while (pipe != nullptr && std::fgets(chunk, sizeof(chunk), pipe) != nullptr) out += chunk;
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {out, status};
}

inline std::string ardour_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The opening of every session script. The host's standard output is a pipe,
// so its C library holds what the script prints in a block-sized buffer, and
// an abort drops that buffer, lines printed before the crash and all (an
// export check lost its result line to a heap fault in the host's teardown).
// Flushed after each `print`, a line is in the pipe before anything after it
// can go wrong.
inline constexpr const char* ARDOUR_LINES_AT_ONCE = R"lua(
do
  local host_print = print
  print = function(...) host_print(...); io.stdout:flush() end
end
)lua";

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
    // Runs a Lua session script; its lines and status. The session lives in
    // `session_dir`, named "check"; Ardour finds its Lua scripts in the
    // configuration folder of the scratch HOME. Each line the script prints
    // leaves the host as it is printed (ARDOUR_LINES_AT_ONCE).
    std::pair<std::string, int> session(const std::string& script) {
        const fs::path file = scratch.path() / "session.lua";
        std::ofstream(file) << ARDOUR_LINES_AT_ONCE << script;
        // A crash names the modules of its frames (ardour_crash_of_ours).
        return ardour_run("LD_PRELOAD=" + ardour_quoted(TARNVIK_CRASH_FRAMES) +
                          " VST3_PATH=" + ardour_quoted(fs::path(TARNVIK_VST_BUNDLE).parent_path()) +
                          " HOME=" + ardour_quoted(home) + " XDG_CONFIG_HOME=" + ardour_quoted(home / ".config") +
                          " SESSION_DIR=" + ardour_quoted(session_dir) +
                          " EXPORT_DIR=" + ardour_quoted(scratch.path() / "export") + " timeout 120 ardour7-lua " +
                          ardour_quoted(file));
    }

    tarnvik::testing::ScratchFolder scratch{"ardour"};
    fs::path home = scratch.path() / "home";
    fs::path session_dir = scratch.path() / "session";
};

// The opening of a session script that makes the session: the dummy backend,
// a session, a MIDI track with the instrument.
inline constexpr const char* ARDOUR_SESSION_START = R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("SESSION_DIR"), "check", 48000), "no session")
local info = ARDOUR.LuaAPI.new_plugin_info("Bellowyn", ARDOUR.PluginType.VST3)
assert(not info:isnil(), "plugin info not found")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1, "organ",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front()
)lua";

// The opening of a session script that reopens the session an earlier script saved.
inline constexpr const char* ARDOUR_SESSION_REOPEN = R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(os.getenv("SESSION_DIR"), "check"), "no session")
local track = Session:route_by_name("organ")
assert(not track:isnil(), "no track")
)lua";

// What every session script has after its opening: `send`, `level` and `wait`.
inline constexpr const char* ARDOUR_SESSION_TOOLS = R"lua(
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

// A session script: the opening that makes the session (or with `reopened`,
// the one that reopens it), the tools, then `body`. Joined out of line: GCC 12
// at -O1 takes the inlined joining of two long constant texts for a write past
// a string's end (-Warray-bounds).
[[gnu::noinline]] inline std::string ardour_script(std::string_view body, bool reopened = false) {
    std::string script(reopened ? ARDOUR_SESSION_REOPEN : ARDOUR_SESSION_START);
    script += ARDOUR_SESSION_TOOLS;
    script += body;
    return script;
}

// A number the script printed after `name`.
inline double ardour_said(const std::string& out, const std::string& name) {
    const std::regex line(name + ": (-?[0-9.]+|-inf)");
    std::smatch found;
    if (!std::regex_search(out, found, line)) return std::nan("");
    return found[1] == "-inf" ? -INFINITY : std::stod(found[1]);
}

// Whether a session that ended by a signal crashed in the plug-in's code:
// empty when the crashing thread's frames, as tests/support/crash_frames
// wrote them, are all in Ardour's and the system's modules; else why not. A
// crash whose frames were not written is not taken for Ardour's either.
inline std::string ardour_crash_of_ours(const std::string& out) {
    const std::string start = "crash frames:\n", end = "crash frames end\n";
    const std::size_t from = out.find(start);
    const std::size_t to = from == std::string::npos ? from : out.find(end, from);
    if (to == std::string::npos) return "the crash's frames were not written";
    const std::string frames = out.substr(from + start.size(), to - from - start.size());
    const std::string ours = fs::path(TARNVIK_VST_BUNDLE).filename().replace_extension(".so").string();
    std::istringstream lines(frames);
    for (std::string module; std::getline(lines, module);) {
        if (fs::path(module).filename() == ours) return "the crash is in the plug-in's code; its frames' modules:\n" + frames;
    }
    return {};
}

}  // namespace tarnvik::testing::ardour

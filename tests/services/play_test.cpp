// bellowyn-cli play on the test services' sound server: the demo song played
// into the null sink "ci_sink", its monitor recorded with parec; the notes'
// onsets found at the file's times in what the player gave the server (its
// tap), and that sound found in the monitor's recording.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "services/arrival.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/tool_run.hpp"
#include "tarnvik_core/midi.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::tool;
constexpr double RATE = 48000.0;

// parec recording the sink's monitor (stereo float at 48 kHz) into a file
// while it lives.
class Parec {
public:
    explicit Parec(const fs::path& file) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words{"parec",         "-d",         "ci_sink.monitor",   "--format=float32le",
                                       "--rate=48000", "--channels=2", "--latency-msec=10", "--raw"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Parec() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Frames at which sound starts after at least 5 ms of near silence.
std::vector<std::size_t> onsets(const std::vector<float>& stereo) {
    constexpr float QUIET = 0.005f;
    constexpr std::size_t QUIET_FRAMES = 240;
    std::vector<std::size_t> out;
    std::size_t quiet_run = QUIET_FRAMES;
    for (std::size_t i = 0; 2 * i + 1 < stereo.size(); ++i) {
        const float v = std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1]));
        if (v > QUIET && quiet_run >= QUIET_FRAMES) out.push_back(i);
        quiet_run = v > QUIET ? 0 : quiet_run + 1;
    }
    return out;
}

std::string frames_text(const std::vector<std::size_t>& frames) {
    std::string out;
    for (std::size_t f : frames) out += " " + std::to_string(f);
    return out;
}

class PlayOnTheSoundServer : public ::testing::Test {};

TEST_F(PlayOnTheSoundServer, DemoSongsOnsetsFallAtTheFilesTimes) {
    if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
    ASSERT_TRUE(fs::exists(tool()));
    const fs::path song = fs::path(TARNVIK_SOURCE_DIR) / "examples" / "demo.mid";
    const fs::path folder = fs::path(::testing::TempDir()) / ("play-services-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    Parec parec(folder / "monitor.raw");
    ASSERT_TRUE(parec.started());
    std::this_thread::sleep_for(300ms);
    // A clicky registration without vibrato, speaker or room: every chord
    // starts sharply after the organist's lift.
    const fs::path tap = folder / "tap.wav";
    ::setenv("TARNVIK_TAP_WAV", tap.c_str(), 1);
    const auto ran = tarnvik::testing::run_line(
        tool().string() + " play '" + song.string() + "' --duration 4 -p 'Funk Stabs' --space Dry", folder);
    ::unsetenv("TARNVIK_TAP_WAV");
    std::this_thread::sleep_for(200ms);
    parec.stop();
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("; output ci_sink"), std::string::npos) << ran.err;
    // The delay in use: the 20 ms asked for, raised to fit the sound server's period when it is longer.
    const std::string delay_at = "at 48000 Hz; delay ";
    const std::size_t delay = ran.err.find(delay_at);
    ASSERT_NE(delay, std::string::npos) << ran.err;
    const std::size_t ms = ran.err.find(" ms\n", delay);
    ASSERT_NE(ms, std::string::npos) << ran.err;
    const double delay_ms = std::stod(ran.err.substr(delay + delay_at.size(), ms - delay - delay_at.size()));
    EXPECT_GE(delay_ms, 20.0) << ran.err;
    EXPECT_LT(delay_ms, 100.0) << ran.err;
    // It ends at the first once-a-second check that finds 4 s played: each
    // check before it (one status line each, to a tenth of a second) found
    // less. On a busy machine a check comes late, or finds the sound server
    // behind the clock, so the seconds played at the end are not bounded by
    // the duration alone.
    const std::size_t done = ran.err.find("\ndone: ");
    ASSERT_NE(done, std::string::npos) << tarnvik::base::printable(ran.err);
    const double played_s = std::strtod(ran.err.c_str() + done + 7, nullptr);
    EXPECT_GE(played_s, 4.0) << tarnvik::base::printable(ran.err);
    const std::regex check_line("\r +([0-9]+\\.[0-9])s  voices");
    std::vector<double> checks;
    for (auto line = std::sregex_iterator(ran.err.begin(), ran.err.begin() + static_cast<std::ptrdiff_t>(done), check_line);
         line != std::sregex_iterator(); ++line)
        checks.push_back(std::stod((*line)[1]));
    ASSERT_FALSE(checks.empty()) << tarnvik::base::printable(ran.err);
    EXPECT_EQ(checks.back(), played_s) << tarnvik::base::printable(ran.err);
    EXPECT_TRUE(std::all_of(checks.begin(), checks.end() - 1, [](double s) { return s <= 4.0; }))
        << "no earlier check found the 4 s played: " << tarnvik::base::printable(ran.err);
    EXPECT_NE(ran.err.find("s played, underruns ", done), std::string::npos) << tarnvik::base::printable(ran.err);

    // What the player gave the server, frame for frame as it played.
    SF_INFO info{};
    SNDFILE* file = sf_open(tap.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << tap;
    ASSERT_EQ(info.channels, 2);
    std::vector<float> stereo(static_cast<std::size_t>(info.frames) * 2);
    stereo.resize(static_cast<std::size_t>(sf_readf_float(file, stereo.data(), info.frames)) * 2);
    sf_close(file);
    ASSERT_GE(stereo.size(), static_cast<std::size_t>(2 * 3.6 * RATE));

    // The server played that sound: the monitor holds its first 3.6 s unchanged
    // but for the silence a busy server plays where it had no sound in time
    // (tests/services/arrival.hpp); its last moments may not have come out
    // before the player closed its stream.
    const std::string raw = tarnvik::testing::slurp(folder / "monitor.raw");
    std::vector<float> monitor(raw.size() / sizeof(float));
    std::memcpy(monitor.data(), raw.data(), monitor.size() * sizeof(float));
    const std::vector<float> head(stereo.begin(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * 3.6 * RATE));
    const auto arrival = tarnvik::testing::judge_arrival(monitor, head, {}, 0, 1e-6f, true);
    EXPECT_EQ(arrival.fault, "") << "the sound server played what the player gave it (" << arrival.gaps << " gaps)";
    EXPECT_GT(arrival.judged, static_cast<std::size_t>(RATE)) << "at least a second of it";

    const std::vector<std::size_t> heard = onsets(stereo);

    // The file's chord times that the 4 s let sound, each after the first.
    const std::string bytes = tarnvik::testing::slurp(song);
    const auto performance = tarnvik_core::midi::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(performance) << performance.error();
    std::set<double> chords;
    for (const auto& e : performance->events) {
        if (e.kind.is<tarnvik_core::midi::EventKind::NoteOn>() && e.at < 3.6) chords.insert(e.at);
    }
    ASSERT_GE(chords.size(), 4u);
    // Each chord sounds at its time after the one before. An underrun of the
    // player (a busy machine) is silence in the tap that adds an onset of its
    // own after it, or holds back a chord that began in it, so across such an
    // onset the next chord is looked for within a gap's length instead.
    ASSERT_FALSE(heard.empty());
    std::size_t anchor = heard[0];
    double anchor_at = *chords.begin();
    for (double at : chords) {
        const double want = static_cast<double>(anchor) + (at - anchor_at) * RATE;
        const auto nearest = std::min_element(heard.begin(), heard.end(), [&](std::size_t a, std::size_t b) {
            return std::fabs(static_cast<double>(a) - want) < std::fabs(static_cast<double>(b) - want);
        });
        const bool gap_between = std::any_of(heard.begin(), heard.end(), [&](std::size_t onset) {
            return onset > anchor && onset < *nearest && std::fabs(static_cast<double>(onset) - want) > 128.0;
        });
        EXPECT_LE(std::fabs(static_cast<double>(*nearest) - want), gap_between ? 1024.0 : 128.0)
            << "chord at " << at << " s; onsets heard at" << frames_text(heard);
        anchor = *nearest;
        anchor_at = at;
    }
    if (!HasFailure()) fs::remove_all(folder);
}

}  // namespace

// The tool's compare command on the sound server's null sink (heard in the
// player's tap file) and the JACK dummy server, run on a pseudo-terminal with
// keys and mouse reports typed into it.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/jack_peer.hpp"
#include "services/on_terminal.hpp"
#include "tarnvik/compare/wav_files.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using tarnvik::testing::OnTerminal;
using tarnvik_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t RATE = 48000;
constexpr std::size_t LENGTH = 8 * RATE;   // no loop within a check
constexpr std::size_t PERIOD = LENGTH + RATE / 2;
constexpr std::size_t WINDOW = 64;
constexpr double RESIDUAL = 1e-4;          // −80 dBFS
constexpr std::string_view RIGHT = "\x1b[C";
constexpr std::string_view LEFT = "\x1b[D";

// White noise with peaks below −12 dBFS, the same in every run.
std::vector<float> noise() {
    std::vector<float> out(LENGTH);
    std::uint32_t state = 12345;
    for (float& s : out) {
        state = state * 1664525u + 1013904223u;
        s = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    return out;
}

std::vector<float> tap_left(const fs::path& tap) {
    SF_INFO info{};
    SNDFILE* file = sf_open(tap.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    std::vector<float> left;
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(info.channels)) left.push_back(samples[i]);
    return left;
}

// What the tap plays from one frame on: version A (gain 1) or B (0.5) at a frame of A, or silence.
struct Heard {
    std::size_t at = 0;   // tap frame
    double gain = 0.0;    // 0: silence
    std::size_t frame = 0;
    std::size_t broke = 0;  // the tap frame where the stretch before left off
    // The frame of A a change landed on: a crossfade's new sound starts at `broke` − 1.
    std::size_t landed() const { return frame - (at - broke + 1); }
};

class CompareOnServices : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/tarnvik-compare-XXXXXX";
        folder = ::mkdtemp(pattern);
        a = noise();
        std::vector<float> b(a);
        for (float& s : b) s *= 0.5f;
        testing::write_float_wav(folder / "piece_1_a.wav", a, a, RATE);
        testing::write_float_wav(folder / "piece_1_b.wav", b, b, RATE);
        tap = folder / "tap.wav";
        ::setenv("TARNVIK_TAP_WAV", tap.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARNVIK_TAP_WAV");
        if (!folder.empty()) fs::remove_all(folder);
    }
    float a_at(std::size_t frame) const { return frame % PERIOD < LENGTH ? a[frame % PERIOD] : 0.0f; }

    // Where in A (at which gain) the tap's frames from `at` are; nothing when they match no place.
    std::optional<Heard> align(const std::vector<float>& left, std::size_t at) const {
        if (at + WINDOW > left.size()) return std::nullopt;
        bool silent = true;
        for (std::size_t i = 0; i < WINDOW; ++i) silent = silent && left[at + i] == 0.0f;
        if (silent) return Heard{at, 0.0, 0};
        for (double gain : {1.0, 0.5}) {
            for (std::size_t j = 0; j + WINDOW <= LENGTH; ++j) {
                std::size_t i = 0;
                while (i < WINDOW && std::abs(left[at + i] - gain * a[j + i]) <= RESIDUAL) ++i;
                if (i == WINDOW) return Heard{at, gain, j};
            }
        }
        return std::nullopt;
    }

    // The tap as a list of stretches: each new one where the sound leaves the
    // one before; after a change the next 480 frames (a crossfade) are skipped.
    std::vector<Heard> stretches(const std::vector<float>& left) const {
        std::vector<Heard> out;
        std::size_t t = 0;
        std::size_t broke = 0;
        while (t < left.size() && left[t] == 0.0f) ++t;
        while (t + WINDOW <= left.size()) {
            auto here = align(left, t);
            if (!here) {
                t += 16;
                continue;
            }
            here->broke = broke;
            out.push_back(*here);
            std::size_t frame = here->frame;
            while (t < left.size()) {
                const float want = here->gain == 0.0 ? 0.0f : static_cast<float>(here->gain * a_at(frame));
                if (std::abs(left[t] - want) > RESIDUAL) break;
                ++t;
                ++frame;
            }
            broke = t;
            if (here->gain != 0.0) t += 480;
        }
        return out;
    }

    fs::path folder;
    fs::path tap;
    std::vector<float> a;
};

TEST_F(CompareOnServices, SwitchesLandOnTheSameSampleTheOriginAndPauseHoldTheirPlace) {
    OnTerminal run({"compare", folder.string(), "--no-match", "--no-midi"});
    ASSERT_TRUE(run.wait_for("switch version", 10s)) << run.output();
    run.pump(500ms);
    run.type(RIGHT);  // to B at the same spot
    run.pump(400ms);
    run.type("o");  // the origin here
    run.pump(500ms);
    run.type(LEFT);  // back to A at the origin
    run.pump(400ms);
    run.type(" ");
    run.pump(400ms);
    run.type(" ");  // on from the paused spot
    run.pump(400ms);
    run.type("q");
    ASSERT_EQ(run.wait(5s), 0) << run.output();

    const auto tapped = tap_left(tap);
    const auto heard = stretches(tapped);
    // A; B from the same frame; B again from the origin (the heard spot, behind what was
    // rendered); A from that origin; silence; A from the paused spot.
    std::size_t k = 0;
    while (k < heard.size() && heard[k].gain != 1.0) ++k;
    ASSERT_GE(heard.size(), k + 6) << heard.size();
    const Heard& first = heard[k];
    const Heard& to_b = heard[k + 1];
    EXPECT_EQ(to_b.gain, 0.5);
    EXPECT_EQ(to_b.frame, first.frame + (to_b.at - first.at));
    const Heard& origin = heard[k + 2];
    EXPECT_EQ(origin.gain, 0.5);
    const std::size_t b_then = to_b.frame + (origin.broke - 1 - to_b.at);
    EXPECT_LT(origin.landed(), b_then);
    EXPECT_GT(origin.landed() + RATE / 2, b_then);
    const Heard& back = heard[k + 3];
    EXPECT_EQ(back.gain, 1.0);
    // Where a change shows in the tap is known to a frame or two (a crossfade's first frames
    // may differ by less than the residual); the sound itself is the same sample on.
    EXPECT_LE(std::max(back.landed(), origin.landed()) - std::min(back.landed(), origin.landed()), 2u);
    const Heard& pause = heard[k + 4];
    EXPECT_EQ(pause.gain, 0.0);
    const Heard& resumed = heard[k + 5];
    EXPECT_EQ(resumed.gain, 1.0);
    const std::size_t paused_at = back.frame + (pause.broke - back.at);
    EXPECT_LE(std::max(resumed.frame, paused_at) - std::min(resumed.frame, paused_at), 2u);
}

TEST_F(CompareOnServices, TheScreenItsChipsTheMouseAndMarks) {
    OnTerminal run({"compare", folder.string(), "--no-match", "--no-midi"});
    ASSERT_TRUE(run.wait_for("switch version", 10s)) << run.output();
    EXPECT_NE(run.output().find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(run.output().find("\x1b[0;1;30;42m 1 a "), std::string::npos);
    EXPECT_NE(run.output().find("\x1b[0;37;48;2;50;54;66m 2 1 b "), std::string::npos);
    EXPECT_NE(run.output().find("no origin: switching keeps the position"), std::string::npos);
    EXPECT_EQ(run.output().find(" 0            MIDI out"), std::string::npos);
    // The second chip, at columns 8 to 14 of row 2 (counted from 0), clicked.
    run.type("\x1b[<0;10;3M\x1b[<0;10;3m");
    ASSERT_TRUE(run.wait_for("\x1b[0;1;30;42m 2 1 b ", 3s)) << run.output();
    run.type(" ");
    ASSERT_TRUE(run.wait_for("   paused", 3s));
    // A press on the timeline (row 5, from column 2) while paused plays from there and sets the origin.
    run.type("\x1b[<0;41;6M\x1b[<32;42;6M\x1b[<0;42;6m");
    ASSERT_TRUE(run.wait_for("origin at 0:04", 3s)) << run.output();
    run.type("m");
    ASSERT_TRUE(run.wait_for("\x1b[0;32m marked: piece  at 0:04", 3s)) << run.output();
    run.type("c");
    ASSERT_TRUE(run.wait_for("no origin", 3s));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(5s), 128 + SIGTERM) << run.output();
    EXPECT_TRUE(run.terminal_ordinary());
    EXPECT_NE(run.output().rfind("\x1b[?1049l"), std::string::npos);
    std::ifstream marks(folder / "compare_marks.txt");
    std::string line;
    std::getline(marks, line);
    EXPECT_TRUE(line.starts_with("piece  at 0:04")) << line;
    EXPECT_TRUE(line.ends_with("(heard: 1 b)")) << line;
}

TEST_F(CompareOnServices, TheOriginOptionSetsTheOriginAndTheStartOrEndsWithItsSentence) {
    {
        OnTerminal run({"compare", folder.string(), "--no-midi", "--origin", "0:03.5"});
        ASSERT_TRUE(run.wait_for("origin at 0:03.5: switching jumps back there", 10s)) << run.output();
        ASSERT_TRUE(run.wait_for("  0:03.", 3s)) << run.output();  // playing from there
        run.type("q");
        EXPECT_EQ(run.wait(5s), 0);
    }
    OnTerminal run({"compare", folder.string(), "--origin", "x"});
    EXPECT_EQ(run.wait(10s), 2);
    EXPECT_NE(run.output().find("error: --origin: cannot read 'x' as a time"), std::string::npos) << run.output();
}

class CompareOnJack : public CompareOnServices {
protected:
    void SetUp() override {
        CompareOnServices::SetUp();
        if (IsSkipped()) return;
        peer.emplace("midi", "Peer_Synth");
        // Notes struck every 0.25 s, so that one comes soon after any spot.
        std::vector<tarnvik_core::midi::Event> events;
        for (int i = 0; i < 32; ++i) {
            events.push_back({EventKind::NoteOn{60, 100}, i * 0.25, 0});
            events.push_back({EventKind::NoteOff{60}, i * 0.25 + 0.2, 0});
        }
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::size_t got() { return peer->lines("got").size(); }
    // Whether a note-on arrives after the first `from` lines within `within`.
    bool strikes_after(OnTerminal& run, std::size_t from, std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            const auto lines = peer->lines("got");
            for (std::size_t i = from; i < lines.size(); ++i) {
                if ((lines[i].bytes[0] & 0xF0) == 0x90 && lines[i].bytes[2] > 0) return true;
            }
            run.pump(10ms);
        }
        return false;
    }
    std::string got_text() {
        std::string text;
        for (const auto& line : peer->lines("got")) {
            text += std::to_string(line.frame) + ":";
            for (auto b : line.bytes) text += " " + std::to_string(b);
            text += "\n";
        }
        return text;
    }
    std::optional<JackPeer> peer;
};

TEST_F(CompareOnJack, TheMidiVersionPlaysTheSongAndFallsSilentOnAudioPauseAndQuit) {
    OnTerminal run({"compare", folder.string(), "--midi-out", "PEER_synth"});
    ASSERT_TRUE(run.wait_for(" 0            MIDI out", 10s)) << run.output();
    EXPECT_NE(run.output().find(" 3 MIDI out "), std::string::npos);
    run.pump(300ms);
    EXPECT_EQ(got(), 0u);
    run.type("0");
    ASSERT_TRUE(run.wait_for("sent to Peer_Synth:in", 3s)) << run.output();
    // A strike within 60 ms of settling plus a step of 0.25 s.
    ASSERT_TRUE(strikes_after(run, 0, 600ms)) << got_text();
    run.type(RIGHT);  // back to an audio version: note-offs at once, then nothing
    run.pump(300ms);
    const std::size_t after_right = got();
    run.pump(400ms);
    EXPECT_EQ(got(), after_right) << got_text();
    run.type("0");
    ASSERT_TRUE(strikes_after(run, after_right, 600ms)) << got_text();
    run.type(" ");  // pause: silence
    run.pump(300ms);
    const std::size_t after_pause = got();
    run.pump(400ms);
    EXPECT_EQ(got(), after_pause) << got_text();
    run.type("q");
    EXPECT_EQ(run.wait(5s), 0) << run.output();
    EXPECT_TRUE(run.terminal_ordinary());
    // Joined mid-song, paused and switched away from: each note-off ends a note the port heard begin, once.
    std::map<std::pair<int, int>, int> sounding;
    for (const auto& line : peer->lines("got")) {
        const int kind = line.bytes[0] & 0xF0;
        const std::pair<int, int> key{line.bytes[0] & 0x0F, line.bytes[1]};
        if (kind == 0x90 && line.bytes[2] > 0) ++sounding[key];
        if (kind == 0x80 || (kind == 0x90 && line.bytes[2] == 0)) {
            EXPECT_GT(sounding[key]--, 0) << got_text();
        }
    }
}

TEST_F(CompareOnJack, NoPortIsOpenedWithNoMidiOrWithNoMatchingPort) {
    {
        OnTerminal run({"compare", folder.string(), "--midi-out", "nobody here"});
        ASSERT_TRUE(run.wait_for("no MIDI out: there is no MIDI output port matching 'nobody here' (", 10s)) << run.output();
        EXPECT_EQ(run.output().find(" 0            MIDI out"), std::string::npos);
        run.type("q");
        EXPECT_EQ(run.wait(5s), 0);
    }
    {
        OnTerminal run({"compare", folder.string(), "--midi-out", "peer_synth", "--no-midi"});
        ASSERT_TRUE(run.wait_for("switch version", 10s)) << run.output();
        EXPECT_EQ(run.output().find("MIDI out"), std::string::npos);
        run.type("0q");
        EXPECT_EQ(run.wait(5s), 0);
    }
    EXPECT_EQ(got(), 0u);
}

}  // namespace
}  // namespace tarnvik

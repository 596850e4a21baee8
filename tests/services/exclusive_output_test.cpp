// Exclusive output for real, on a JACK server instead of a sound card: a
// scratch HOME's .asoundrc makes a PCM that is `plug:` over a `type jack`
// PCM whose ports go to our JACK peer, which records what arrives. The
// device reservation is asked on the session bus, where a helper of the test
// holds the card's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

#include "services/arrival.hpp"
#include "services/exclusive_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik/audio_out/tap.hpp"
#include "tarnvik/cli/tool_run.hpp"
#include "tarnvik/platform/dbus.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "tarnvik/platform/alsa_exclusive.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/output_rig.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

extern char** environ;

namespace tarnvik::exclusive {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using player::testing::eventually;
using player::testing::make_output;
using tarnvik::testing::tone_and_clicks;
constexpr std::uint32_t RATE = 48000;

// What the peer recorded.
struct Recorded {
    std::vector<float> samples;
    std::uint64_t breaks = 0;  // the server's cycles that did not follow on (its own xruns)
    std::vector<std::uint64_t> breaks_at;  // the recorded frames where those and the xruns it reported fell
};

// The JACK peer with its two input ports, recording into a file of its own.
class Peer {
public:
    Peer(const std::string& client, const fs::path& folder)
        : wav_(folder / (client + ".wav")), child_((fs::remove(wav_.string() + ".ready"),
                                                    std::vector<std::string>{TARNVIK_JACK_PEER, "audio", client, "20",
                                                                             wav_.string()})) {
        EXPECT_TRUE(eventually([&] { return fs::exists(wav_.string() + ".ready"); })) << "the JACK peer did not start";
    }
    Recorded finish() {
        child_.stop();
        Recorded r;
        SF_INFO info{};
        SNDFILE* f = sf_open(wav_.c_str(), SFM_READ, &info);
        if (f == nullptr) return r;
        r.samples.resize(static_cast<std::size_t>(info.frames) * 2);
        sf_readf_float(f, r.samples.data(), info.frames);
        sf_close(f);
        std::ifstream text(wav_.string() + ".txt");
        std::string line;
        while (std::getline(text, line)) {
            std::istringstream words(line);
            std::string key;
            std::uint64_t value = 0;
            if (!(words >> key >> value)) continue;
            if (key == "breaks") r.breaks = value;
            if (key == "break") r.breaks_at.push_back(value);
        }
        return r;
    }

private:
    fs::path wav_;
    Child child_;
};

class ExclusiveServices : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr || std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
            GTEST_SKIP() << "needs scripts/services";
        }
        folder_ = fs::temp_directory_path() / ("tarnvik-exclusive-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        client_ = "tarnvik_peer_" + std::to_string(::getpid());
        // The library reads the PCM definitions from HOME's .asoundrc at its first use.
        std::ofstream(folder_ / ".asoundrc") << "pcm.tarnvik_jack { type jack playback_ports { 0 " << client_
                                             << ":in_1 1 " << client_ << ":in_2 } }\n"
                                             << "pcm.tarnvik_excl { type plug slave.pcm \"tarnvik_jack\" }\n";
        setenv("HOME", folder_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    void TearDown() override {
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    fs::path folder_;
    std::string client_;
};

std::size_t first_click(const std::vector<float>& s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] > 0.5f) return i;
    }
    return s.size();
}

// The largest difference between `expected` and what `got` holds from its
// first click on (the whole of `expected` must be there).
float largest_difference(const std::vector<float>& expected, const std::vector<float>& got) {
    const std::size_t at = first_click(got);
    if (at + expected.size() > got.size()) return INFINITY;
    float worst = 0.0f;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(expected[i] - got[at + i]));
    return worst;
}

struct Playing {
    std::optional<Exclusive> out;
    Ready ready;
};

Playing play(const Target& target, player::PullData pull) {
    std::promise<Ready> promise;
    auto message = promise.get_future();
    Playing p{start(alsa_device(target), std::move(pull), RATE, std::move(promise)), {}};
    p.ready = message.get();
    return p;
}

// A run in which the JACK server itself broke its cycles (its own xruns on a
// busy machine) may lose a period between the ALSA plugin and the peer, which
// says nothing of our output: such a run is played again, up to five times.
constexpr int MOST_TRIES = 5;
// Frames left unjudged either side of a place where the server broke its
// cycles: three of its periods, as far as a reported xrun may stand off.
constexpr std::size_t BREAK_MARGIN = 3 * 128;

TEST_F(ExclusiveServices, PlaysAtRealTimePaceWhatTheTapGot) {
    const std::vector<float> signal = tone_and_clicks(RATE);  // one second
    for (int tries = 1;; ++tries) {
        player::RenderLink out = make_output(signal.size() + 2);
        ASSERT_TRUE(out.ring->write(signal));
        auto tap_ring = std::make_shared<player::SampleRing>(player::tap_ring_samples(RATE));
        const fs::path tap_path = folder_ / "tap.wav";
        Peer peer(client_, folder_);
        std::chrono::steady_clock::duration took{};
        {
            auto tap_file = audio_out::TapFile::create(tap_path, RATE);
            ASSERT_TRUE(tap_file) << tap_file.error();
            audio_out::TapWriter tap(std::move(*tap_file), tap_ring);
            const auto began = std::chrono::steady_clock::now();
            Playing p = play(Target{"tarnvik_excl", -1}, player::PullData(out, tap_ring, RATE));
            ASSERT_TRUE(p.ready) << p.ready.error();
            EXPECT_EQ(*p.ready, "tarnvik_excl (exclusive: 3 ms at a time, 32-bit float)");
            ASSERT_TRUE(eventually([&] { return out.clock->played.load() >= signal.size() / 2; }));
            took = std::chrono::steady_clock::now() - began;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_GT(took, 900ms) << "one second of sound takes a second to play";
        EXPECT_LT(took, 10s) << "and does not hang";
        const Recorded got = peer.finish();
        // The card's sound is judged between the places where the server broke
        // its cycles (tests/services/arrival.hpp): there it may have lost
        // frames, which says nothing of our output. Between them every frame
        // arrives once and in order; an underrun of ours may only put silence
        // between them.
        const auto card = tarnvik::testing::judge_arrival(got.samples, signal, got.breaks_at, BREAK_MARGIN, 1e-6f, false);
        ASSERT_EQ(card.fault, "") << "the server broke " << got.breaks << " cycles";

        SF_INFO info{};
        SNDFILE* f = sf_open(tap_path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> tapped(static_cast<std::size_t>(info.frames) * 2);
        sf_readf_float(f, tapped.data(), info.frames);
        sf_close(f);
        ASSERT_GE(tapped.size(), signal.size());
        tapped.resize(signal.size());
        EXPECT_EQ(tarnvik::testing::judge_arrival(got.samples, tapped, got.breaks_at, BREAK_MARGIN, 1e-6f, false).fault, "")
            << "the card got what the tap got";
        // A play in which the server broke every stretch short of a tenth of a
        // second (a click to the next) says little: it is played again.
        if (card.longest < RATE / 10 && tries < MOST_TRIES) continue;
        EXPECT_GE(card.longest, RATE / 10) << "the server broke every stretch in each of " << MOST_TRIES << " plays";
        break;
    }
}

TEST_F(ExclusiveServices, EachIntegerFormatArrivesWithinItsQuantisation) {
    struct Case {
        FormatIndex format;
        float tolerance;
    };
    const std::vector<float> signal = tone_and_clicks(RATE / 4);
    for (const Case c : {Case{INT32, 1e-6f}, Case{INT24_IN_32, 1.5f / 8388608.0f}, Case{INT24_PACKED, 1.5f / 8388608.0f},
                         Case{INT16_DITHERED, 2.0f / 32768.0f}}) {
        for (int tries = 1;; ++tries) {
            player::RenderLink out = make_output(signal.size() + 2);
            ASSERT_TRUE(out.ring->write(signal));
            Peer peer(client_, folder_);
            {
                Playing p = play(Target{"tarnvik_excl", -1, static_cast<std::uint8_t>(1u << c.format)},
                                 player::PullData(out, nullptr, RATE));
                ASSERT_TRUE(p.ready) << p.ready.error();
                EXPECT_TRUE(p.ready->ends_with(std::string(FORMATS[c.format].name) + ")")) << *p.ready;
                ASSERT_TRUE(eventually([&] { return out.clock->played.load() >= signal.size() / 2; }));
                std::this_thread::sleep_for(100ms);
            }
            const Recorded got = peer.finish();
            const float difference = largest_difference(signal, got.samples);
            if (got.breaks > 0 && tries < MOST_TRIES && difference >= c.tolerance) continue;
            EXPECT_LT(difference, c.tolerance) << FORMATS[c.format].name << "; the server broke " << got.breaks << " cycles";
            break;
        }
    }
}

std::string owner_of(const std::string& name) {
    auto bus = platform::dbus::open(platform::dbus::Bus::Session);
    if (!bus) return {};
    auto reply = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                            {name}});
    if (!reply) return {};
    return reply->read<std::string>().value_or("");
}

TEST_F(ExclusiveServices, TheCardIsTakenOnlyWhenItsHolderLetsGoAndHandedBackAfter) {
    player::RenderLink out = make_output();
    Peer peer(client_, folder_);
    {
        ReservationHolder holder(false);
        Playing p = play(Target{"tarnvik_excl", 0}, player::PullData(out, nullptr, RATE));
        ASSERT_FALSE(p.ready) << *p.ready;
        EXPECT_EQ(p.ready.error(), "tarnvik_excl: in use by another program in exclusive mode");
        EXPECT_EQ(owner_of(ReservationHolder::NAME), holder.unique_name());
    }
    ReservationHolder holder(true);
    {
        Playing p = play(Target{"tarnvik_excl", 0}, player::PullData(out, nullptr, RATE));
        ASSERT_TRUE(p.ready) << p.ready.error();
        const std::string ours = owner_of(ReservationHolder::NAME);
        EXPECT_FALSE(ours.empty());
        EXPECT_NE(ours, holder.unique_name()) << "the player holds the card while it plays";
    }
    EXPECT_TRUE(eventually([&] { return owner_of(ReservationHolder::NAME) == holder.unique_name(); }))
        << "the holder has the card back after the player stopped";
}

TEST_F(ExclusiveServices, ASoundServerThatGoesAndComesBackIsFollowed) {
    // A JACK server of this test's own, which it stops and starts again by process id.
    const std::string server = "tarnvik_restart_" + std::to_string(::getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const std::vector<std::string> jackd{"jackd", "--no-mlock", "-n", server, "-d", "dummy", "-r", "48000", "-p", "128"};
    auto jack = std::make_unique<Child>(jackd);
    ASSERT_EQ(platform::run_and_wait({"jack_wait", "-w", "-t", "10"}), 0);

    const std::vector<float> signal = tone_and_clicks(10 * RATE);
    player::RenderLink out = make_output(signal.size() + 2);
    ASSERT_TRUE(out.ring->write(signal));
    auto peer = std::make_unique<Peer>(client_, folder_);
    Playing p = play(Target{"tarnvik_excl", -1}, player::PullData(out, nullptr, RATE));
    ASSERT_TRUE(p.ready) << p.ready.error();
    ASSERT_TRUE(eventually([&] { return out.clock->played.load() > RATE / 2; }));


    // What the process writes on standard error from here on goes to a file of the test's.
    const fs::path err_path = folder_ / "stderr.txt";
    std::fflush(stderr);
    const int saved_err = ::dup(STDERR_FILENO);
    const int err_file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(err_file, 0);
    ::dup2(err_file, STDERR_FILENO);
    ::close(err_file);
    const auto restore_err = [&] {  // once
        std::fflush(stderr);
        ::dup2(saved_err, STDERR_FILENO);
        ::close(saved_err);
    };

    jack.reset();  // the server goes: the stream is lost, the ring drained at real-time pace
    const Recorded before = peer->finish();
    EXPECT_GT(first_click(before.samples), 0u);
    const auto played_at_loss = out.clock->played.load();
    std::this_thread::sleep_for(1500ms);  // up to 500 ms to find the device gone, then a second of drain
    EXPECT_GT(out.clock->played.load(), played_at_loss + 9 * RATE / 10) << "the drain keeps time without the server";

    restore_err();  // before the new server and peer start, which would write there too
    // The loss in one line of ours; none of the JACK library's own, from the stream lost or the tries to open
    // again. (The ALSA plugin's own warning that this test program's long name was cut may come at each try.)
    const std::string said = tarnvik::testing::slurp(err_path);
    EXPECT_TRUE(said.starts_with(
        "the exclusive output lost tarnvik_excl; the player keeps time and plays there again once it is back\n"))
        << said;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < said.size(); at = said.find('\n', at) + 1, ++lines) {
        if (at == 0) continue;
        EXPECT_TRUE(said.compare(at, 19, "snd_pcm_jack_open: ") == 0) << "a line not of ours: " << said.substr(at);
    }
    EXPECT_GE(lines, 1u);

    jack = std::make_unique<Child>(jackd);
    ASSERT_EQ(platform::run_and_wait({"jack_wait", "-w", "-t", "10"}), 0);
    peer = std::make_unique<Peer>(client_, folder_);
    std::this_thread::sleep_for(1500ms);  // a reopen comes every half second
    const Recorded after = peer->finish();
    float loudest = 0.0f;
    for (const float v : after.samples) loudest = std::max(loudest, std::abs(v));
    EXPECT_GT(loudest, 0.2f) << "the sound returned with the server";
    p.out.reset();
    jack.reset();
}

}  // namespace
}  // namespace tarnvik::exclusive

namespace tarnvik::exclusive {
namespace {

// The soak, run by hand (see bench/exclusive.cpp): TARNVIK_SOAK_S seconds of
// a tone at 128-frame periods, fed as the render thread would; no dropout.
TEST_F(ExclusiveServices, ExclusiveSoak) {
    const char* seconds_text = std::getenv("TARNVIK_SOAK_S");
    if (seconds_text == nullptr) GTEST_SKIP() << "the soak runs only when TARNVIK_SOAK_S is set";
    const double seconds = std::atof(seconds_text);
    const std::vector<float> period = tone_and_clicks(4800);  // 100 ms, repeated
    player::RenderLink out = make_output(2 * 4800 * 4);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::size_t at = 0;
        while (!stop) {
            while (out.ring->space() >= 256) {
                ASSERT_TRUE(out.ring->write(std::span<const float>(period).subspan(at, 256)));
                at = (at + 256) % period.size();
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    Peer peer(client_, folder_);
    {
        Playing p = play(Target{"tarnvik_excl", -1}, player::PullData(out, nullptr, RATE));
        ASSERT_TRUE(p.ready) << p.ready.error();
        std::this_thread::sleep_for(500ms);
        out.stats->started = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // The pull notes the frame of each short ring; the rest are the device's (late wakes, underruns).
        std::size_t short_ring = 0;
        {
            std::lock_guard hold(out.stats->dropout_lock);
            short_ring = out.stats->dropout_frames.size();
        }
        std::printf("soak: %s, %.0f s, %llu dropouts (%zu of them a short ring)\n", p.ready->c_str(), seconds,
                    static_cast<unsigned long long>(out.stats->dropouts.load()), short_ring);
    }
    stop = true;
    feeder.join();
    std::printf("soak: the server's cycles that did not follow on: %llu\n",
                static_cast<unsigned long long>(peer.finish().breaks));
    EXPECT_EQ(out.stats->dropouts.load(), 0u);
}

}  // namespace
}  // namespace tarnvik::exclusive

namespace tarnvik::exclusive {
namespace {

// The tool's play command asks for the card behind the default output: here
// there is no card, and the reservation of card 0 is refused or granted by
// the holder; either way the command plays on through the shared output.
TEST_F(ExclusiveServices, PlayFallsBackToTheSharedOutputWhenTheCardCannotBeHad) {
    struct Case {
        bool holder_answer;
        std::string why;
    };
    const fs::path song = fs::path(TARNVIK_SOURCE_DIR) / "examples" / "demo.mid";
    for (const Case& c : {Case{false, "hw:0,0: in use by another program in exclusive mode"},
                          Case{true, "hw:0,0: exclusive mode failed (No such file or directory (-2))"}}) {
        ReservationHolder holder(c.holder_answer);
        const auto ran =
            testing::run_line(testing::tool().string() + " play '" + song.string() + "' --duration 1 --exclusive", folder_);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_NE(ran.err.find(c.why + "; playing through the system's mixer instead\n"), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("engine ready"), std::string::npos) << ran.err;
    }
}

}  // namespace
}  // namespace tarnvik::exclusive

namespace tarnvik::exclusive {
namespace {

// The player in exclusive mode on the tests' PCM: the rate asked of the card
// (the JACK server runs at 48 kHz), then the card played at 128-frame periods.
TEST_F(ExclusiveServices, ThePlayerStartsOnTheCardAtTheRateItProbed) {
    set_target_for_tests(Target{"tarnvik_excl", -1});
    const auto rate = player::output_rate(player::OutputMode::Exclusive, 0);
    ASSERT_TRUE(rate) << rate.error();
    EXPECT_EQ(*rate, 48000.0);
    Peer peer(client_, folder_);
    auto [engine, state] = tarnvik_core::stream::testing::fake(0.0f);
    state->record = false;
    auto started = player::Player::start(std::move(engine), 0.0, player::OutputMode::Exclusive, 0);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)->device, "tarnvik_excl (exclusive: 3 ms at a time, 32-bit float)");
    EXPECT_EQ((*started)->period, 128u);
}

}  // namespace
}  // namespace tarnvik::exclusive

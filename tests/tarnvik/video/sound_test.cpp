// The video's sound through engines whose output and events a test can see:
// its exact length, the fade's last frame, the same samples on every call,
// the touch curve on the file's notes, a cancel at any block, the factory's
// one call and messages, the progress it reports, and the 16-bit dither.
#include "tarnvik/video/sound.hpp"

#include "support/smf_builder.hpp"
#include "support/test_engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::video::make {
namespace sound_test {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::Engine;
using tarnvik_core::testing::Bytes;
using tarnvik_core::testing::smf;
using tarnvik_core::testing::Track;

// 480 ticks a quarter at the files' default 120 beats a minute: 960 ticks a second.
constexpr std::uint32_t TICKS_S = 960;

// A format 0 file of channel messages, each at an absolute time in seconds.
struct At {
    double s;
    std::uint8_t status, data1, data2;
};
Bytes song_of(const std::vector<At>& messages) {
    Track track;
    std::uint32_t now = 0;
    for (const At& m : messages) {
        const auto tick = static_cast<std::uint32_t>(std::lround(m.s * TICKS_S));
        track.at(tick - now, {m.status, m.data1, m.data2});
        now = tick;
    }
    return smf(0, 480, {track.end()});
}

// What the engines saw, kept by the test while the sound owns the engine.
struct Seen {
    std::vector<std::string> events;       // "on 60 100", "off 60"
    std::vector<std::uint32_t> permilles;  // the watch's permille at each block
    std::size_t blocks = 0;
};

// A steady 440 Hz tone at a quarter of full scale from the first note-on on,
// never idle; notes what it is given and the progress at each block, and
// sets the cancel flag while rendering block `cancel_at` (1 = the first).
class ToneEngine final : public Engine {
public:
    ToneEngine(Seen& seen, Watch& watch, std::size_t cancel_at, bool idle_after_notes = false)
        : seen_(seen), watch_(watch), cancel_at_(cancel_at), idle_when_quiet_(idle_after_notes) {}

    void event(std::size_t, EventKind kind) override {
        if (const auto* on = kind.get_if<EventKind::NoteOn>()) {
            seen_.events.push_back("on " + std::to_string(on->key) + " " + std::to_string(on->velocity));
            sounding_ = true;
        } else if (const auto* off = kind.get_if<EventKind::NoteOff>()) {
            seen_.events.push_back("off " + std::to_string(off->key));
        }
    }
    void process(std::span<float> left, std::span<float> right) override {
        seen_.permilles.push_back(watch_.permille.load());
        if (++seen_.blocks == cancel_at_) watch_.cancel = true;
        for (std::size_t i = 0; i < 1024; ++i, ++phase_) {
            const double s = sounding_ ? 0.25 * std::sin(2.0 * std::numbers::pi * 440.0 * double(phase_) / 48000.0) : 0.0;
            left[i] = right[i] = static_cast<float>(s);
        }
    }
    bool idle() const override { return idle_when_quiet_; }

private:
    Seen& seen_;
    Watch& watch_;
    std::size_t cancel_at_;
    bool idle_when_quiet_;
    bool sounding_ = false;
    std::uint64_t phase_ = 0;
};

constexpr std::size_t NEVER = 0;

// A factory that notes its calls and the rate it was given.
struct Calls {
    int count = 0;
    double rate = 0.0;
};
EngineFactory factory(Calls& calls, std::function<std::unique_ptr<Engine>()> make_engine) {
    return [&calls, make_engine = std::move(make_engine)](double rate)
               -> std::expected<std::unique_ptr<Engine>, std::string> {
        ++calls.count;
        calls.rate = rate;
        return make_engine();
    };
}
EngineFactory clicks(Calls& calls) {
    return factory(calls, [] { return std::make_unique<tarnvik::testing::ClickEngine>(); });
}

Sound made(std::expected<Sound, std::string> got) {
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(Sound{});
}

std::vector<float> channel(const Sound& of, std::size_t which) {
    std::vector<float> out;
    for (std::size_t i = which; i < of.samples.size(); i += 2) out.push_back(float(of.samples[i]) / 32768.0f);
    return out;
}

TEST(VideoSound, LastsExactlyTheVideosFramesPaddedOrCut) {
    struct Case {
        const char* what;
        Bytes song;
        double seconds;
        std::uint64_t frames;
        bool idle;  // the engine falls silent past the last event
    };
    const Bytes early = song_of({{0.25, 0x90, 60, 100}, {0.5, 0x80, 60, 0}});
    const Bytes late = song_of({{0.1, 0x90, 60, 100}, {3.0, 0x80, 60, 0}});
    const std::vector<Case> cases{
        {"falls silent early: padded", early, 2.0, 96000, true},
        {"rings past the end: cut", late, 1.0, 48000, false},
        {"half a frame rounds away from zero", early, 1.01171875, 48563, true},  // 48562.5
        {"less than half a frame rounds down", early, 1.0117, 48562, true},      // 48561.6
        {"no time at all", early, 0.0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        Watch watch;
        Calls calls;
        const Sound out = made(sound(
            factory(calls, [&] { return std::make_unique<ToneEngine>(seen, watch, NEVER, c.idle); }), c.song,
            std::nullopt, c.seconds, watch));
        EXPECT_EQ(out.samples.size(), 2 * c.frames);
        EXPECT_EQ(calls.count, 1);
        EXPECT_EQ(calls.rate, 48000.0);
    }
}

TEST(VideoSound, PadsWithSilence) {
    // A click at 0.25 s, then nothing: past it only the dither's ±1 remains.
    Calls calls;
    Watch watch;
    const Sound out = made(sound(clicks(calls), song_of({{0.25, 0x90, 60, 100}, {0.3, 0x80, 60, 0}}), std::nullopt,
                                   2.0, watch));
    ASSERT_EQ(out.samples.size(), 2u * 96000);
    const auto past = std::span(out.samples).subspan(2 * 13000);
    EXPECT_TRUE(std::all_of(past.begin(), past.end(), [](std::int16_t v) { return v >= -1 && v <= 1; }));
    EXPECT_TRUE(std::any_of(out.samples.begin(), out.samples.begin() + 2 * 13000,
                            [](std::int16_t v) { return std::abs(v) > 1000; }));
}

TEST(VideoSound, FadesItsEndAndLevelsToMinus14Lufs) {
    Seen seen;
    Watch watch;
    Calls calls;
    const Sound out = made(sound(factory(calls, [&] { return std::make_unique<ToneEngine>(seen, watch, NEVER); }),
                                   song_of({{0.0, 0x90, 60, 100}, {4.0, 0x80, 60, 0}}), std::nullopt, 4.0, watch));
    const std::vector<float> left = channel(out, 0), right = channel(out, 1);
    ASSERT_EQ(left.size(), 192000u);
    // The fade starts 57600 frames before the end: the tone is whole before it
    // and at 1/24 of its level in the last 50 ms.
    const auto peak = [&](std::size_t from, std::size_t to) {
        float p = 0.0f;
        for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(left[i]));
        return p;
    };
    const float whole = peak(192000 - 57600 - 4800, 192000 - 57600);
    EXPECT_GT(whole, 0.15f);
    EXPECT_LT(peak(192000 - 2400, 192000), whole / 24.0f + 2.0f / 32768.0f);
    EXPECT_NEAR(tarnvik_core::loudness::integrated(left, right, 48000.0), -14.0, 0.2);
    EXPECT_NE(out.level.find("LUFS"), std::string::npos) << out.level;
}

TEST(VideoSound, TwoCallsGiveTheSameSamples) {
    const Bytes song = song_of({{0.1, 0x90, 60, 100}, {0.2, 0x80, 60, 0}, {0.6, 0x90, 64, 90}, {0.7, 0x80, 64, 0}});
    std::vector<Sound> sounds;
    for (int call = 0; call < 2; ++call) {
        Calls calls;
        Watch watch;
        sounds.push_back(made(sound(factory(calls, [] { return std::make_unique<tarnvik::testing::BurstEngine>(); }),
                                    song, std::nullopt, 1.5, watch)));
    }
    ASSERT_EQ(sounds[0].samples.size(), 2u * 72000);
    EXPECT_TRUE(sounds[0].samples == sounds[1].samples);
    EXPECT_EQ(sounds[0].level, sounds[1].level);
}

TEST(VideoSound, TheTouchCurveShapesTheFilesNotesWhenItShapesEveryNote) {
    // Velocities 1, 64 and 127, and a note ended by a note-on of velocity 0.
    const Bytes song = song_of({{0.0, 0x90, 60, 1},
                                {0.05, 0x90, 60, 0},
                                {0.1, 0x91, 62, 64},
                                {0.15, 0x81, 62, 0},
                                {0.2, 0x90, 64, 127},
                                {0.25, 0x80, 64, 0}});
    const auto curve = [](std::uint8_t softest, std::uint8_t loudest, bool all) {
        touch::Touch t;
        t.softest = softest;
        t.loudest = loudest;
        t.all = all;
        return t;
    };
    struct Case {
        const char* what;
        std::optional<touch::Touch> touch;
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases{
        {"no curve", std::nullopt, {"on 60 1", "off 60", "on 62 64", "off 62", "on 64 127", "off 64"}},
        {"a curve for one keyboard only", curve(40, 80, false),
         {"on 60 1", "off 60", "on 62 64", "off 62", "on 64 127", "off 64"}},
        {"40 to 80", curve(40, 80, true), {"on 60 40", "off 60", "on 62 60", "off 62", "on 64 80", "off 64"}},
        {"loudest below softest turns it over", curve(100, 20, true),
         {"on 60 100", "off 60", "on 62 60", "off 62", "on 64 20", "off 64"}},
        {"0 counts as 1, above 127 as 127", curve(0, 255, true),
         {"on 60 1", "off 60", "on 62 64", "off 62", "on 64 127", "off 64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        Watch watch;
        Calls calls;
        made(sound(factory(calls, [&] { return std::make_unique<ToneEngine>(seen, watch, NEVER, true); }), song, c.touch,
                   0.5, watch));
        EXPECT_EQ(seen.events, c.seen);
    }
}

TEST(VideoSound, ACancelDuringTheRenderCancels) {
    struct Case {
        const char* what;
        Bytes song;
        bool idle;              // the engine is idle once past the last event
        std::size_t cancel_at;  // the block during which the owner cancels
        std::size_t blocks;     // the blocks rendered
    };
    const std::vector<Case> cases{
        // One note at 0: the render ends after its first block, which is also
        // the one in which the cancel comes.
        {"in the last block, the render finishing anyway", song_of({{0.0, 0x90, 60, 100}}), true, 1, 1},
        {"in the middle: the render stops after that block", song_of({{0.0, 0x90, 60, 100}, {2.0, 0x80, 60, 0}}),
         false, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        Watch watch;
        Calls calls;
        const auto sound_of = sound(
            factory(calls, [&] { return std::make_unique<ToneEngine>(seen, watch, c.cancel_at, c.idle); }), c.song,
            std::nullopt, 3.0, watch);
        ASSERT_FALSE(sound_of.has_value());
        EXPECT_EQ(sound_of.error(), CANCELLED);
        EXPECT_EQ(seen.blocks, c.blocks);
    }
}

TEST(VideoSound, ACancelBeforeTheStartStopsAfterOneBlock) {
    Seen seen;
    Watch watch;
    watch.cancel = true;
    Calls calls;
    const auto sound_of = sound(factory(calls, [&] { return std::make_unique<ToneEngine>(seen, watch, NEVER); }),
                                song_of({{0.0, 0x90, 60, 100}, {2.0, 0x80, 60, 0}}), std::nullopt, 3.0, watch);
    ASSERT_FALSE(sound_of.has_value());
    EXPECT_EQ(sound_of.error(), CANCELLED);
    EXPECT_EQ(seen.blocks, 1u);
}

TEST(VideoSound, ReportsTheFirstQuarterOfTheJob) {
    Seen seen;
    Watch watch;
    Calls calls;
    made(sound(factory(calls, [&] { return std::make_unique<ToneEngine>(seen, watch, NEVER); }),
               song_of({{0.0, 0x90, 60, 100}, {1.0, 0x80, 60, 0}}), std::nullopt, 1.5, watch));
    ASSERT_GT(seen.permilles.size(), 40u);
    EXPECT_TRUE(std::is_sorted(seen.permilles.begin(), seen.permilles.end()));
    EXPECT_GT(seen.permilles[seen.permilles.size() / 2], 0u);
    EXPECT_LE(seen.permilles.back(), 250u);
    // Past the last event the render counts as done: 250, and no more.
    EXPECT_EQ(watch.permille.load(), 250u);
}

TEST(VideoSound, MessagesPassUnchanged) {
    const Bytes unreadable{'M', 'T', 'h', 'd', 0, 0};
    const auto parsed = tarnvik_core::midi::parse(unreadable);
    ASSERT_FALSE(parsed.has_value());
    const std::string& unreadable_says = parsed.error();
    ASSERT_EQ(unreadable_says.rfind("invalid MIDI file", 0), 0u) << unreadable_says;
    {
        SCOPED_TRACE("an unreadable MIDI file: the factory is not called");
        Calls calls;
        Watch watch;
        const auto sound_of = sound(clicks(calls), unreadable, std::nullopt, 1.0, watch);
        ASSERT_FALSE(sound_of.has_value());
        EXPECT_EQ(sound_of.error(), unreadable_says);
        EXPECT_EQ(calls.count, 0);
    }
    {
        SCOPED_TRACE("the factory's own message, from its one call");
        Calls calls;
        Watch watch;
        const std::string says = "The layer's preset couldn't be built: no such organ.";
        EngineFactory failing = [&](double rate) -> std::expected<std::unique_ptr<Engine>, std::string> {
            ++calls.count;
            calls.rate = rate;
            return std::unexpected(says);
        };
        const auto sound_of =
            sound(std::move(failing), song_of({{0.0, 0x90, 60, 100}}), std::nullopt, 1.0, watch);
        ASSERT_FALSE(sound_of.has_value());
        EXPECT_EQ(sound_of.error(), says);
        EXPECT_EQ(calls.count, 1);
        EXPECT_EQ(calls.rate, 48000.0);
    }
}

TEST(VideoSoundFade, TheLastFrameKeepsOneNth) {
    struct Case {
        std::size_t frames;
        std::size_t n;  // the frames faded
    };
    for (const Case c : {Case{100000, 57600}, Case{57600, 57600}, Case{10, 10}, Case{1, 1}}) {
        SCOPED_TRACE(c.frames);
        std::vector<float> left(c.frames, 1.0f), right(c.frames, 2.0f);
        fade_end(left, right);
        const float n = float(c.n);
        EXPECT_EQ(left.back(), 1.0f / n);
        EXPECT_EQ(right.back(), 2.0f / n);
        const std::size_t first = c.frames - c.n;
        EXPECT_EQ(left[first], 1.0f);  // k = 0: n / n
        if (first > 0) {
            EXPECT_EQ(left[first - 1], 1.0f);
        }
        const std::size_t k = c.n / 2;
        EXPECT_EQ(left[first + k], float(c.n - k) / n);
        EXPECT_EQ(right[first + k], 2.0f * (float(c.n - k) / n));
    }
    std::vector<float> none;
    fade_end(none, none);  // nothing to fade, nothing touched
}

TEST(VideoSoundDither, SilenceGetsTriangularDitherOfOneStep) {
    const std::vector<float> silence(48000, 0.0f);
    const std::vector<std::int16_t> out = dither_16(silence, silence);
    ASSERT_EQ(out.size(), 96000u);
    std::size_t zeros = 0, ups = 0, downs = 0, differ = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::abs(out[i]), 1) << i;
        zeros += out[i] == 0;
        ups += out[i] == 1;
        downs += out[i] == -1;
    }
    for (std::size_t i = 0; i < out.size(); i += 2) differ += out[i] != out[i + 1];
    // The difference of two uniform values rounds to 0 three times in four, to ±1 once in eight each.
    EXPECT_NEAR(double(zeros) / 96000.0, 0.75, 0.02);
    EXPECT_NEAR(double(ups) / 96000.0, 0.125, 0.01);
    EXPECT_NEAR(double(downs) / 96000.0, 0.125, 0.01);
    EXPECT_GT(differ, 10000u);  // left and right take dither of their own
    EXPECT_TRUE(dither_16(silence, silence) == out);  // from the seed again
}

TEST(VideoSoundDither, ScalesRoundsAndHolds) {
    struct Case {
        float s;
        std::int16_t lo, hi;  // every sample within
        double mean;          // the samples' mean, within 0.02
    };
    const std::vector<Case> cases{
        {0.5f, 16382, 16385, 16383.5},
        {-0.5f, -16385, -16382, -16383.5},
        {1.5f, 32767, 32767, 32767.0},
        {-1.5f, -32768, -32768, -32768.0},
        {std::nanf(""), 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        const std::vector<float> in(20000, c.s);
        const std::vector<std::int16_t> out = dither_16(in, in);
        double sum = 0.0;
        for (std::int16_t v : out) {
            ASSERT_GE(v, c.lo);
            ASSERT_LE(v, c.hi);
            sum += v;
        }
        EXPECT_NEAR(sum / double(out.size()), c.mean, 0.02);
    }
}

}  // namespace sound_test
}  // namespace tarnvik::video::make

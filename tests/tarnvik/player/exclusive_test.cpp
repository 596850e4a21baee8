// Exclusive output without a sound card: the conversion into each device
// format, the dither, the volume ramp, the order in which rates and formats
// are asked, and the output thread against a scripted fake device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "output_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik/platform/alsa_exclusive.hpp"
#include "tarnvik/player/exclusive_format.hpp"
#include "tarnvik/player/exclusive_out.hpp"

namespace tarnvik::exclusive {
namespace {

using namespace std::chrono_literals;
using player::testing::eventually;
using player::testing::make_output;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The first sample of a one-frame conversion (left = right = x), as a signed
// integer of the format's container (index 0: the float's bits).
std::int64_t first_sample(FormatIndex format, float x, Dither& dither) {
    const float frame[2] = {x, x};
    std::byte out[8] = {};
    convert(format, frame, 1.0f, 1.0f, dither, std::span<std::byte>(out, 2 * FORMATS[format].bytes));
    switch (FORMATS[format].bytes) {
        case 2: {
            std::int16_t v;
            std::memcpy(&v, out, 2);
            return v;
        }
        case 3: {  // sign-extended from the packed three bytes
            const auto u = static_cast<std::uint32_t>(out[0]) | static_cast<std::uint32_t>(out[1]) << 8 |
                           static_cast<std::uint32_t>(out[2]) << 16;
            return static_cast<std::int32_t>(u << 8) >> 8;
        }
        default: {
            std::int32_t v;
            std::memcpy(&v, out, 4);
            return v;
        }
    }
}

TEST(ExclusiveConvert, EachFormatRoundsHalvesAwayLimitsAndTurnsNaNToZero) {
    struct Case {
        FormatIndex format;
        float x;
        std::int64_t expected;
    };
    const Case cases[] = {
        {INT32, 1.0f, 2147483647},
        {INT32, -1.0f, -2147483648LL},
        {INT32, 0.5f, 1073741824},
        {INT32, NaN, 0},
        {INT32, 4.0f, 2147483647},
        {INT24_IN_32, 1.0f, 8388607LL * 256},
        {INT24_IN_32, -1.0f, -8388608LL * 256},
        {INT24_IN_32, 0.5f / 8388608.0f, 1 * 256},    // half a step goes away from zero
        {INT24_IN_32, -0.5f / 8388608.0f, -1 * 256},
        {INT24_IN_32, NaN, 0},
        {INT24_PACKED, 1.0f, 8388607},
        {INT24_PACKED, -1.0f, -8388608},
        {INT24_PACKED, 0.25f, 2097152},
        {INT24_PACKED, NaN, 0},
        {INT16_DITHERED, NaN, 0},
        {INT16_DITHERED, 2.0f, 32767},
    };
    for (const Case& c : cases) {
        Dither dither;
        EXPECT_EQ(first_sample(c.format, c.x, dither), c.expected) << "format " << int(c.format) << ", x " << c.x;
    }
    Dither dither;
    float back;
    const auto bits = static_cast<std::uint32_t>(first_sample(FLOAT32, -0.375f, dither));
    std::memcpy(&back, &bits, 4);
    EXPECT_EQ(back, -0.375f);
}

TEST(ExclusiveConvert, SixteenBitsAreDitheredWithinOneStepAndNeverBelowTheRange) {
    Dither dither;
    std::set<std::int64_t> full_scale;
    for (int i = 0; i < 2000; ++i) full_scale.insert(first_sample(INT16_DITHERED, -1.0f, dither));
    EXPECT_EQ(*full_scale.begin(), -32768);
    EXPECT_LE(*full_scale.rbegin(), -32767);

    // Digital silence comes out as the rounded dither alone: mostly 0, else ±1.
    const std::vector<float> silence(2 * 4800, 0.0f);
    std::vector<std::int16_t> out(silence.size());
    convert(INT16_DITHERED, silence, 1.0f, 1.0f, dither, std::as_writable_bytes(std::span(out)));
    std::size_t zeros = 0;
    for (const std::int16_t v : out) {
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 1);
        zeros += v == 0;
    }
    EXPECT_GT(zeros, out.size() * 6 / 10);
    EXPECT_LT(zeros, out.size() * 9 / 10);

    // The states go on from call to call: the next period is not the same noise again.
    Dither fresh;
    std::vector<std::int16_t> again(out.size()), first(out.size());
    convert(INT16_DITHERED, silence, 1.0f, 1.0f, fresh, std::as_writable_bytes(std::span(first)));
    convert(INT16_DITHERED, silence, 1.0f, 1.0f, fresh, std::as_writable_bytes(std::span(again)));
    EXPECT_NE(first, again);
}

TEST(ExclusiveConvert, TheGainMovesOverOneBufferAndBothChannelsOfAFrameAlike) {
    const std::vector<float> ones(8, 1.0f);
    std::vector<float> out(8);
    Dither dither;
    convert(FLOAT32, ones, 0.0f, 1.0f, dither, std::as_writable_bytes(std::span(out)));
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));
    convert(FLOAT32, ones, 0.5f, 0.5f, dither, std::as_writable_bytes(std::span(out)));
    EXPECT_EQ(out, std::vector<float>(8, 0.5f));
}

TEST(ExclusiveConvert, SeveralSamplesAtOnceGiveThePlainValuesBitForBit) {
    // Odd and even lengths, ramps up and down, values past full scale, NaN and
    // infinities, halves at each format's step; the dither carried over calls.
    std::vector<float> samples;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 2 * 301; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples.push_back((static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * 1.5f);
    }
    samples[3] = NaN;
    samples[10] = std::numeric_limits<float>::infinity();
    samples[11] = -std::numeric_limits<float>::infinity();
    samples[20] = 0.5f / 8388608.0f;
    samples[21] = -0.5f / 32768.0f;
    for (std::uint8_t f = 0; f < FORMATS.size(); ++f) {
        const auto format = static_cast<FormatIndex>(f);
        Dither fast, plain;
        for (const std::size_t frames : {std::size_t{1}, std::size_t{2}, std::size_t{128}, std::size_t{301},
                                         std::size_t{64}, std::size_t{200}}) {
            for (const auto& [from, to] : {std::pair{0.0f, 1.0f}, std::pair{0.9f, 0.3f}}) {
                const std::span<const float> in(samples.data(), 2 * frames);
                std::vector<std::byte> a(2 * frames * FORMATS[format].bytes), b(a.size());
                convert(format, in, from, to, fast, a);
                convert_plain(format, in, from, to, plain, b);
                ASSERT_EQ(a, b) << "format " << int(f) << ", " << frames << " frames";
                ASSERT_EQ(fast.left, plain.left);
                ASSERT_EQ(fast.right, plain.right);
            }
        }
    }
}

TEST(ExclusiveConvert, SeveralSamplesAtOnceGiveThePlainValuesAtTheEdges) {
    // The values where a rounding, limit or NaN rule shows: each in every lane
    // of the vector path (the table shifted by 0 to 3 samples), at full gain so
    // that it reaches the conversion unchanged.
    constexpr float INF = std::numeric_limits<float>::infinity();
    const float below_one = std::nextafter(1.0f, 0.0f), above_one = std::nextafter(1.0f, 2.0f);
    std::vector<float> edges = {NaN, -NaN, INF, -INF, 1.0f, -1.0f, below_one, -below_one, above_one, -above_one,
                                0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                                -1e-30f, 2.0f, -3.0f, std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max()};
    // Halves of each format's step (32, 24 and 16 bits), a step below full
    // scale and near zero, with their neighbours on either side.
    for (const float step : {0x1p-31f, 0x1p-23f, 0x1p-15f}) {
        for (const float half : {0.5f * step, 1.5f * step, 1.0f - 0.5f * step, 1.0f - 1.5f * step}) {
            for (const float x : {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f)}) {
                edges.push_back(x);
                edges.push_back(-x);
            }
        }
    }
    for (std::uint8_t f = 0; f < FORMATS.size(); ++f) {
        const auto format = static_cast<FormatIndex>(f);
        for (std::size_t shift = 0; shift < 4; ++shift) {
            std::vector<float> in(shift, 0.25f);
            // Enough copies that the 16-bit path's blocks of frames hold each value too.
            while (in.size() < 2 * 200) in.insert(in.end(), edges.begin(), edges.end());
            in.resize(in.size() + 4 + in.size() % 2, 0.25f);  // whole frames, and a last pair beyond the table
            std::vector<std::byte> fast(in.size() * FORMATS[format].bytes), plain(fast.size());
            Dither fast_dither, plain_dither;
            convert(format, in, 1.0f, 1.0f, fast_dither, fast);
            convert_plain(format, in, 1.0f, 1.0f, plain_dither, plain);
            for (std::size_t i = 0; i < in.size(); ++i) {
                const std::size_t width = FORMATS[format].bytes;
                ASSERT_TRUE(std::equal(fast.begin() + i * width, fast.begin() + (i + 1) * width,
                                       plain.begin() + i * width))
                    << "format " << int(f) << ", sample " << in[i] << " (" << std::hexfloat << in[i] << ")";
            }
        }
    }
}

TEST(ExclusiveProbe, RatesAreAskedMixerFirstThenTheFixedListEachOnce) {
    struct Case {
        std::uint32_t mixer;
        std::set<std::uint32_t> taken;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {44100, {44100, 48000}, 44100},
        {44100, {48000}, 48000},
        {22050, {96000}, 96000},
        {48000, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> asked;
        const auto rate = first_rate_taken(c.mixer, [&](std::uint32_t r) {
            asked.push_back(r);
            return c.taken.count(r) > 0;
        });
        EXPECT_EQ(rate, c.expected) << "mixer " << c.mixer;
        if (!c.expected) {
            EXPECT_EQ(asked, (std::vector<std::uint32_t>{48000, 44100, 96000}));
        }
    }
}

TEST(ExclusiveProbe, TheFinestAllowedFormatTheDeviceTakesIsChosen) {
    const auto takes_packed_and_16 = [](FormatIndex f) { return f == INT24_PACKED || f == INT16_DITHERED; };
    const auto chosen = finest(0x1F, takes_packed_and_16);
    ASSERT_EQ(chosen, INT24_PACKED);
    EXPECT_EQ(FORMATS[*chosen].name, "24 bits");
    EXPECT_EQ(finest(1u << INT16_DITHERED, takes_packed_and_16), INT16_DITHERED) << "an offer narrowed to 16 bits";
    EXPECT_EQ(finest(0x1F, [](FormatIndex) { return false; }), std::nullopt);
}

// A device whose streams follow a script: each wait takes its entry (a delay
// and an outcome), then waits are successes after `after_script`. One that tells its queue
// plays as a card with two periods of buffer: each wait returns once all but
// the latest period written has been played.
struct FakeDevice {
    struct Step {
        std::chrono::milliseconds delay;
        Io io;
    };
    struct FakeStream final : Stream {
        explicit FakeStream(FakeDevice& d) : device(d) {}
        ~FakeStream() override {
            std::lock_guard hold(device.lock);
            ++device.closed;
        }
        Io start(std::span<const std::byte> silence) override {
            std::lock_guard hold(device.lock);
            device.primed = std::vector<std::byte>(silence.begin(), silence.end());
            device.written += device.frames;
            return Io::Ok;
        }
        Io wait(int) override {
            Step step{device.after_script, Io::Ok};
            {
                std::lock_guard hold(device.lock);
                if (!device.steps.empty()) {
                    step = device.steps.front();
                    device.steps.pop_front();
                }
            }
            std::this_thread::sleep_for(step.delay);
            std::lock_guard hold(device.lock);
            device.played = std::max(device.played, device.written - device.frames);
            return step.io;
        }
        Io write(std::span<const std::byte> period) override {
            std::lock_guard hold(device.lock);
            // Kept within reserved room: the output thread may not allocate.
            if (device.writes++ == 0) device.first.assign(period.begin(), period.end());
            device.written += device.frames;
            if (device.clock != nullptr && device.anchors.size() < device.anchors.capacity()) {
                // The device's first period was the silence it started with.
                const std::uint64_t sound = device.played > device.frames ? device.played - device.frames : 0;
                device.anchors.emplace_back(device.clock->played_at_callback.load(), sound);
            }
            return Io::Ok;
        }
        std::optional<std::uint64_t> queued() noexcept override {
            std::lock_guard hold(device.lock);
            if (!device.tells_queue) return std::nullopt;
            return device.written - device.played;
        }
        FakeDevice& device;
    };
    struct FakeVolume final : VolumeSource {
        explicit FakeVolume(FakeDevice& d) : device(d) {
            std::lock_guard hold(device.lock);
            ++device.watching;
        }
        ~FakeVolume() override {
            std::lock_guard hold(device.lock);
            --device.watching;
        }
        std::optional<float> read() override {
            std::lock_guard hold(device.lock);
            return device.reading;
        }
        FakeDevice& device;
    };

    Device device() {
        return Device{
            [this](std::uint32_t) -> std::expected<Opened, std::string> {
                std::lock_guard hold(lock);
                open_times.push_back(std::chrono::steady_clock::now());
                watching_at_open.push_back(watching);
                if (!failures.empty()) {
                    const std::string text = failures.front();
                    failures.pop_front();
                    return std::unexpected(text);
                }
                return Opened{std::make_unique<FakeStream>(*this), "Fake Card", "fake:0", frames, format, soft};
            },
            [this](const std::string&) -> std::unique_ptr<VolumeSource> { return std::make_unique<FakeVolume>(*this); },
        };
    }
    template <class T>
    T get(const T& field) {
        std::lock_guard hold(lock);
        return field;
    }

    std::mutex lock;
    std::uint32_t frames = 128;
    FormatIndex format = FLOAT32;
    bool soft = false;
    std::optional<float> reading;
    std::deque<std::string> failures;
    std::deque<Step> steps;
    std::chrono::milliseconds after_script = 1ms;  // each wait's delay once `steps` ran out
    std::vector<std::chrono::steady_clock::time_point> open_times;
    std::vector<int> watching_at_open;
    std::vector<std::byte> primed;
    std::size_t writes = 0;
    std::vector<std::byte> first = std::vector<std::byte>(1 << 16);  // the first period written
    int watching = 0;
    int closed = 0;
    bool tells_queue = false;
    std::uint64_t written = 0, played = 0;  // frames the device got and played, its silence included
    const player::Clock* clock = nullptr;  // when set, each write notes (the clock's anchor, the sound's frame played)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> anchors = [] {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> room;
        room.reserve(4096);
        return room;
    }();
};

struct Started {
    Exclusive out;
    Ready ready;
};

Started start_on(FakeDevice& fake, const player::RenderLink& output, std::uint32_t rate = 48000) {
    std::promise<Ready> promise;
    auto message = promise.get_future();
    Exclusive out = start(fake.device(), player::PullData(output, nullptr, rate), rate, std::move(promise));
    return {std::move(out), message.get()};
}

float first_float(const std::vector<std::byte>& period) {
    float v;
    std::memcpy(&v, period.data(), 4);
    return v;
}

TEST(ExclusiveOut, ReportsTheDescriptionOrTheFirstFailureOnce) {
    FakeDevice fake;
    fake.format = INT24_PACKED;
    auto output = make_output();
    {
        const Started s = start_on(fake, output);
        EXPECT_EQ(s.ready, Ready("Fake Card (exclusive: 3 ms at a time, 24 bits)"));
    }
    EXPECT_EQ(fake.get(fake.closed), 1) << "the device is handed back when the output stops";

    FakeDevice busy;
    busy.failures = {"Fake Card: in use by another program in exclusive mode"};
    const Started s = start_on(busy, output);
    EXPECT_EQ(s.ready, Ready(std::unexpected("Fake Card: in use by another program in exclusive mode")));
}

TEST(ExclusiveOut, SoftVolumeStartsFromTheFirstReadingOrAtOneNeverAtZero) {
    struct Case {
        std::optional<float> reading;
        float first_gain;
    };
    for (const Case c : {Case{0.5f, 0.5f}, Case{std::nullopt, 1.0f}}) {
        FakeDevice fake;
        fake.soft = true;
        fake.reading = c.reading;
        auto output = make_output();
        for (int i = 0; i < 2 * 128; ++i) ASSERT_TRUE(output.ring->push(1.0f));
        Started s = start_on(fake, output);
        ASSERT_TRUE(eventually([&] { return fake.get(fake.writes) != 0; }));
        EXPECT_EQ(first_float(fake.get(fake.first)), c.first_gain);
        EXPECT_EQ(fake.get(fake.watching), 1);
    }
}

TEST(ExclusiveOut, AnUnderrunIsOneDropoutAndTheStreamPlaysOn) {
    FakeDevice fake;
    // Long periods, and sound in the ring for far more of them than the check
    // needs: a busy machine that wakes the device or this check late must
    // still see no late wake and no short pull.
    fake.frames = 960;
    fake.steps = {{1ms, Io::Ok}, {1ms, Io::Underrun}};
    auto output = make_output(1 << 18);
    for (int i = 0; i < 2 * 960 * 130; ++i) ASSERT_TRUE(output.ring->push(0.0f));
    output.stats->started = true;
    Started s = start_on(fake, output);
    std::uint64_t dropouts = 0;
    ASSERT_TRUE(eventually([&] {
        dropouts = output.stats->dropouts.load();
        return fake.get(fake.writes) >= 10;
    }));
    EXPECT_EQ(dropouts, 1u);
    EXPECT_EQ(fake.get(fake.open_times).size(), 1u);
}

TEST(ExclusiveOut, ADeviceThatOnlyUnderrunsForHalfASecondIsLost) {
    FakeDevice fake;
    for (int i = 0; i < 400; ++i) fake.steps.push_back({2ms, Io::Underrun});
    auto output = make_output();
    Started s = start_on(fake, output);
    EXPECT_TRUE(eventually([&] { return fake.get(fake.closed) == 1; }));
    EXPECT_EQ(fake.get(fake.writes), 0u);
}

TEST(ExclusiveOut, LateWakesCountOnlyAfterTheFirstTwentyBuffers) {
    FakeDevice fake;
    // 100 ms periods: a wake is late after 200 ms, far more than a busy
    // machine (or a sanitizer) holds the thread between two quick wakes.
    fake.frames = 4800;
    for (int i = 0; i < 40; ++i) fake.steps.push_back({0ms, Io::Ok});
    fake.steps[5].delay = 500ms;   // the sixth wake: the device is still settling
    fake.steps[30].delay = 500ms;  // the thirty-first: a dropout
    // After the script the device keeps a slow pace, so that the sound lasts
    // (no short pull) however long this thread waits to look.
    fake.after_script = 50ms;
    auto output = make_output(1 << 20);
    for (int i = 0; i < 2 * 4800 * 64; ++i) ASSERT_TRUE(output.ring->push(0.0f));
    output.stats->started = true;
    Started s = start_on(fake, output);
    ASSERT_TRUE(eventually([&] { return fake.get(fake.writes) >= 38; }));
    EXPECT_EQ(output.stats->dropouts.load(), 1u);
}

TEST(ExclusiveOut, ALostStreamDrainsThenReopensAfterHalfASecondWithItsWatcherGone) {
    FakeDevice fake;
    fake.soft = true;
    fake.reading = 1.0f;
    fake.steps = {{1ms, Io::Ok}, {1ms, Io::Lost}};
    fake.failures = {};
    auto output = make_output();
    Started s = start_on(fake, output);
    ASSERT_TRUE(eventually([&] { return fake.get(fake.closed) == 1; }));
    // Without a device the ring is drained at real-time pace.
    for (int i = 0; i < 2 * 480; ++i) ASSERT_TRUE(output.ring->push(0.25f));
    ASSERT_TRUE(eventually([&] { return output.ring->space() == output.ring->capacity(); }));
    ASSERT_TRUE(eventually([&] { return fake.get(fake.open_times).size() == 2; }));
    const auto times = fake.get(fake.open_times);
    EXPECT_GE(times[1] - times[0], 500ms);
    EXPECT_EQ(fake.get(fake.watching_at_open)[1], 0) << "the lost stream's watcher was joined";
    EXPECT_TRUE(eventually([&] { return fake.get(fake.watching) == 1; })) << "the new stream has its own";
}

// At each pull the clock is set to the frame of the sound the device plays
// then: what a device that tells its queue still holds, and the period just
// taken, are not yet played. Counted as played when taken, they would stamp
// every note played now that queue's length late. A device that cannot tell
// has each frame count as played once it was taken.
TEST(ExclusiveOut, TheClockCountsWhatTheDeviceStillHoldsAsNotYetPlayed) {
    for (const bool tells : {true, false}) {
        FakeDevice fake;
        fake.tells_queue = tells;
        auto output = make_output(1 << 18);
        fake.clock = output.clock.get();
        for (int i = 0; i < 2 * 128 * 400; ++i) ASSERT_TRUE(output.ring->push(0.0f));  // no short pull
        {
            Started s = start_on(fake, output);
            ASSERT_TRUE(eventually([&] { return fake.get(fake.writes) >= 40; }));
        }
        const auto anchors = fake.get(fake.anchors);
        ASSERT_GE(anchors.size(), 40u);
        for (std::size_t k = 0; k < anchors.size(); ++k) {
            const std::uint64_t taken = 128 * (k + 1);  // the write after the (k+1)th pull
            const auto [anchor, sound] = anchors[k];
            if (tells) {
                EXPECT_EQ(anchor, sound) << "pull " << k + 1;
                EXPECT_EQ(anchor, taken > 256 ? taken - 256 : 0) << "pull " << k + 1 << ": a period held, one taken";
            } else {
                EXPECT_EQ(anchor, taken) << "pull " << k + 1;
            }
        }
        EXPECT_EQ(output.stats->max_unheard.load(), tells ? 256u : 0u);
    }
}

TEST(ExclusiveOut, PlaysWithoutBreachingRealTime) {
    FakeDevice fake;
    fake.format = INT16_DITHERED;
    fake.soft = true;
    fake.reading = 0.8f;
    auto output = make_output();
    tarnvik_core::testing::reset_breaches();
    {
        Started s = start_on(fake, output);
        // Plays until 500 periods have gone out, within the 2 s it has had for them.
        ASSERT_TRUE(eventually([&] { return fake.get(fake.writes) > 500u; }, 2s)) << fake.get(fake.writes) << " periods";
    }
    const auto breaches = tarnvik_core::testing::breaches();
    EXPECT_EQ(breaches.count, 0u) << breaches.first;
}

}  // namespace
}  // namespace tarnvik::exclusive

namespace tarnvik::exclusive {
namespace {

TEST(ExclusiveAlsa, FailuresReadAsTheUserShouldSeeThem) {
    struct Case {
        std::string name;
        int error;
        std::string text;
    };
    const Case cases[] = {
        {"Card", -EBUSY, "Card: in use by another program in exclusive mode"},
        {"Card", -EACCES, "Card: the system does not let programs take this device for themselves (its access rights)"},
        {"Card", -EPERM, "Card: the system does not let programs take this device for themselves (its access rights)"},
        {"Card", -EINVAL, "Card: does not take 44100 Hz in exclusive mode"},
        {"Card", -EIO, "Card: exclusive mode failed (Input/output error (-5))"},
        {"", -EBUSY, ": in use by another program in exclusive mode"},
    };
    for (const Case& c : cases) EXPECT_EQ(open_failure_text(c.name, c.error, 44100), c.text);
    EXPECT_EQ(alsa_error_text(-EBUSY), "Device or resource busy (-16)");
}

TEST(ExclusiveAlsa, TheVolumeElementGivesTheGain) {
    struct Case {
        VolumeReading reading;
        std::optional<float> gain;
    };
    const Case cases[] = {
        {{true, false, -6.0}, 0.0f},
        {{false, true, -6.0}, 0.0f},
        {{false, false, 0.0}, 1.0f},
        {{std::nullopt, std::nullopt, 3.0}, 1.0f},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(volume_gain(c.reading), c.gain);
    EXPECT_NEAR(*volume_gain({false, false, -6.0}), 0.501f, 0.001f);
}

// The library's "null" PCM takes any format and has no clock: enough to see
// the configuration chosen, not to play.
TEST(ExclusiveAlsa, OpensInTheFinestOfferedFormatWithAPeriodOfAtLeast128Frames) {
    struct Case {
        std::uint8_t offered;
        FormatIndex format;
    };
    for (const Case c : {Case{0x1F, FLOAT32}, Case{1u << INT24_PACKED | 1u << INT16_DITHERED, INT24_PACKED},
                         Case{1u << INT16_DITHERED, INT16_DITHERED}}) {
        auto opened = alsa_device(Target{"null", -1, c.offered}).open(48000);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->format, c.format);
        EXPECT_GE(opened->frames, 128u);
        EXPECT_EQ(opened->name, "null");
        EXPECT_FALSE(opened->soft_volume) << "a PCM without a card has no volume of its own";
    }
    EXPECT_EQ(probe_rate(Target{"null", -1}, 44100.0), 44100.0);
    const auto nothing_offered = probe_rate(Target{"null", -1, 0}, 44100.0);
    ASSERT_FALSE(nothing_offered);
    EXPECT_EQ(nothing_offered.error(), "null: no stereo format taken in exclusive mode");
    const auto missing = alsa_device(Target{"tarnvik_no_such_pcm", -1}).open(48000);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("tarnvik_no_such_pcm: exclusive mode failed (")) << missing.error();
}

}  // namespace
}  // namespace tarnvik::exclusive

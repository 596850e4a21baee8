// Starting and stopping the player: the render-ahead rules, outputs faked with
// a chosen period, Host mode driven block by block, and the threads' priorities.
#include "tarnvik/player/player.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "support/sanitizers.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik/player/output_rig.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;
using testing::eventually;
using testing::paced;
using testing::PacedCard;
using testing::StillStream;
namespace priority = platform::priority;

// Every rule case and every faked device here works at this rate, so 0.02 s is 960 frames and 15
// ms is 720.
constexpr double PLAYER_RATE = 48000.0;

// [section] the rules

TEST(PlayerRules, PieceModeFloorAndAhead) {
    // One row of ahead_for: the delay and mode asked for, what the fake engine answers if asked
    // for pieces, and the expected pieces flag, floor and frame count. For example, 0.06 s in
    // shared mode gives blocks with a 0.045 s floor and 0.06 × 48000 = 2880 frames.
    struct Case {
        const char* what;
        double delay_s;
        OutputMode mode;
        bool engine_pieces;
        bool pieces;
        double floor_s;
        std::uint64_t frames;
    };
    // A NaN delay must not reach the frame count. The row using it expects the shared floor, 0.02
    // s, so 960 frames.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"short delay in shared mode", 0.02, OutputMode::Shared, true, true, 0.02, 960},
        {"below the floor", 0.001, OutputMode::Silent, true, true, 0.02, 960},
        {"exclusive floor", 0.0, OutputMode::Exclusive, true, true, 0.015, 720},
        {"host floor", 0.0, OutputMode::Host, true, true, 0.0, 0},
        {"0.06 s makes blocks", 0.06, OutputMode::Shared, true, false, 0.045, 2880},
        {"an engine without pieces", 0.02, OutputMode::Shared, false, false, 0.045, 2160},
        {"not a number takes the floor", nan, OutputMode::Shared, true, true, 0.02, 960},
        {"negative takes the floor", -5.0, OutputMode::Exclusive, true, true, 0.015, 720},
        {"held to 2 s", 1e300, OutputMode::Shared, true, false, 0.045, 96000},
        {"infinity held to 2 s", std::numeric_limits<double>::infinity(), OutputMode::Silent, true, false, 0.045,
         96000},
    };
    // The delays 1e300 and infinity both come out as 2 s, 96000 frames, which shows the upper
    // clamp is applied before rounding to frames.
    for (const Case& c : cases) {
        bool asked = false;
        // `asked` records whether ahead_for called the callback at all. The check below ties that
        // to usable_delay, not to the raw delay, so NaN and negative delays count by their clamped
        // value.
        const Ahead a = ahead_for(c.delay_s, c.mode, PLAYER_RATE, [&] {
            asked = true;
            return c.engine_pieces;
        });
        EXPECT_EQ(a.pieces, c.pieces) << c.what;
        EXPECT_EQ(a.floor_s, c.floor_s) << c.what;
        EXPECT_EQ(a.frames, c.frames) << c.what;
        // Asking is the request to render in pieces: never made for long delays.
        EXPECT_EQ(asked, usable_delay(c.delay_s) < 0.06) << c.what;
    }
}

// lead_for stretches the render-ahead to cover the device's period and how much the device still
// had queued. Rows with no pulls (period 0), or a short period under silent mode, keep lead equal
// to ahead.
TEST(PlayerRules, LeadFitsTheDevicePeriod) {
    struct Case {
        const char* what;
        std::uint64_t ahead, period;
        bool pieces;
        OutputMode mode;
        std::uint64_t lead;
        // Zero for every row that leaves it out. In the exclusive rows it is the backlog seen at a
        // pull, and it raises the lead: a 256-frame period with 512 unheard gives 512 + 256 + 256
        // = 1024.
        std::uint64_t unheard = 0;  // most frames the device had yet to play at a pull
    };
    const Case cases[] = {
        {"20 ms period, shared, pieces", 960, 960, true, OutputMode::Shared, 1440},
        {"no pulls", 960, 0, true, OutputMode::Shared, 960},
        {"the silent pacer's period equals ten", 960, 480, true, OutputMode::Silent, 960},
        {"exclusive floor", 720, 960, true, OutputMode::Exclusive, 1200},
        {"blocks", 2160, 2048, false, OutputMode::Shared, 3728},
        {"never below ahead", 4800, 960, true, OutputMode::Shared, 4800},
        {"raised by at most 8192", 960, 100000, true, OutputMode::Shared, 960 + 8192},
        {"a queue of two 128-frame periods fits the exclusive floor", 720, 128, true, OutputMode::Exclusive, 720, 256},
        {"a queue of two 256-frame periods, one period and a step behind", 720, 256, true, OutputMode::Exclusive,
         512 + 256 + 256, 512},
        {"a queue in blocks: the block step and its margin", 2160, 1024, false, OutputMode::Exclusive,
         2048 + 1024 + 1536, 2048},
        {"a long period still to play when taken", 720, 960, true, OutputMode::Exclusive, 960 + 960 + 256, 960},
    };
    // Every row uses the same rate, so only ahead, period, pieces, mode and unheard vary between
    // cases.
    for (const Case& c : cases) {
        EXPECT_EQ(lead_for(c.ahead, c.period, c.pieces, c.mode, PLAYER_RATE, c.unheard), c.lead) << c.what;
    }
}

// [section] starting with fake devices

// The card, or its refusal when `refusal` is not empty.
exclusive::Device card(std::string refusal = {}) {
    // The lambda holds its own copy of `refusal` and ignores the number it is handed. With an
    // empty refusal it opens a PacedCard named "Desk Card" with a 128-frame period in packed
    // 24-bit format.
    return exclusive::Device{[refusal](std::uint32_t) -> std::expected<exclusive::Opened, std::string> {
                                 if (!refusal.empty()) return std::unexpected(refusal);
                                 return exclusive::Opened{std::make_unique<PacedCard>(), "Desk Card", "", 128,
                                                          exclusive::INT24_PACKED, false};
                             },
                             nullptr};
}

// The fake engine is taken from a structured binding. Such a name is not moved implicitly on
// return, so the std::move is needed to hand over the unique_ptr.
std::unique_ptr<tarnvik_core::stream::Engine> quiet_engine() {
    auto [engine, state] = fake(0.0f);
    state->record = false;  // rendered on the render thread while the test reads nothing of it
    return std::move(engine);
}

// A 960-frame device period matches the first lead_for row, so ahead stays 960 while lead becomes
// 1440 and `raised` is set.
TEST(PlayerStart, LeadIsRaisedForALongDevicePeriod) {
    auto player = Player::start(quiet_engine(), 0.02, OutputMode::Shared, 0, paced(960));
    ASSERT_TRUE(player) << player.error();
    const Player& p = **player;
    EXPECT_EQ(p.device, "paced");
    EXPECT_TRUE(p.pieces);
    EXPECT_EQ(p.ahead, 960u);
    EXPECT_EQ(p.period, 960u);
    EXPECT_EQ(p.lead, 1440u);
    EXPECT_TRUE(p.raised);
    EXPECT_TRUE(p.rendering());
    EXPECT_TRUE(eventually([&] { return p.stats->rendered.load() > 0 && p.clock->now() > 0; }));
}

// StillStream never pulls, so no period is ever measured. The start only gives up waiting after
// the settle time, hence the 400 ms lower bound on `took`.
TEST(PlayerStart, DeviceThatNeverPullsStartsAfterTheSettleWait) {
    // The opener ignores both the device callback and the failure handler it is given, since this
    // stream never calls back.
    Devices still{PLAYER_RATE, shared_out::Opener([](double, shared_out::DeviceCallback, shared_out::Failed) {
                      return std::expected<shared_out::Opened, std::string>(
                          shared_out::Opened{std::make_unique<StillStream>(), "still"});
                  })};
    const auto began = std::chrono::steady_clock::now();
    auto player = Player::start(quiet_engine(), 0.02, OutputMode::Shared, 0, std::move(still));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(player) << player.error();
    EXPECT_GE(took, 400ms);
    // Period 0 is the "no pulls" row of the rules: lead falls back to ahead and is not raised.
    EXPECT_EQ((*player)->period, 0u);
    EXPECT_EQ((*player)->lead, (*player)->ahead);
    EXPECT_FALSE((*player)->raised);
}

// Neither mode wraps or rewords the device's error string; the test compares the exact sentence
// the opener returned.
TEST(PlayerStart, FailuresAreTheOutputsSentences) {
    Devices refusing{PLAYER_RATE, shared_out::Opener([](double, shared_out::DeviceCallback, shared_out::Failed) {
                         return std::expected<shared_out::Opened, std::string>(std::unexpected("no audio output device"));
                     })};
    auto [engine, state] = fake();
    auto shared = Player::start(std::move(engine), 0.02, OutputMode::Shared, 0, std::move(refusing));
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "no audio output device");
    // Ownership of the engine passed into start, so a failed start must still destroy it rather
    // than leak or return it.
    EXPECT_TRUE(state->destroyed);  // the engine went with the failed start

    // std::nullopt leaves no shared opener; only the refusing exclusive card is offered.
    auto exclusive = Player::start(quiet_engine(), 0.02, OutputMode::Exclusive, 0,
                                   Devices{PLAYER_RATE, std::nullopt, card("Desk Card: in use by another program in exclusive mode")});
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error(), "Desk Card: in use by another program in exclusive mode");
}

// A 0.0 delay takes the 15 ms exclusive floor, 720 frames. The card's 128-frame period fits inside
// that, as the "two 128-frame periods" rule row shows, so lead stays 720.
TEST(PlayerStart, ExclusivePlaysOnTheCardAndShowsItsDescription) {
    auto player = Player::start(quiet_engine(), 0.0, OutputMode::Exclusive, 0, Devices{PLAYER_RATE, std::nullopt, card()});
    ASSERT_TRUE(player) << player.error();
    const Player& p = **player;
    // 128 frames at 48000 per second is about 2.7 ms, which the description shows as 3 ms.
    EXPECT_EQ(p.device, "Desk Card (exclusive: 3 ms at a time, 24 bits)");
    EXPECT_EQ(p.period, 128u);
    EXPECT_EQ(p.lead, 720u) << "the exclusive floor of 15 ms";
    // 4800 frames is 0.1 s played, proof the card's pacing drives the clock.
    EXPECT_TRUE(eventually([&] { return p.clock->played.load() > 4800; }));
}

// The silent pacer pulls every 480 frames (10 ms), shorter than the 960 ahead, so lead is not
// raised.
TEST(PlayerStart, SilentPlaysAtItsPacersPeriod) {
    auto player = Player::start(quiet_engine(), 0.02, OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    const Player& p = **player;
    EXPECT_EQ(p.device, "silent output");
    EXPECT_EQ(p.period, 480u);
    EXPECT_EQ(p.lead, 960u);
    EXPECT_FALSE(p.raised);
    // With no curve filled in, the touch map returns velocity 77 unchanged.
    EXPECT_EQ(p.touch->at(77), 77);
    EXPECT_FALSE(p.take->recording());
    // An event stamped exactly one lead past now must still be rendered in time. `late_notes`
    // staying 0 confirms that, once rendering has passed its frame by a margin.
    const std::uint64_t at = p.clock->now() + p.lead;
    EXPECT_TRUE(p.events.send(TimedEvent{at, 0, EventKind::NoteOn{60, 90}}));
    EXPECT_TRUE(eventually([&] { return p.stats->rendered.load() > at + 128; }));
    EXPECT_EQ(p.stats->late_notes.load(), 0u);
}

// [section] Host mode

TEST(PlayerHost, EngineWithoutPiecesIsWrappedAndNoRenderThreadStarts) {
    // No settle wait: an output that never pulls would hold every start for the
    // whole 400 ms the player gives a device to settle. The fastest of three
    // starts is the measure, so that a busy machine's slow start is not a fault.
    std::chrono::steady_clock::duration fastest = std::chrono::hours(1);
    // Two warm-up starts are timed along with the measured one, so the smallest of three durations
    // is compared with the settle time.
    for (int i = 0; i < 2; ++i) {
        auto [other, other_state] = fake();
        const auto began = std::chrono::steady_clock::now();
        auto started = Player::start(std::move(other), 0.0125, OutputMode::Host, 44100);
        fastest = std::min(fastest, std::chrono::steady_clock::now() - began);
        ASSERT_TRUE(started) << started.error();
    }
    auto [engine, state] = fake();
    // This engine refuses pieces, yet the player still reports pieces: the host adapter wraps it
    // and feeds it whole blocks.
    state->can_piece = false;
    const auto began = std::chrono::steady_clock::now();
    auto player = Player::start(std::move(engine), 0.0125, OutputMode::Host, 44100);
    fastest = std::min(fastest, std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(player) << player.error();
    Player& p = **player;
#ifndef TARNVIK_UNDER_TSAN
    // ThreadSanitizer's own bookkeeping of the start's large buffers takes
    // about as long as the settle time: there the time says nothing.
    EXPECT_LT(fastest, 400ms);
#endif
    EXPECT_EQ(p.device, "the host");
    EXPECT_TRUE(p.pieces);
    EXPECT_EQ(p.lead, 551u);  // round(0.0125 × 44100 = 551.25)
    // Host mode starts no render thread; the host's render calls drive everything.
    EXPECT_FALSE(p.rendering());
    ASSERT_TRUE(p.host);
    std::vector<float> left(300), right(300);
    p.host->render(left, right);
    EXPECT_EQ(state->blocks, 1u);  // a whole block behind the adapter
    EXPECT_TRUE(state->pieces.empty());
    // The host is told the lead plus the adapter's lookahead, so it can line its own audio up.
    EXPECT_EQ(p.host->latency(), 551u + p.host->renderer().lookahead_frames());
}

TEST(PlayerHost, EventsSoundAtTheirFrameWithTheTouchCurve) {
    auto [engine, state] = fake();
    auto player = Player::start(std::move(engine), 0.01, OutputMode::Host, 48000);
    ASSERT_TRUE(player) << player.error();
    Player& p = **player;
    touch::Touch fixed;
    fixed.shape = touch::Shape::Fixed;
    fixed.loudest = 100;
    // A fixed curve with loudest 100 turns every incoming velocity, here 30, into 100.
    p.touch->fill(fixed);

    std::vector<float> left(256), right(256);
    p.host->event(10, 3, EventKind::NoteOn{60, 30});  // sounds at 0 + 10 + 480
    p.host->render(left, right);
    p.host->event(5, 3, EventKind::NoteOff{60});  // 256 + 5 + 480 = 741
    // Four renders of 256 frames make the clock 1024 and the callback count 4.
    for (int i = 0; i < 3; ++i) p.host->render(left, right);

    ASSERT_EQ(state->events.size(), 2u);
    // The fake records events by block index and offset within the block. Summing the sizes of the
    // earlier pieces turns that into an absolute frame, comparable with offset + lead.
    auto frame_of = [&](const tarnvik_core::stream::testing::Received& r) {
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < r.block; ++i) before += state->pieces[i];
        return before + r.offset;
    };
    EXPECT_EQ(state->events[0].kind, (EventKind::NoteOn{60, 100}));
    EXPECT_EQ(state->events[0].channel, 3);
    EXPECT_EQ(frame_of(state->events[0]), 490u);
    EXPECT_EQ(frame_of(state->events[1]), 741u);
    // The last touch packs the output velocity 100 in the low byte and the incoming 30 in the next
    // byte; bit 16 is also set here.
    EXPECT_EQ(p.touch->last(), 100u | (30u << 8) | (1u << 16));
    EXPECT_EQ(p.clock->now(), 1024u);
    EXPECT_EQ(p.stats->callbacks.load(), 4u);
}

// [section] priorities

// Records the scheduling policy of every thread that renders it, without
// allocating (it may run on threads marked real-time).
class PolicyEngine final : public tarnvik_core::stream::Engine {
public:
    // Several engines and threads share one bitmask, so the policies of all rendering threads
    // collect in a single atomic.
    explicit PolicyEngine(std::shared_ptr<std::atomic<unsigned>> seen) : seen_(std::move(seen)) {}
    void event(std::size_t, EventKind) override {}
    void process(std::span<float> left, std::span<float> right) override { note(left, right); }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override { note(left, right); }
    bool idle() const override { return false; }
    std::size_t active_voices() const override { return 1; }

private:
    void note(std::span<float> left, std::span<float> right) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        // One bit per scheduling policy. fetch_or on an existing atomic neither allocates nor
        // locks, which keeps it usable on real-time threads.
        seen_->fetch_or(1u << priority::scheduling_of().policy);
    }
    std::shared_ptr<std::atomic<unsigned>> seen_;
};

// Both layers report into the same `seen`, so one check covers the render thread and any pool
// worker that renders the second layer.
std::unique_ptr<tarnvik_core::stream::layers::LayerMix> two_layers(const std::shared_ptr<std::atomic<unsigned>>& seen) {
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(PLAYER_RATE);
    for (std::size_t slot = 0; slot < 2; ++slot) {
        mix->set(slot, std::make_unique<PolicyEngine>(seen), {.channels = 0xFFFF});
    }
    return mix;
}

// The kernel ids of this process's threads running SCHED_FIFO at `level`.
std::set<int> fifo_threads(int level) {
    // An unreadable /proc gives an empty set, which makes the priority tests' counts fail rather
    // than crash.
    std::set<int> out;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return out;
    while (dirent* entry = readdir(tasks)) {
        // The "." and ".." entries parse as 0 with atoi and are skipped by the id check.
        const int id = std::atoi(entry->d_name);
        if (id <= 0) continue;
        const priority::Scheduling s = priority::scheduling_of(id);
        if (s.policy == SCHED_FIFO && s.priority == level) out.insert(id);
    }
    closedir(tasks);
    return out;
}

bool fifo_granted() {
    priority::Raised raised = priority::Raised::Not;
    // The raise is tried on a throwaway thread so the test thread keeps its normal policy. join()
    // finishes before `raised` is read.
    std::thread([&] { raised = priority::raise(priority::Level::Render); }).join();
    return raised == priority::Raised::Fifo;
}

TEST(PlayerPriority, RenderThreadPacerAndLayerWorkersRunFifo) {
    if (!fifo_granted()) GTEST_SKIP() << "this machine refuses SCHED_FIFO (no CAP_SYS_NICE or RLIMIT_RTPRIO)";
    // Threads already at FIFO before the player started are subtracted, so only the player's own
    // threads are counted.
    const std::set<int> before = fifo_threads(priority::RENDER_FIFO);
    auto seen = std::make_shared<std::atomic<unsigned>>(0);
    auto player = Player::start(two_layers(seen), 0.02, OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    // 48000 rendered frames is a second of audio, enough time for both the render thread and the
    // pacer to have raised themselves.
    ASSERT_TRUE(eventually([&] { return (*player)->stats->rendered.load() > 48000; }));
    std::set<int> started;
    for (int id : fifo_threads(priority::RENDER_FIFO)) {
        if (!before.contains(id)) started.insert(id);
    }
    EXPECT_GE(started.size(), 2u);  // the render thread and the silent pacer
    // Both layers, on the render thread and on a pool worker, rendered at FIFO only.
    EXPECT_EQ(seen->load(), 1u << SCHED_FIFO);
}

TEST(PlayerPriority, OfflineRenderBesideAPlayingPlayerStaysNormal) {
    if (!fifo_granted()) GTEST_SKIP() << "this machine refuses SCHED_FIFO (no CAP_SYS_NICE or RLIMIT_RTPRIO)";
    auto playing = std::make_shared<std::atomic<unsigned>>(0);
    auto player = Player::start(two_layers(playing), 0.02, OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();

    auto seen = std::make_shared<std::atomic<unsigned>>(0);
    auto mix = two_layers(seen);  // its second layer renders on the render pool, or here
    const std::vector<tarnvik_core::midi::Event> events{{EventKind::NoteOn{60, 90}, 0.0, 0}};
    // 0.2 s at 48000 is 9600 frames, well above the 4096 checked. The render runs on this test
    // thread at normal priority.
    const tarnvik_core::stream::Stereo out = tarnvik_core::stream::render_offline_timed(*mix, events, PLAYER_RATE, 0.2, nullptr);
    EXPECT_GT(out.left.size(), 4096u);
    // Only SCHED_OTHER was seen: the offline render's layers never ran on a thread the player
    // raised.
    EXPECT_EQ(seen->load(), 1u << SCHED_OTHER);
    // A busy machine may not have given the player's render thread a piece yet.
    for (int i = 0; i < 500 && playing->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The player's own layers, by contrast, still render only at FIFO while the offline render
    // runs beside them.
    EXPECT_EQ(playing->load(), 1u << SCHED_FIFO);
}

}  // namespace
}  // namespace tarnvik::player

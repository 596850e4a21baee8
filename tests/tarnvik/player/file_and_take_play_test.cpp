// The file transport and the take replay playing into a silent player: every
// event reaches the engine at the frame it was stamped for, none late. The
// player's delay is 50 ms (pieces are played below 60 ms), and the file's
// first event comes 150 ms in, so that a feeder started or woken late on a busy
// machine, or under ThreadSanitizer, still sends in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tarnvik/keytake/replay.hpp"
#include "tarnvik/player/output_rig.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/player/transport.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;
using tarnvik_core::stream::testing::FakeState;
using testing::eventually;

// The engine's frame of each event it received (pieces rendered before it plus
// its offset), with its kind. Read only once the player is gone.
std::vector<std::pair<std::uint64_t, EventKind>> heard(const FakeState& state) {
    std::vector<std::pair<std::uint64_t, EventKind>> out;
    for (const auto& r : state.events) {
        std::uint64_t frame = r.offset;
        for (std::uint64_t i = 0; i < r.block && i < state.pieces.size(); ++i) frame += state.pieces[i];
        out.emplace_back(frame, r.kind);
    }
    return out;
}

TEST(FileIntoPlayer, EachEventSoundsAtItsFileTimeAfterAJump) {
    auto [engine, state] = fake(0.0f);
    auto player = Player::start(std::move(engine), 0.05, OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    Player& p = **player;
    ASSERT_TRUE(p.pieces);
    {
        auto transport = Transport::start({p.cmd, p.events,
                                           {{EventKind::NoteOn{60, 100}, 0.15, 0},
                                            {EventKind::NoteOff{60}, 0.25, 0},
                                            {EventKind::Sustain{127}, 0.3, 0},
                                            {EventKind::NoteOn{62, 90}, 0.4, 0},
                                            {EventKind::NoteOff{62}, 0.45, 0}},
                                           p.clock->rate, p.clock, p.touch, p.lead});
        ASSERT_TRUE(eventually([&] { return transport.ended(); }, 5s));
        transport.seek(0.35);  // back: pedal down again, then the second note once more
        ASSERT_TRUE(eventually([&] { return transport.position() > 0.35 && transport.ended(); }, 5s));
        transport.stop();
    }
    EXPECT_EQ(p.stats->late_notes.load(), 0u);
    player->reset();  // the render thread is joined: the engine's record may be read
    const auto got = heard(*state);
    ASSERT_GE(got.size(), 5u);
    const std::uint64_t start = got[0].first - 7200;  // the file's time 0
    const std::vector<std::pair<std::uint64_t, EventKind>> first_pass = {
        {start + 7200, EventKind::NoteOn{60, 100}},  {start + 12000, EventKind::NoteOff{60}},
        {start + 14400, EventKind::Sustain{127}},    {start + 19200, EventKind::NoteOn{62, 90}},
        {start + 21600, EventKind::NoteOff{62}}};
    EXPECT_EQ(std::vector(got.begin(), got.begin() + 5), first_pass);
    // After the jump: the panic's release of every key and pedal, then the
    // pedal at the new start frame, and the note 0.05 s after it.
    ASSERT_GE(got.size(), 5u + 3u);
    const std::vector<std::pair<std::uint64_t, EventKind>> panic(got.begin() + 5, got.end() - 3);
    ASSERT_FALSE(panic.empty());
    const std::vector<std::pair<std::uint64_t, EventKind>> rest(got.end() - 3, got.end());
    EXPECT_GE(rest[0].first, panic.back().first + 30 * 48) << "the jump plays 30 ms after the panic";
    EXPECT_EQ(rest[0].second, EventKind::Sustain{127});
    EXPECT_EQ(rest[1], (std::pair<std::uint64_t, EventKind>{rest[0].first + 2400, EventKind::NoteOn{62, 90}}));
    EXPECT_EQ(rest[2], (std::pair<std::uint64_t, EventKind>{rest[0].first + 4800, EventKind::NoteOff{62}}));
}

TEST(TakeIntoPlayer, ALoopRepeatsAtItsLengthToTheFrame) {
    auto [engine, state] = fake(0.0f);
    auto player = Player::start(std::move(engine), 0.05, OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    Player& p = **player;
    auto take = std::make_shared<const keytake::Take>(keytake::Take{
        {{0.0, EventKind::NoteOn{60, 100}}, {0.05, EventKind::Bend{500}}, {0.1, EventKind::NoteOff{60}}}, 0.2});
    auto loop = std::make_shared<std::atomic<bool>>(true);
    auto playing = keytake::play({take, p.events, std::make_shared<ThruPort>(), p.clock, p.lead,
                                  std::make_shared<std::atomic<std::uint8_t>>(4), loop});
    std::this_thread::sleep_for(300ms);  // into the second pass
    loop->store(false);
    ASSERT_TRUE(eventually([&] { return playing.done(); }, 5s));
    EXPECT_EQ(p.stats->late_notes.load(), 0u);
    player->reset();
    const auto got = heard(*state);
    ASSERT_EQ(got.size(), 6u);
    const std::uint64_t s = got[0].first;
    const std::vector<std::pair<std::uint64_t, EventKind>> want = {
        {s, EventKind::NoteOn{60, 100}},        {s + 2400, EventKind::Bend{500}},
        {s + 4800, EventKind::NoteOff{60}},     {s + 9600, EventKind::NoteOn{60, 100}},
        {s + 9600 + 2400, EventKind::Bend{500}}, {s + 9600 + 4800, EventKind::NoteOff{60}}};
    EXPECT_EQ(got, want);
    for (const auto& r : state->events) EXPECT_EQ(r.channel, 4);
}

}  // namespace
}  // namespace tarnvik::player

// A keyboard on the test JACK server (the JACK test peer's port) playing a
// silent player, directly and through thru.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "services/jack_peer.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using tarnvik_core::midi::EventKind;

// Silence, and the frame, channel and velocity of each note-on it is given
// (counting frames from the first it renders).
class NoteEngine final : public tarnvik_core::stream::Engine {
public:
    // Atomic fields, because the player's render thread writes them while the test thread polls
    // them; channel and velocity start at -1 so that an unset value differs from channel 0 or
    // velocity 0.
    struct Seen {
        std::atomic<int> notes{0};
        std::atomic<std::uint64_t> frame{0};
        std::atomic<int> channel{-1};
        std::atomic<int> velocity{-1};
    };
    explicit NoteEngine(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

    // A channel-less event is recorded as if it came on channel 0.
    void event(std::size_t offset, EventKind kind) override { event_on(offset, 0, kind); }
    // Only note-ons are recorded, and notes is bumped last, so a reader that sees notes above zero
    // also sees that note's frame, channel and velocity.
    void event_on(std::size_t offset, std::uint8_t channel, EventKind kind) override {
        if (const auto* on = std::get_if<EventKind::NoteOn>(&kind.value())) {
            // The absolute frame is what was rendered before this piece plus the offset inside it:
            // after three pieces of 256 frames, offset 10 gives 778.
            seen_->frame = rendered_ + offset;
            seen_->channel = channel;
            seen_->velocity = on->velocity;
            ++seen_->notes;
        }
    }
    void process(std::span<float> left, std::span<float> right) override { process_piece(left, right); }
    bool pieces() override { return true; }
    // Writes silence and advances rendered_ by the piece length, so frames count from the first
    // piece rendered.
    void process_piece(std::span<float> left, std::span<float> right) override {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        rendered_ += left.size();
    }
    bool idle() const override { return true; }

private:
    std::shared_ptr<Seen> seen_;
    std::uint64_t rendered_ = 0;
};

class KeyboardOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        peer.emplace("midi", "Peer_Keys");
        // The engine holds seen by shared pointer, so the test can still read it after the player
        // takes ownership of the engine.
        auto started = Player::start(std::make_unique<NoteEngine>(seen), 0.02, OutputMode::Silent, 0);
        ASSERT_TRUE(started) << started.error();
        player = std::move(*started);
        touch::Touch fixed;
        fixed.shape = touch::Shape::Fixed;
        fixed.loudest = 64;  // every velocity becomes 64
        player->touch->fill(fixed);
    }
    // Polls about every 5 ms, for roughly two seconds at most.
    bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::shared_ptr<NoteEngine::Seen> seen = std::make_shared<NoteEngine::Seen>();
    std::optional<JackPeer> peer;
    std::unique_ptr<Player> player;
};

TEST_F(KeyboardOnJack, ANoteOnSoundsOnceAtNowPlusLeadWithItsShapedVelocity) {
    auto input = connect_midi(*player, "peer_keys");
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->second, "Peer_Keys:out");

    const std::uint64_t before = player->clock->now();
    // Status 0x92 is a note-on on zero-based channel 2, with velocity 0x64, which is 100.
    peer->command("send 92 3c 64");
    ASSERT_TRUE(eventually([&] { return seen->notes > 0; }));
    const std::uint64_t after = player->clock->now();
    // The pause lets any duplicate arrive, so the count of one proves the note sounded once.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen->notes, 1);
    EXPECT_EQ(seen->velocity, 64);
    EXPECT_EQ(seen->channel, 2);
    // Stamped at the clock's frame when it arrived, plus the lead.
    EXPECT_GE(seen->frame, before + player->lead);
    EXPECT_LE(seen->frame, after + player->lead);
    // The low 16 bits pack the incoming velocity 100 in the high byte and the shaped 64 in the low
    // byte.
    EXPECT_EQ(player->touch->last() & 0xFFFF, (100u << 8) | 64u);
}

TEST_F(KeyboardOnJack, ThruSendsTheShapedBytesBackAndPlaysNothing) {
    auto port = midiout::connect("peer_keys:in");
    ASSERT_TRUE(port) << port.error();
    auto thru = std::make_shared<ThruPort>();
    thru->port = std::move(port->first);
    // With input passed through, the note-on comes back with velocity 0x40, the shaped 64, while
    // sysex comes back unchanged.
    thru->pass_input = true;
    auto input = connect_midi_thru(*player, "peer_keys", thru);
    ASSERT_TRUE(input) << input.error();

    peer->command("send 90 3c 64");
    peer->command("send f0 7e 7f 06 01 f7");
    const auto got = peer->first_lines("got", 2, 2000ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_EQ(got[1].bytes, (std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen->notes, 0);
}

}  // namespace
}  // namespace tarnvik::player

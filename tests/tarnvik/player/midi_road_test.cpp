// The road from a MIDI keyboard into the player: touch, thru, the key take
// and the player's events.
#include "tarnvik/player/midi_road.hpp"

#include <gtest/gtest.h>

namespace tarnvik::player {
namespace {

using tarnvik_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;
using Kinds = std::vector<EventKind>;

constexpr std::uint64_t NOW = 1000;
constexpr std::uint64_t ROAD_LEAD = 256;

// An output port that keeps what it was sent.
struct KeptPort final : Port {
    explicit KeptPort(std::vector<Bytes>& sent) : sent(sent) {}
    bool send_raw(std::span<const std::uint8_t> bytes) override {
        sent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    std::vector<Bytes>& sent;
};

// The all-off answer to controller 120 or 123: every key, the three pedals, then the controller.
Kinds all_off(std::uint8_t controller) {
    Kinds out;
    for (int k = 0; k < 128; ++k) out.push_back(EventKind::NoteOff{static_cast<std::uint8_t>(k)});
    out.insert(out.end(), {EventKind::Sustain{0}, EventKind::Sostenuto{0}, EventKind::Soft{0},
                           EventKind::Control{controller, 0}});
    return out;
}

class Road : public ::testing::Test {
protected:
    Road() {
        auto [sender, receiver] = channel<TimedEvent>();
        events = std::move(receiver);
        auto clock = std::make_shared<Clock>();
        clock->host = true;  // `now` is the played count, so stamps are exact
        clock->played = NOW;
        road = MidiRoad{sender, std::make_shared<touch::TouchTable>(), std::make_shared<ThruPort>(),
                        std::make_shared<keytake::KeyTake>(), clock, ROAD_LEAD, std::make_shared<HeldKeys>()};
        road.take->arm();
    }

    void thru(bool pass_input) {
        road.thru->port = std::make_unique<KeptPort>(sent);
        road.thru->pass_input = pass_input;
    }
    std::vector<TimedEvent> heard() {
        std::vector<TimedEvent> out;
        while (auto e = events.try_recv()) out.push_back(*e);
        return out;
    }
    Kinds recorded() {
        Kinds out;
        const auto taken = road.take->take_out();
        if (!taken) return {};
        for (const auto& [frame, kind] : *taken) {
            EXPECT_EQ(frame, NOW + ROAD_LEAD);
            out.push_back(kind);
        }
        road.take->arm();
        return out;
    }

    MidiRoad road;
    Receiver<TimedEvent> events;
    std::vector<Bytes> sent;
};

TEST_F(Road, EachMessageReachesThePlayerAndTheTakeAtOneFrameOnItsChannel) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint8_t channel;
        Kinds kinds;
        bool shaped = false;  // went through the touch table (noted in `last`)
    };
    const std::vector<Case> cases{
        {"note-on", {0x92, 60, 100}, 2, {EventKind::NoteOn{60, 100}}, true},
        {"note-on at velocity 0 is a note-off", {0x90, 60, 0}, 0, {EventKind::NoteOff{60}}},
        {"a lone status byte: missing data count as 0", {0x93}, 3, {EventKind::NoteOff{0}}},
        {"all notes off", {0xB5, 123, 0}, 5, all_off(123)},
        {"system exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 0, {}},
        {"bend centre", {0xE1, 0x00, 0x40}, 1, {EventKind::Bend{0}}},
        {"bend top", {0xE1, 0x7F, 0x7F}, 1, {EventKind::Bend{8191}}},
        {"bend bottom", {0xE1, 0x00, 0x00}, 1, {EventKind::Bend{-8192}}},
        {"nothing", {}, 0, {}},
    };
    for (const auto& c : cases) {
        const std::uint32_t last = road.touch->last();
        road.take_message(c.bytes);
        EXPECT_EQ(road.touch->last() != last, c.shaped) << c.what;
        Kinds kinds;
        for (const auto& e : heard()) {
            EXPECT_EQ(e.frame, NOW + ROAD_LEAD) << c.what;
            EXPECT_EQ(e.channel, c.channel) << c.what;
            kinds.push_back(e.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
        EXPECT_EQ(recorded(), c.kinds) << c.what;
    }
}

TEST_F(Road, TheTouchTableShapesWhatTheEngineThePortAndTheTakeGet) {
    touch::Touch fixed;
    fixed.shape = touch::Shape::Fixed;
    fixed.loudest = 64;  // every velocity becomes 64
    road.touch->fill(fixed);

    road.take_message(Bytes{0x90, 60, 100});
    const auto played = heard();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].kind, (EventKind{EventKind::NoteOn{60, 64}}));
    EXPECT_EQ(recorded(), (Kinds{EventKind::NoteOn{60, 64}}));
    EXPECT_EQ(road.touch->last(), 0x10000u | (100u << 8) | 64u);

    thru(true);
    road.take_message(Bytes{0x90, 61, 100});
    EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 61, 64}}));
    EXPECT_EQ(recorded(), (Kinds{EventKind::NoteOn{61, 64}}));
    EXPECT_EQ(road.touch->last(), 0x20000u | (100u << 8) | 64u);

    road.take_message(Bytes{0x90, 61, 0});  // not shaped
    EXPECT_EQ(sent.back(), (Bytes{0x90, 61, 0}));
    EXPECT_EQ(road.touch->last() >> 16, 2u);
}

TEST_F(Road, ThruPassesTheBytesOutAndRecordsEveryKindButPlaysNothing) {
    thru(true);
    const Bytes sysex{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    road.take_message(Bytes{0xB5, 123, 0});
    road.take_message(sysex);
    EXPECT_EQ(sent, (std::vector<Bytes>{{0xB5, 123, 0}, sysex}));
    EXPECT_EQ(recorded(), all_off(123));
    EXPECT_TRUE(heard().empty());
}

TEST_F(Road, ThruThatDoesNotPassInputDropsEverything) {
    thru(false);
    road.take_message(Bytes{0x90, 60, 100});
    road.take_message(Bytes{0xB0, 64, 127});
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(heard().empty());
    EXPECT_TRUE(recorded().empty());
}

// Closing an input lets go of what its keyboard still holds, through the same
// road: the keys down (and only those, on their own channels) and the pedals
// that keep notes sounding; keys already up, an all-notes-off and the soft
// pedal leave nothing to let go. To the player, or out of the thru port it plays.
TEST_F(Road, LettingGoReleasesExactlyWhatTheKeyboardHolds) {
    const std::vector<Bytes> played{
        {0x90, 60, 100}, {0x90, 64, 100}, {0x80, 64, 0},  // 60 held on channel 1, 64 let go
        {0x92, 67, 90},  {0xB2, 64, 127}, {0xB2, 67, 127},  // channel 3: a key, sustain down, soft pedal
        {0x95, 40, 90},  {0xB5, 123, 0},                  // channel 6: all notes off lets go of its key
        {0x9F, 72, 90},  {0xBF, 66, 127},                  // channel 16: a key and sostenuto
    };
    const std::vector<Bytes> released{{0x80, 60, 0}, {0x82, 67, 0}, {0xB2, 64, 0}, {0x8F, 72, 0}, {0xBF, 66, 0}};
    for (const bool through_port : {false, true}) {
        SCOPED_TRACE(through_port ? "thru port" : "player");
        road.held = std::make_shared<HeldKeys>();
        sent.clear();
        if (through_port) thru(true);
        for (const Bytes& message : played) road.take_message(message);
        heard();
        recorded();
        sent.clear();

        road.release_held();
        if (through_port) {
            EXPECT_EQ(sent, released);
            EXPECT_TRUE(heard().empty());
        } else {
            std::vector<Bytes> got;
            for (const TimedEvent& e : heard()) {
                EXPECT_EQ(e.frame, NOW + ROAD_LEAD);
                const auto c = static_cast<std::uint8_t>(e.channel);
                if (const auto* off = e.kind.get_if<EventKind::NoteOff>()) got.push_back({std::uint8_t(0x80 | c), off->key, 0});
                if (const auto* pedal = e.kind.get_if<EventKind::Sustain>()) got.push_back({std::uint8_t(0xB0 | c), 64, pedal->value});
                if (const auto* pedal = e.kind.get_if<EventKind::Sostenuto>()) got.push_back({std::uint8_t(0xB0 | c), 66, pedal->value});
            }
            EXPECT_EQ(got, released);
        }
        EXPECT_EQ(recorded().size(), released.size()) << "the take hears the keys let go";
        sent.clear();
        road.release_held();
        EXPECT_TRUE(heard().empty() && sent.empty()) << "nothing is held any more";
    }
}

}  // namespace
}  // namespace tarnvik::player

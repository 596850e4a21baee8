// The layer mixer's slots and routing, checked with fake engines that record
// what reaches them.
#include "tarnvik_core/stream/layers.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "support/realtime_guard.hpp"

namespace tarnvik_core::stream::layers {
namespace {

using midi::EventKind;
using testing::fake;
using testing::FakeState;
using testing::Received;

// Sample rate for every mixer here: one millisecond is 48 frames, so the 10 ms delays below become
// 480 frames and an event sent at frame 100 falls due at 580.
constexpr double RATE = 48000.0;

// channels is a bit mask with bit c standing for channel c, so 0b0110 hears channels 1 and 2. Left
// at their defaults, the other arguments give no delay, no octave shift and a 0 dB layer level.
LayerSettings on(std::uint16_t channels, float delay_ms = 0.0f, std::int8_t octave = 0, float level = 0.0f) {
    return LayerSettings{.level_db = level, .delay_ms = delay_ms, .channels = channels, .octave = octave};
}

// The room is stored in the fake's state before set(), so the mixer finds it at install and can
// pick or make a hall by its name. Filling a slot that is already taken retires the engine there
// to the ringing list, as several tests below rely on.
std::shared_ptr<FakeState> put(LayerMix& mix, std::size_t slot, const LayerSettings& settings,
                               std::optional<TakenRoom> room = std::nullopt) {
    auto [engine, state] = fake();
    state->room = std::move(room);
    mix.set(slot, std::move(engine), settings);
    return state;
}

// With no room object only the name and level are used, which is enough to test how halls are
// shared or made by name.
TakenRoom named_room(const char* name, float level = 1.0f) { return TakenRoom{name, nullptr, level}; }

// Renders one 1024-frame block into zeroed buffers and throws the sound away. It is used to
// deliver queued events and to apply new gains.
void render_block(LayerMix& mix) {
    std::vector<float> l(1024), r(1024);
    mix.process(l, r);
}

// Counts only note-offs whose channel equals the given one. A hard release sends 128 per channel
// it touches, so the counts show which channels were released.
std::size_t count_note_offs(const FakeState& s, std::optional<std::uint8_t> channel) {
    std::size_t n = 0;
    for (const Received& r : s.events) n += r.kind.is<EventKind::NoteOff>() && r.channel == channel ? 1 : 0;
    return n;
}

// Each octave moves a key by 12. 120 + 12 = 132 and 11 − 12 = −1 fall off the 0..127 keyboard and
// give nullopt, and 127 − 24 = 103. Events that carry no key pass through unchanged for any shift.
TEST(LayerSettings, ShiftMovesKeysAndDropsThoseThatLeaveTheKeyboard) {
    struct Case {
        std::int8_t octave;
        EventKind in;
        std::optional<EventKind> out;
    };
    const std::vector<Case> cases = {
        {1, EventKind::NoteOn{60, 90}, EventKind::NoteOn{72, 90}},
        {1, EventKind::NoteOn{120, 90}, std::nullopt},
        {-1, EventKind::NoteOff{11}, std::nullopt},
        {-2, EventKind::NoteOff{127}, EventKind::NoteOff{103}},
        {1, EventKind::NoteArt{60, 30, midi::Art::Vibrato}, EventKind::NoteArt{72, 30, midi::Art::Vibrato}},
        {-1, EventKind::NoteBend{40, -700}, EventKind::NoteBend{28, -700}},
        {3, EventKind::Sustain{127}, EventKind::Sustain{127}},
        {3, EventKind::Control{1, 64}, EventKind::Control{1, 64}},
        {-3, EventKind::Bend{-8192}, EventKind::Bend{-8192}},
    };
    for (const Case& c : cases) {
        // 0xFFFF listens on all sixteen channels, so only the octave decides the result. The
        // kind's number and the octave are printed to show which case failed.
        EXPECT_EQ(on(0xFFFF, 0, c.octave).shifted(c.in), c.out) << int(c.in.number()) << " octave " << int(c.octave);
    }
}

// 10 ms × 48 = 480 frames. 300 ms is clamped to 12000 frames, a quarter second at this rate.
// Negative and NaN delays become 0, and 0.5 ms at 44100 Hz (22.05 frames) rounds to 22.
TEST(LayerSettings, DelayIsClampedAndRounded) {
    EXPECT_EQ(on(1, 10.0f).delay_frames(RATE), 480u);
    EXPECT_EQ(on(1, 300.0f).delay_frames(RATE), 12000u);
    EXPECT_EQ(on(1, -5.0f).delay_frames(RATE), 0u);
    EXPECT_EQ(on(1, std::nanf("")).delay_frames(RATE), 0u);
    EXPECT_EQ(on(1, 0.5f).delay_frames(44100.0), 22u);  // 22.05
    // This delay is about 1.1338 ms, which makes 50 frames at 44100 Hz before float error. The
    // expected 50 holds only if the product is rounded and not cut off.
    EXPECT_EQ(on(1, 0.01f / 0.441f * 50.0f).delay_frames(44100.0), 50u);
}

// With every slot empty the mix hears all channels and no slot hears any of them. hearers()
// returns one bit per slot: slots 0 and 3 hear channel 0, giving 0b01001, and only slot 3 hears
// channel 1.
TEST(LayerMix, HearsEveryChannelUntilASlotIsFilled) {
    LayerMix mix(RATE);
    for (std::uint8_t c = 0; c < 16; ++c) {
        EXPECT_TRUE(mix.hears(c));
        EXPECT_EQ(mix.hearers(c), 0);
    }
    put(mix, 0, on(0b0001));
    put(mix, 3, on(0b0011));
    EXPECT_TRUE(mix.hears(0));
    // 17 mod 16 = 1, which slot 3's mask covers.
    EXPECT_TRUE(mix.hears(17));  // taken modulo 16
    EXPECT_FALSE(mix.hears(2));
    EXPECT_EQ(mix.hearers(0), 0b01001);
    EXPECT_EQ(mix.hearers(1), 0b01000);
    EXPECT_EQ(mix.hearers(5), 0);
}

// The table covers both ends of the channel range: channel 18 wraps to 2 and reaches b (+12) and c
// (−12). Key 120 is dropped by b and becomes 108 on c. Tempo reaches every layer on any channel. A
// level event is used by the mixer and reaches no engine, and sustain on channel 7 finds no
// listener.
TEST(LayerMix, RoutesByChannelWithOctaveAndPassesTheChannelOn) {
    LayerMix mix(RATE);
    auto a = put(mix, 0, on(0b0001));
    auto b = put(mix, 1, on(0b0110, 0, 1));
    auto c = put(mix, 4, on(0b0100, 0, -1));
    struct Case {
        std::uint8_t channel;
        EventKind kind;
        std::vector<Received> a, b, c;
    };
    const std::vector<Case> cases = {
        {0, EventKind::NoteOn{60, 90}, {{5, 0, EventKind::NoteOn{60, 90}, 0}}, {}, {}},
        {1, EventKind::NoteOn{60, 90}, {}, {{5, 1, EventKind::NoteOn{72, 90}, 0}}, {}},
        {18, EventKind::NoteOff{60}, {}, {{5, 2, EventKind::NoteOff{72}, 0}}, {{5, 2, EventKind::NoteOff{48}, 0}}},
        {2, EventKind::NoteOn{120, 90}, {}, {}, {{5, 2, EventKind::NoteOn{108, 90}, 0}}},  // none on b
        {9, EventKind::Tempo{120.0f}, {{5, 9, EventKind::Tempo{120.0f}, 0}}, {{5, 9, EventKind::Tempo{120.0f}, 0}},
         {{5, 9, EventKind::Tempo{120.0f}, 0}}},
        {0, EventKind::Level{-6.0f}, {}, {}, {}},
        {7, EventKind::Sustain{127}, {}, {}, {}},
    };
    // The recorded events are cleared for each case, so each expectation covers only that one
    // event.
    for (const Case& k : cases) {
        a->events.clear();
        b->events.clear();
        c->events.clear();
        mix.event_on(5, k.channel, k.kind);
        EXPECT_EQ(a->events, k.a) << "channel " << int(k.channel) << " kind " << int(k.kind.number());
        EXPECT_EQ(b->events, k.b) << "channel " << int(k.channel) << " kind " << int(k.kind.number());
        EXPECT_EQ(c->events, k.c) << "channel " << int(k.channel) << " kind " << int(k.kind.number());
    }
    // A key that left the keyboard is not held; the others are.
    EXPECT_FALSE(mix.layer(1)->held.test(120 + 12 - 12));
    // A layer keeps one set of held keys shared by all its channels, so a note-off on another of
    // its channels clears the key.
    EXPECT_EQ(mix.layer(1)->held.count(), 0u);  // 72 was released on channel 2
    EXPECT_TRUE(mix.layer(0)->held.test(60));
    EXPECT_TRUE(mix.layer(4)->held.test(108));
}

// A note-on with velocity 0 counts as a release. Pedal values 64 and up count as down and lower
// values as up, so 64 sets sustain and 63 leaves sostenuto off.
TEST(LayerMix, TracksHeldKeysAndPedals) {
    LayerMix mix(RATE);
    put(mix, 0, on(1));
    mix.event(0, EventKind::NoteOn{60, 1});
    mix.event(0, EventKind::NoteOn{62, 1});
    mix.event(0, EventKind::NoteOn{62, 0});  // velocity 0 releases
    mix.event(0, EventKind::Sustain{64});
    mix.event(0, EventKind::Sostenuto{63});
    const Layer& l = *mix.layer(0);
    EXPECT_TRUE(l.held.test(60));
    EXPECT_FALSE(l.held.test(62));
    EXPECT_TRUE(l.sustain);
    EXPECT_FALSE(l.sostenuto);
}

// Each channel keeps its own level with a stamp. band_level() takes the level of whichever channel
// in the mask was set most recently, and gives 1.0 when none was set or the mask is empty.
TEST(LayerMix, LevelEventsSetTheChannelGainOfEveryLayerListeningThere) {
    LayerMix mix(RATE);
    put(mix, 0, on(0b1000, 0, 0, -3.0f));
    put(mix, 1, on(0b1001));
    put(mix, 2, on(0b0001));
    mix.event_on(0, 0, EventKind::Level{-12.0f});
    mix.event_on(0, 3, EventKind::Level{-6.0f});
    const ChannelLevels& levels = mix.channel_levels();
    EXPECT_EQ(band_level(levels, 0b1000), std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_EQ(band_level(levels, 0b1001), std::pow(10.0f, -6.0f / 20.0f));  // channel 3 was levelled last
    EXPECT_EQ(band_level(levels, 0b0001), std::pow(10.0f, -12.0f / 20.0f));
    EXPECT_EQ(band_level(levels, 0b0110), 1.0f);  // never levelled
    EXPECT_EQ(band_level(levels, 0), 1.0f);
    // Gains are computed when a block is rendered: slot 0's −6 dB band level times its own −3 dB
    // setting. Slot 2 has only the −12 dB level of channel 0.
    render_block(mix);
    EXPECT_EQ(mix.layer(0)->gain, std::pow(10.0f, -6.0f / 20.0f) * std::pow(10.0f, -3.0f / 20.0f));
    EXPECT_EQ(mix.layer(2)->gain, std::pow(10.0f, -12.0f / 20.0f));
}

// When two channels have the same stamp, the higher channel wins: channel 9's 0.25 is picked over
// channel 2's 0.5.
TEST(LayerMix, EqualStampsGoToTheHigherChannel) {
    ChannelLevels levels{};
    levels[2] = ChannelLevel{0.5f, 7};
    levels[9] = ChannelLevel{0.25f, 7};
    EXPECT_EQ(band_level(levels, (1u << 2) | (1u << 9)), 0.25f);
}

// With a 10 ms delay the note-on waits in the queue, due at 100 + 480 = 580, and the engine
// receives nothing yet.
TEST(LayerMix, DelayedEventsQueueAndKeepTheirOrder) {
    LayerMix mix(RATE);
    auto s = put(mix, 0, on(1, 10.0f));
    mix.event(100, EventKind::NoteOn{60, 90});
    ASSERT_EQ(mix.layer(0)->queue.size(), 1u);
    EXPECT_EQ(mix.layer(0)->queue[0].frame, 580u);
    EXPECT_TRUE(s->events.empty());
    // Without delay, an event still waits behind what is queued.
    mix.mix(0, on(1, 0.0f));
    // Once something is queued, an undelayed event is appended too instead of going straight
    // through. The render then delivers both in due-frame order.
    mix.event(7, EventKind::NoteOff{60});
    ASSERT_EQ(mix.layer(0)->queue.size(), 2u);
    EXPECT_EQ(mix.layer(0)->queue[1].frame, 7u);
    render_block(mix);
    // Delivered by due frame: the note-off (7) before the note-on (580).
    const std::vector<Received> want = {{7, 0, EventKind::NoteOff{60}, 0}, {580, 0, EventKind::NoteOn{60, 90}, 0}};
    EXPECT_EQ(s->events, want);
    EXPECT_TRUE(mix.layer(0)->queue.empty());
    mix.event(9, EventKind::NoteOn{61, 90});  // the queue is empty again: straight through
    EXPECT_EQ(s->events.back(), (Received{9, 0, EventKind::NoteOn{61, 90}, 1}));
}

// Replacing slot 0 retires the old engine with key 60 held on channel 1. The cases show the
// ringing engine takes releases, including velocity-0 note-ons, as well as pedals and bends inside
// its old mask, but no new note and nothing outside the mask.
TEST(LayerMix, RingingEnginesGetEverythingButNewNotes) {
    LayerMix mix(RATE);
    auto old = put(mix, 0, on(0b0011));
    mix.event_on(0, 1, EventKind::NoteOn{60, 90});
    auto fresh = put(mix, 0, on(0b0011));
    ASSERT_EQ(mix.ringing().size(), 1u);
    old->events.clear();
    struct Case {
        std::uint8_t channel;
        EventKind kind;
        bool reaches_old;
    };
    const std::vector<Case> cases = {
        {1, EventKind::NoteOn{61, 90}, false},
        {1, EventKind::NoteOn{60, 0}, true},
        {0, EventKind::NoteOff{60}, true},
        {1, EventKind::Sustain{127}, true},
        {1, EventKind::Bend{100}, true},
        {2, EventKind::NoteOff{60}, false},  // outside the mask
        {2, EventKind::Tempo{90.0f}, false},  // the ringing mask counts for tempo too
    };
    for (const Case& c : cases) {
        old->events.clear();
        mix.event_on(3, c.channel, c.kind);
        if (c.reaches_old) {
            EXPECT_EQ(old->events, (std::vector<Received>{{3, c.channel, c.kind, 0}})) << int(c.kind.number());
        } else {
            EXPECT_TRUE(old->events.empty()) << int(c.kind.number());
        }
    }
}

// Pedals are tracked per channel even with no layer present. A new layer is sent the latest
// sustain among its channels (channel 1's 127 overrides channel 3's 20) and the soft pedal from
// channel 3. A sostenuto at 0, or one on a channel outside 0b1010, is not replayed.
TEST(LayerMix, ANewLayerGetsThePedalsDownOnItsChannels) {
    LayerMix mix(RATE);
    mix.event_on(0, 3, EventKind::Sustain{20});
    mix.event_on(0, 1, EventKind::Sustain{127});  // set last among channels 1 and 3
    mix.event_on(0, 1, EventKind::Sostenuto{0});  // 0 is not replayed
    mix.event_on(0, 3, EventKind::Soft{90});
    mix.event_on(0, 5, EventKind::Sostenuto{100});  // outside the new mask
    auto s = put(mix, 2, on(0b1010));
    const std::vector<Received> want = {{0, 1, EventKind::Sustain{127}, 0}, {0, 3, EventKind::Soft{90}, 0}};
    EXPECT_EQ(s->events, want);
    EXPECT_TRUE(mix.layer(2)->sustain);
    EXPECT_FALSE(mix.layer(2)->sostenuto);
}

// A soft retire drops the queued note-on but keeps the queued note-off, and the key stays held.
TEST(LayerMix, SoftRetireDropsQueuedNotesAndHardRetireReleasesEveryChannel) {
    LayerMix mix(RATE);
    auto s = put(mix, 0, on(0b0101, 5.0f));
    mix.event_on(0, 0, EventKind::NoteOn{60, 90});
    mix.event_on(0, 0, EventKind::NoteOff{59});
    mix.retire(0, false);
    ASSERT_EQ(mix.ringing().size(), 1u);
    ASSERT_EQ(mix.ringing()[0].queue.size(), 1u);
    EXPECT_EQ(mix.ringing()[0].queue[0].kind, EventKind(EventKind::NoteOff{59}));
    EXPECT_TRUE(mix.ringing()[0].held.test(60));  // still counts as held
    EXPECT_FALSE(mix.layer(0).has_value());

    auto h = put(mix, 1, on(0b0101, 5.0f));
    mix.event_on(0, 2, EventKind::NoteOn{60, 90});
    mix.event_on(0, 2, EventKind::Sustain{127});
    // clear() retires hard. On each of the mask's two channels it sends 128 note-offs and sustain,
    // sostenuto and soft at 0, so 2 × 131 events. The record then gets 60 s of hold and a 6 s fade
    // whose last 4 s carry the fall to zero.
    mix.clear(1);
    // Channels 0 and 2: 128 note-offs and three pedals at 0 on each.
    EXPECT_EQ(count_note_offs(*h, 0), 128u);
    EXPECT_EQ(count_note_offs(*h, 2), 128u);
    EXPECT_EQ(count_note_offs(*h, 1), 0u);
    EXPECT_EQ(h->events.size(), 2u * 131u);
    EXPECT_EQ(h->events.back(), (Received{0, 2, EventKind::Soft{0}, 0}));
    const Ringing& r = mix.ringing()[1];
    EXPECT_TRUE(r.queue.empty());
    EXPECT_FALSE(r.holds_anything());
    EXPECT_EQ(r.hold, 60u * 48000u);
    EXPECT_EQ(r.fade_len, 4u * 48000u);
    EXPECT_EQ(r.fade_left, 6u * 48000u);
    EXPECT_EQ(r.slot, 1u);
}

// RINGING_MOST sets the limit. Each retire past it cuts one record that is not already cut: the
// oldest one holding no key, or the oldest of all when every record holds keys. A cut record
// releases its keys and fades over 12000 frames from full level. In the five-retire case the 4th
// retire cuts index 1 and the 5th cuts index 3.
TEST(LayerMix, BeyondThreeRingingTheIdlestOldestAreCut) {
    struct Case {
        std::vector<bool> holding;  // per retired engine, oldest first
        std::vector<bool> cut;
    };
    const std::vector<Case> cases = {
        {{false, false, false, false}, {true, false, false, false}},
        {{true, false, true, false}, {false, true, false, false}},
        {{true, true, true, true}, {true, false, false, false}},
        {{true, false, true, false, false}, {false, true, false, true, false}},
    };
    for (const Case& c : cases) {
        LayerMix mix(RATE);
        for (bool holding : c.holding) {
            put(mix, 0, on(1));
            if (holding) mix.event(0, EventKind::NoteOn{60, 90});
            mix.retire(0, false);
        }
        ASSERT_EQ(mix.ringing().size(), c.cut.size());
        for (std::size_t i = 0; i < c.cut.size(); ++i) {
            const Ringing& r = mix.ringing()[i];
            if (c.cut[i]) {
                EXPECT_EQ(r.fade_left, 12000u) << i;  // a quarter second from full level
                EXPECT_EQ(r.fade_len, 12000u) << i;
                EXPECT_FALSE(r.holds_anything()) << i;
            } else {
                EXPECT_EQ(r.fade_left, 6u * 48000u) << i;
                EXPECT_EQ(r.holds_anything(), c.holding[i]) << i;
            }
        }
    }
}

// Changing only the level or the delay keeps keys held. Changing the octave or the mask sends 128
// note-offs on each of the old mask's channels, 2 × 128 = 256, and the new settings are stored in
// every case.
TEST(LayerMix, MixReleasesKeysOnlyWhenChannelsOrOctaveChange) {
    struct Case {
        LayerSettings next;
        std::size_t note_offs;
    };
    const std::vector<Case> cases = {
        {on(0b11, 0, 0, -6.0f), 0},
        {on(0b11, 20.0f), 0},
        {on(0b11, 0, 1), 256},
        {on(0b01), 256},  // released on the old mask's channels
    };
    for (const Case& c : cases) {
        LayerMix mix(RATE);
        auto s = put(mix, 0, on(0b11));
        mix.event_on(0, 1, EventKind::NoteOn{60, 90});
        s->events.clear();
        mix.mix(0, c.next);
        EXPECT_EQ(count_note_offs(*s, 0) + count_note_offs(*s, 1), c.note_offs);
        EXPECT_EQ(mix.layer(0)->held.any(), c.note_offs == 0);
        EXPECT_EQ(mix.layer(0)->settings, c.next);
    }
}

// Slot 2's own engine is retired hard into the ringing list, keeping slot 2 as its slot. Slot 0's
// engine takes over slot 2 with the new +1 octave. That change releases its keys, and key 60 then
// plays as 72.
TEST(LayerMix, MoveLayerRetiresTheTargetAndAppliesTheSettings) {
    LayerMix mix(RATE);
    auto a = put(mix, 0, on(1));
    auto b = put(mix, 2, on(1));
    mix.event(0, EventKind::NoteOn{60, 90});
    mix.move_layer(0, 2, on(1, 0, 1));
    EXPECT_FALSE(mix.layer(0).has_value());
    ASSERT_TRUE(mix.layer(2).has_value());
    EXPECT_EQ(count_note_offs(*b, 0), 128u);  // the target was retired hard
    EXPECT_EQ(count_note_offs(*a, 0), 128u);  // the moved layer's octave changed
    ASSERT_EQ(mix.ringing().size(), 1u);
    EXPECT_EQ(mix.ringing()[0].slot, 2u);
    a->events.clear();
    mix.event(0, EventKind::NoteOn{60, 90});
    EXPECT_EQ(a->events.back().kind, EventKind(EventKind::NoteOn{72, 90}));
}

// Silencing a slot reaches the ringing engines retired from that same slot (ringing[0] came from
// slot 1) and leaves the others alone.
TEST(LayerMix, SilenceReachesTheRingingEnginesOfTheSlot) {
    LayerMix mix(RATE);
    put(mix, 1, on(1));
    mix.retire(1, false);
    put(mix, 2, on(1));
    mix.retire(2, false);
    put(mix, 1, on(1));
    mix.silence(1, true);
    EXPECT_TRUE(mix.layer(1)->silenced);
    EXPECT_TRUE(mix.ringing()[0].silenced);
    EXPECT_FALSE(mix.ringing()[1].silenced);
    // A silenced slot passes its state to the next engine installed there, at
    // gain 0; the retired one keeps its full gain and the share it fell to.
    render_block(mix);
    put(mix, 1, on(1));
    EXPECT_TRUE(mix.layer(1)->silenced);
    EXPECT_EQ(mix.layer(1)->gain, 0.0f);
    const Ringing& r = mix.ringing().back();
    EXPECT_TRUE(r.silenced);
    EXPECT_EQ(r.gain, 1.0f);  // the full gain; it sounds with share 0
    EXPECT_EQ(r.share, 0.0f);
}

// Halls are matched by room name. With the same name the hall and its running level 0.5 stay,
// while the layer keeps its own room_level of 0.9. A new name adds hall 1, and a layer with no
// room has no hall and a room level of 1.
TEST(LayerMix, SameRoomNameKeepsTheHallAndANewNameMakesAnother) {
    LayerMix mix(RATE);
    put(mix, 0, on(1), named_room("hall A", 0.5f));
    ASSERT_EQ(mix.halls().size(), 1u);
    EXPECT_EQ(mix.layer(0)->own_hall, 0u);
    put(mix, 0, on(1), named_room("hall A", 0.9f));
    EXPECT_EQ(mix.halls().size(), 1u);
    EXPECT_EQ(mix.layer(0)->own_hall, 0u);
    EXPECT_EQ(mix.halls()[0]->level, 0.5f);  // the running room keeps its level
    EXPECT_EQ(mix.layer(0)->room_level, 0.9f);
    put(mix, 0, on(1), named_room("hall B"));
    ASSERT_EQ(mix.halls().size(), 2u);
    EXPECT_EQ(mix.layer(0)->own_hall, 1u);
    EXPECT_EQ(mix.ringing().back().hall, 0u);  // the old engine rings on in the old hall
    put(mix, 1, on(1));  // no room: no hall
    EXPECT_FALSE(mix.layer(1)->own_hall.has_value());
    EXPECT_EQ(mix.layer(1)->room_level, 1.0f);
}

// The ringing engine from slot 2 adds one voice to the 3 + 4 of the live layers.
TEST(LayerMix, EngineQueriesSumOverLayersAndRingingEngines) {
    LayerMix mix(RATE);
    auto a = put(mix, 0, on(1, 0, 1));
    auto b = put(mix, 1, on(2, 5.0f));
    put(mix, 2, on(1));
    mix.retire(2, false);
    a->voices = 3;
    b->voices = 4;
    EXPECT_EQ(mix.active_voices(), 3u + 4u + 1u);
    EXPECT_EQ(mix.notes_ahead(), 4u);  // ringing engines do not count
    const Parts parts = mix.take_parts();
    EXPECT_EQ(parts.field[0], 3u);
    EXPECT_EQ(parts.field[Parts::BUSIEST], 4u);

    // Prefetch goes through each listening layer's octave shift: a hears channel 0 at +1 (60 →
    // 72). Only b hears channel 1, so it gets both requests, and the retired slot 2 gets none.
    mix.prefetch(60, 80);
    mix.prefetch_on(1, 120, 80);
    EXPECT_EQ(a->prefetched, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{72, 80}}));
    EXPECT_EQ(b->prefetched, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{60, 80}, {120, 80}}));

    // b's 5 ms delay queues both events. forget_announced() drops the queued note-on but keeps the
    // note-off, and the live engines are told to forget too.
    mix.event_on(0, 1, EventKind::NoteOn{61, 80});
    mix.event_on(0, 1, EventKind::NoteOff{62});
    mix.forget_announced();
    ASSERT_EQ(mix.layer(1)->queue.size(), 1u);
    EXPECT_EQ(mix.layer(1)->queue[0].kind, EventKind(EventKind::NoteOff{62}));
    EXPECT_EQ(a->forgets, 1);
    EXPECT_EQ(mix.layers(), &mix);
    EXPECT_FALSE(mix.take_room().has_value());
}

// idle() needs every engine to report idle and every queue to be empty. The 5 ms delay keeps the
// note-off waiting.
TEST(LayerMix, IdleNeedsQuietEnginesAndEmptyQueues) {
    LayerMix mix(RATE);
    EXPECT_TRUE(mix.idle());
    auto a = put(mix, 0, on(1, 5.0f));
    EXPECT_FALSE(mix.idle());
    a->idle = true;
    EXPECT_TRUE(mix.idle());
    mix.event(0, EventKind::NoteOff{1});
    EXPECT_FALSE(mix.idle());  // an event still waits
}

// Engines are switched to pieces in slot order. The first refusal returns false but leaves the mix
// in piece mode, so slot 2 after the refusal stays unswitched while an engine installed later is
// switched at once.
TEST(LayerMix, PiecesAsksEveryEngineUntilOneRefuses) {
    LayerMix mix(RATE);
    auto a = put(mix, 0, on(1));
    auto b = put(mix, 1, on(1));
    b->can_piece = false;
    auto c = put(mix, 2, on(1));
    EXPECT_FALSE(mix.pieces());
    EXPECT_TRUE(mix.piece_mode());
    EXPECT_TRUE(a->piece_mode);
    EXPECT_FALSE(c->piece_mode);
    auto d = put(mix, 3, on(1));  // engines installed in piece mode are switched too
    EXPECT_TRUE(d->piece_mode);
}

// Slot indexes are checked, and one out of range aborts with "index out of bounds" instead of
// returning.
TEST(LayerMixDeathTest, ASlotBeyondFourEndsTheProgram) {
    LayerMix mix(RATE);
    EXPECT_DEATH(mix.retire(5, true), "index out of bounds");
    EXPECT_DEATH(mix.mix(7, LayerSettings{}), "index out of bounds");
}


// What a disposal was handed, destroyed only when the test says so.
struct Handed {
    // Each entry pairs an object with the function that destroys it, kept just as the disposal
    // handed them over.
    std::vector<std::pair<void*, void (*)(void*) noexcept>> objects;
    // The lambda captures nothing, so it converts to a plain function pointer, and the Handed
    // object travels as the context pointer. It only records, so nothing is destroyed during the
    // measured calls.
    Disposal disposal() {
        return Disposal{this, [](void* self, void* object, void (*destroy)(void*) noexcept) noexcept {
                            static_cast<Handed*>(self)->objects.emplace_back(object, destroy);
                        }};
    }
    // Runs every recorded destroyer when the test ends, so handed-over objects are freed outside
    // the measured windows.
    ~Handed() {
        for (auto& [object, destroy] : objects) destroy(object);
    }
};

// Reserving first keeps the disposal's own emplace_back from allocating inside the measured
// window.
TEST(LayerMix, APreparedLayerInstallsWithoutMemoryAndWhatIsLetGoIsHandedOver) {
    Handed handed;
    handed.objects.reserve(8);
    LayerMix mix(RATE);
    mix.hand_remains_to(handed.disposal());
    std::shared_ptr<FakeState> old = put(mix, 0, on(1), named_room("hall A"));
    auto [engine, state] = fake();
    state->room = named_room("hall A");  // the same room again: the handed-over copy goes
    auto [other_engine, other] = fake();
    std::unique_ptr<Prepared> ready = LayerMix::prepare(std::move(engine));
    std::unique_ptr<Prepared> second = LayerMix::prepare(std::move(other_engine));

    // prepare() has already done the allocations, so installing both prepared engines must
    // allocate and free nothing. The second "hall A" room is handed over, not freed.
    const tarnvik_core::testing::AllocationCount before = tarnvik_core::testing::allocations_here();
    mix.set(1, std::move(second), on(2));
    mix.set(0, std::move(ready), on(1));
    const tarnvik_core::testing::AllocationCount after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations - before.allocations, 0u);
    EXPECT_EQ(after.frees - before.frees, 0u);
    ASSERT_EQ(handed.objects.size(), 1u);  // the duplicate hall
    EXPECT_EQ(mix.halls().size(), 1u);

    // Finished engines leave in their records with their queues, handed over, not freed.
    old->idle = true;
    other->idle = true;
    mix.clear(1);
    ASSERT_EQ(mix.ringing().size(), 2u);
    render_block(mix);
    EXPECT_TRUE(mix.ringing().empty());
    EXPECT_EQ(handed.objects.size(), 3u);
    EXPECT_FALSE(old->destroyed);
    EXPECT_FALSE(other->destroyed);
}

// Thirty installs into slot 0, each leaving the previous engine ringing with key 60 held.
TEST(LayerMix, QuickInstallsTakeNoMemoryAndRingAtMostTheRoomMadeForThem) {
    // A preset stepped through quickly replaces one slot's engine again and
    // again while every old one still rings with a key held.
    Handed handed;
    // Reserving 64 entries in advance keeps the handed-over records from allocating during the
    // loop.
    handed.objects.reserve(64);
    LayerMix mix(RATE);
    mix.hand_remains_to(handed.disposal());
    std::vector<std::unique_ptr<Prepared>> ready;
    std::vector<std::shared_ptr<FakeState>> states;
    for (int i = 0; i < 30; ++i) {
        auto [engine, state] = fake();
        state->record = false;  // the fake's own notebook would take memory
        ready.push_back(LayerMix::prepare(std::move(engine)));
        states.push_back(state);
    }
    const tarnvik_core::testing::AllocationCount before = tarnvik_core::testing::allocations_here();
    for (auto& engine : ready) {
        mix.set(0, std::move(engine), on(1));
        mix.event(0, EventKind::NoteOn{60, 90});
    }
    const tarnvik_core::testing::AllocationCount after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations - before.allocations, 0u);
    EXPECT_EQ(after.frees - before.frees, 0u);
    // 29 engines are retired. RINGING_MOST of them stay ringing and the other 29 − RINGING_MOST go
    // to the disposal, not to the heap.
    EXPECT_EQ(mix.ringing().size(), RINGING_MOST);
    EXPECT_EQ(handed.objects.size(), 30u - 1u - RINGING_MOST) << "the oldest were handed over, not freed";
    for (const auto& state : states) EXPECT_FALSE(state->destroyed);
}

}  // namespace
}  // namespace tarnvik_core::stream::layers

// The tonewheel organ engine: keys, contacts, percussion, controllers and live changes.
#include "tarnvik_core/stream/organ.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::organ {
namespace {

using midi::EventKind;
// Every engine in this file runs at 48 kHz, so 1 ms is 48 frames; the timing bounds below convert
// with that figure.
constexpr double engine_rate = 48000.0;

// Selects engine 1 first, then sets each row through Params::set so its range checks apply; a
// refused row fails the test and names the row.
params::Params engine_params(std::initializer_list<std::pair<std::string_view, double>> rows = {}) {
    params::Params p;
    EXPECT_TRUE(p.set("engine", 1).has_value());
    for (const auto& [name, value] : rows) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

// The seed drives the random contact timing, so engines built with equal seeds schedule identical
// changes.
std::unique_ptr<OrganEngine> make(std::initializer_list<std::pair<std::string_view, double>> rows = {},
                                  uint64_t seed = 1) {
    return std::make_unique<OrganEngine>(engine_params(rows), engine_rate, seed);
}

// The pending changes in the order they were scheduled.
std::vector<Change> scheduled(const OrganEngine& e) {
    // The tests do not rely on the order of pending(); sorting by seq restores scheduling order,
    // so a contact's closing, chatter and opening can be read in sequence.
    std::vector<Change> all(e.pending().begin(), e.pending().end());
    std::sort(all.begin(), all.end(), [](const Change& a, const Change& b) { return a.seq < b.seq; });
    return all;
}

// Forgets every pending change (their keys are long done in these tests).
void render_pending_away(OrganEngine& e);

// Renders `frames` frames in pieces of `piece`.
void render_frames(OrganEngine& e, size_t frames, size_t piece = 1024) {
    // The buffers always hold 1024 frames. A whole 1024-frame piece goes through process, and any
    // shorter tail goes through process_piece on its first n frames.
    std::vector<float> l(1024), r(1024);
    for (size_t done = 0; done < frames; done += piece) {
        const size_t n = std::min(piece, frames - done);
        if (n == 1024) e.process(l, r);
        else e.process_piece(std::span<float>(l).first(n), std::span<float>(r).first(n));
    }
}

// Keeps rendering whole blocks until nothing is pending, so it returns only once every scheduled
// change has fallen due.
void render_pending_away(OrganEngine& e) {
    while (!e.pending().empty()) render_frames(e, 1024);
}

TEST(OrganKeys, ChannelsChooseTheManualAndKeysFoldIntoItsCompass) {
    struct Case { double manuals; uint8_t channel, key; size_t manual; uint8_t folded; size_t contacts; };
    // Pedals fold an octave lower and have only 2 contacts, against 9 on the manuals. Pedal key 60
    // sounds as 48 and pedal 20 rises to 32; on a manual, 12 rises to 24 and 127 falls to 103.
    const Case cases[] = {
        {1, 2, 60, 2, 48, 2},   // third channel: the pedals, an octave down
        {1, 1, 60, 1, 60, 9},   // second channel: the lower manual
        {1, 9, 60, 0, 60, 9},   // any other channel: the upper manual
        {0, 1, 60, 0, 60, 9},   // manuals off: every channel plays the upper manual
        {0, 0, 12, 0, 24, 9},   // below the compass: folded up
        {0, 0, 127, 0, 103, 9}, // above it: folded down
        {1, 2, 20, 2, 32, 2},
    };
    for (const Case& c : cases) {
        auto e = make({{"manuals", c.manuals}});
        e->event_at(0, c.channel, EventKind::NoteOn{c.key, 100});
        EXPECT_TRUE(e->held(c.manual, c.folded)) << int(c.key);
        EXPECT_EQ(e->active_voices(), 1u);
        size_t closing = 0;
        // Counts the closing changes on the struck key. Chatter can add more closings, so the
        // count is only a lower bound.
        for (const Change& ch : e->pending()) closing += ch.closed && ch.manual == c.manual && ch.key == c.folded;
        EXPECT_GE(closing, c.contacts);
        // The distinct contact indices in the schedule must number exactly the manual's contact
        // count.
        std::vector<bool> seen(9, false);
        for (const Change& ch : e->pending()) seen[ch.contact] = true;
        EXPECT_EQ(static_cast<size_t>(std::count(seen.begin(), seen.end(), true)), c.contacts);
    }
}

TEST(OrganKeys, ARepeatedPressIsIgnoredAndOneReleaseLetsGo) {
    auto e = make();
    e->event_at(0, 0, EventKind::NoteOn{12, 100});
    const size_t after_first = e->pending().size();
    // Keys 12 and 24 fold to the same upper key, 24, so this second press schedules nothing new.
    e->event_at(10, 0, EventKind::NoteOn{24, 90});  // the same folded key
    EXPECT_EQ(e->pending().size(), after_first);
    e->event_at(10, 0, EventKind::NoteOn{36, 90});  // another key
    EXPECT_EQ(e->active_voices(), 2u);
    // Releasing by the folded number lets go of the key that was pressed as 12.
    e->event_at(20, 0, EventKind::NoteOff{24});
    EXPECT_FALSE(e->held(0, 24));
    EXPECT_TRUE(e->held(0, 36));
    e->event_at(20, 0, EventKind::NoteOn{36, 0});  // velocity 0 releases too
    EXPECT_EQ(e->active_voices(), 0u);
}

TEST(OrganKeys, HarderPlayingClosesContactsSoonerAndLouder) {
    struct Case { uint8_t velocity; double organ_velocity, level, within_ms; };
    // With organ_velocity 1, velocity 1 scales the level by 10^(-1.5·126/127), about 30 dB down;
    // organ_velocity 0 keeps full level whatever the velocity. Full velocity closes every contact
    // within 1.5 ms (72 frames), and the softest within 5 ms (240 frames).
    const Case cases[] = {{127, 1.0, 1.0, 1.5}, {1, 1.0, std::pow(10.0, -1.5 * 126.0 / 127.0), 5.0}, {1, 0.0, 1.0, 5.0}};
    for (const Case& c : cases) {
        auto e = make({{"organ_velocity", c.organ_velocity}});
        const uint64_t t = 5000;
        e->event_at(t, 0, EventKind::NoteOn{60, c.velocity});
        EXPECT_NEAR(e->level(0, 60), c.level, 1e-12);
        std::vector<bool> first_seen(9, false);
        uint64_t latest = 0;
        size_t bounces = 0;
        // In scheduled order, each contact's first change must close it; every later opening of
        // that contact counts as a bounce.
        for (const Change& ch : scheduled(*e)) {
            if (!first_seen[ch.contact]) {
                ASSERT_TRUE(ch.closed);
                first_seen[ch.contact] = true;
                latest = std::max(latest, ch.at - t);
            } else {
                bounces += !ch.closed;
            }
        }
        EXPECT_LE(static_cast<double>(latest), std::round(c.within_ms * 0.001 * engine_rate)) << int(c.velocity);
        EXPECT_LE(bounces, 27u);  // at most three a contact
    }
}

// A contact may chatter up to three times as it closes (opening again after
// 0.04 to 0.2 ms, closing after 0.04 to 0.25 ms), and bounces once, half of
// the time, as it opens.
TEST(OrganKeys, ContactsChatterAsTheyCloseAndBounceAsTheyOpen) {
    auto e = make();
    std::vector<int> chatter(5, 0);
    size_t released = 0, bounced = 0;
    // Seventy keys give 630 contacts, enough for each chatter count from 0 to 3 to turn up more
    // than 60 times.
    for (uint8_t key = 30; key < 100; ++key) {
        // clock() advances with rendering, so each press lands after the previous key's changes
        // have been played away.
        const uint64_t t = e->clock();
        e->event_at(t, 0, EventKind::NoteOn{key, 64});
        std::vector<std::vector<Change>> by_contact(9);
        for (const Change& ch : scheduled(*e))
            if (ch.key == key) by_contact[ch.contact].push_back(ch);
        for (const auto& changes : by_contact) {
            // Closings and openings alternate, starting with a closing, so a contact that ends
            // closed has an odd number of changes. Half that number is its chatter count, and
            // anything above three would land in bucket 4.
            ASSERT_EQ(changes.size() % 2, 1u);
            chatter[std::min<size_t>(changes.size() / 2, 4)] += 1;
            for (size_t i = 1; i < changes.size(); ++i) {
                const uint64_t gap = changes[i].at - changes[i - 1].at;
                EXPECT_EQ(changes[i].closed, i % 2 == 0);
                EXPECT_GE(gap, 2u);  // at 48 kHz: 0.04 ms rounds to 2 frames
                // The upper bounds come from the timing: a reclose after up to 0.25 ms is 12
                // frames, and a reopen after up to 0.2 ms rounds to 10 frames.
                EXPECT_LE(gap, changes[i].closed ? 12u : 10u);
            }
        }
        const size_t before = e->pending().size();
        e->event_at(t + 1000, 0, EventKind::NoteOff{key});
        // The release adds one opening per contact (9 in all) plus two changes for each bounce,
        // which gives (changes - 9) / 2 bounces.
        const size_t release_changes = e->pending().size() - before;
        released += 9;
        bounced += (release_changes - 9) / 2;
        // Clears the schedule so that the next key starts from an empty pending list.
        render_pending_away(*e);
    }
    EXPECT_EQ(chatter[4], 0);  // never more than three
    for (int bounces = 0; bounces < 4; ++bounces) EXPECT_GT(chatter[bounces], 60) << bounces;
    EXPECT_NEAR(static_cast<double>(bounced) / released, 0.5, 0.1);
}

TEST(OrganKeys, TheSameSeedGivesTheSameContactTimes) {
    // a and b share seed 7 while c uses seed 8; all three receive the same three events.
    auto a = make({}, 7), b = make({}, 7), c = make({}, 8);
    for (auto* e : {a.get(), b.get(), c.get()}) {
        e->event_at(0, 0, EventKind::NoteOn{60, 100});
        e->event_at(30, 0, EventKind::NoteOn{64, 80});
        e->event_at(500, 0, EventKind::NoteOff{60});
    }
    const auto times = [](const OrganEngine& e) {
        std::vector<uint64_t> at;
        for (const Change& ch : scheduled(e)) at.push_back(ch.at);
        return at;
    };
    EXPECT_EQ(times(*a), times(*b));
    EXPECT_NE(times(*a), times(*c));
}

TEST(OrganKeys, AReleaseBeforeAnyContactClosedLeavesNothingSounding) {
    // Speaker and drive are off, so nothing but the key could hold the mixes above zero.
    auto e = make({{"speaker", 0}, {"drive", 0}});
    e->event(0, EventKind::NoteOn{60, 1});  // contacts close 1.5 to 5 ms later
    // The release comes one frame after the press, well before the 72 to 240 frames any contact
    // needs to close.
    e->event(1, EventKind::NoteOff{60});
    // 4096 frames runs far past the latest possible closing at 240 frames, so any closing still
    // scheduled would have fired by now.
    render_frames(*e, 4096);
    for (size_t c = 0; c < 9; ++c) EXPECT_FALSE(e->contact(0, 60, c));
    EXPECT_TRUE(e->pending().empty());
    EXPECT_TRUE(e->mixes().all_targets_zero());
}

TEST(OrganKeys, ContactsCloseWhileHeldAndOpenAfterRelease) {
    auto e = make();
    e->event(0, EventKind::NoteOn{60, 100});
    // 1024 frames covers the whole 5 ms closing window, so every contact has closed by this point.
    render_frames(*e, 1024);
    for (size_t c = 0; c < 9; ++c) EXPECT_TRUE(e->contact(0, 60, c)) << c;
    EXPECT_FALSE(e->mixes().all_targets_zero());
    e->event(0, EventKind::NoteOff{60});
    render_frames(*e, 1024);
    for (size_t c = 0; c < 9; ++c) EXPECT_FALSE(e->contact(0, 60, c)) << c;
}

// A file can pile thousands of presses and releases on one instant. Only each
// key's latest press or release can still matter: the contact changes stay
// within the room reserved for that, and none that matters is lost: released
// keys fall silent, keys left down sound with every contact.
TEST(OrganKeys, APileOfNotesAtOneInstantStaysInItsRoomAndLosesNothing) {
    struct Case { const char* what; bool last_press_stays; };
    const Case cases[] = {{"every key released at last", false}, {"every fifth key left down", true}};
    for (const Case& c : cases) {
        // manuals 1 maps channels 0, 1 and 2 to the upper, lower and pedal manuals, so the loops
        // below strike all three.
        auto e = make({{"manuals", 1}});
        render_frames(*e, 1024);
        // Every event of the pile lands on this one frame, 100 frames past the current clock.
        const uint64_t t = e->clock() + 100;
        size_t most = 0;
        // Sixty rounds alternate between presses (even rounds) and releases (odd rounds). Round 59
        // is the last release, and the keys that stay down skip it, so their final event is the
        // press from round 58.
        for (int round = 0; round < 60; ++round) {
            for (uint8_t channel = 0; channel < 3; ++channel)
                for (uint8_t key = 24; key <= (channel == 2 ? 48 : 108); ++key) {  // each key its own, unfolded
                    const bool press = round % 2 == 0;
                    const bool stays = c.last_press_stays && key % 5 == 0;
                    if (round == 59 && stays) continue;
                    // The velocity 1 + key % 127 varies how hard each key is struck, and with it
                    // the contact timing.
                    if (press) e->event_at(t, channel, EventKind::NoteOn{key, static_cast<uint8_t>(1 + key % 127)});
                    else e->event_at(t, channel, EventKind::NoteOff{key});
                    // Tracks the largest pending list seen at any point while the pile is
                    // delivered.
                    most = std::max(most, e->pending().size());
                }
        }
        // 195 keys (85 on each manual, 25 on the pedals), each given 60 events on one frame, must
        // still fit in changes_room.
        EXPECT_LE(most, OrganEngine::changes_room) << c.what;
        render_pending_away(*e);
        render_frames(*e, 1024);
        // Pedals check only their 2 contacts; each contact must end closed exactly when its key is
        // held.
        for (size_t manual = 0; manual < 3; ++manual)
            for (uint8_t key = 24; key <= 108; ++key)
                for (size_t contact = 0; contact < (manual == 2 ? 2u : 9u); ++contact)
                    ASSERT_EQ(e->contact(manual, key, contact), e->held(manual, key))
                        << c.what << ": manual " << manual << " key " << int(key) << " contact " << contact;
        EXPECT_EQ(e->active_voices() > 0, c.last_press_stays) << c.what;
        EXPECT_EQ(e->mixes().all_targets_zero(), !c.last_press_stays) << c.what;
    }
}

TEST(OrganPercussion, OnlyTheFirstKeyOfALegatoPhraseStrikes) {
    // Percussion is on, and manuals 1 lets channel 1 reach the lower manual.
    auto e = make({{"perc", 1}, {"manuals", 1}});
    e->event_at(0, 0, EventKind::NoteOn{60, 100});
    EXPECT_EQ(e->perc_env(), 1.0);
    // 4800 frames is 0.1 s of decay, enough to take the envelope below one half.
    render_frames(*e, 4800);
    const double decayed = e->perc_env();
    EXPECT_LT(decayed, 0.5);
    e->event_at(e->clock(), 0, EventKind::NoteOn{62, 100});  // legato: 60 still down
    // A press while another upper key is still down leaves the envelope where the decay left it.
    EXPECT_EQ(e->perc_env(), decayed);
    e->event_at(e->clock(), 0, EventKind::NoteOff{60});
    e->event_at(e->clock(), 0, EventKind::NoteOff{62});
    e->event_at(e->clock(), 1, EventKind::NoteOn{48, 100});  // the lower manual never strikes
    EXPECT_EQ(e->perc_env(), decayed);
    // With every upper key up, the next press restarts the envelope at 1.
    e->event_at(e->clock(), 0, EventKind::NoteOn{64, 100});  // detached: strikes again
    EXPECT_EQ(e->perc_env(), 1.0);
}

TEST(OrganControllers, ModWheelSwitchesTheSpeakerAndExpressionTheSwell) {
    struct Case { double speed; uint8_t value; uint8_t expected; };
    // A wheel at 64 or above gives speed 1 from any knob setting, and 1 to 63 gives 0. A wheel at
    // 0 keeps a knob of 2 but turns a knob of 1 into 0.
    const Case cases[] = {{2, 0, 2}, {2, 1, 0}, {2, 64, 1}, {0, 127, 1}, {1, 63, 0}, {1, 0, 0}};
    for (const Case& c : cases) {
        auto e = make({{"speaker_speed", c.speed}});
        e->event_at(0, 0, EventKind::Control{1, c.value});
        EXPECT_EQ(e->speaker()->speed(), c.expected) << c.speed << " " << int(c.value);
    }
    auto off = make({{"speaker", 0}});
    off->event_at(0, 0, EventKind::Control{1, 127});
    // With the speaker off there is nothing to switch, and the wheel does not create a speaker.
    EXPECT_EQ(off->speaker(), nullptr);

    auto e = make();
    // Expression at 0 brings the swell to zero within the following second of rendering.
    e->event(0, EventKind::Control{11, 0});
    render_frames(*e, 48000);
    EXPECT_NEAR(e->swell(), 0.0, 1e-12);
}

TEST(OrganControllers, AllNotesOffReleasesEveryManual) {
    // Both controllers, 120 and 123, are tried, each sent on channel 7, which holds no key of its
    // own.
    for (uint8_t cc : {120, 123}) {
        auto e = make({{"manuals", 1}});
        e->event_at(0, 0, EventKind::NoteOn{60, 100});
        e->event_at(0, 1, EventKind::NoteOn{62, 100});
        e->event_at(0, 2, EventKind::NoteOn{36, 100});
        EXPECT_EQ(e->active_voices(), 3u);
        e->event_at(5, 7, EventKind::Control{cc, 0});
        EXPECT_EQ(e->active_voices(), 0u);
    }
}

// Switching the manuals off while keys are held on the lower manual and the
// pedals lets those keys go; they could never be released afterwards.
TEST(OrganControllers, TurningTheManualsOffReleasesLowerAndPedalKeys) {
    auto e = make({{"manuals", 1}});
    e->event(0, EventKind::NoteOn{60, 100});
    // event_on carries the channel: 1 reaches the lower manual and 2 the pedals.
    e->event_on(0, 1, EventKind::NoteOn{62, 100});
    e->event_on(0, 2, EventKind::NoteOn{36, 100});
    render_frames(*e, 1024);
    // After this retune every channel plays the upper manual, so only key 60 on the upper manual
    // stays held.
    EXPECT_TRUE(e->retune(engine_params({{"manuals", 0}})));
    EXPECT_TRUE(e->held(0, 60));
    EXPECT_FALSE(e->held(1, 62));
    EXPECT_FALSE(e->held(2, 36));
    render_frames(*e, 2048);
    EXPECT_FALSE(e->contact(1, 62, 2));
    EXPECT_FALSE(e->contact(2, 36, 0));
    e->event(0, EventKind::Control{123, 0});  // and all-notes-off still finds the rest
    render_frames(*e, 4096);
    EXPECT_EQ(e->active_voices(), 0u);
    EXPECT_TRUE(e->mixes().all_targets_zero());
}

TEST(OrganLive, ARegistrationChangeIsAdoptedByHeldKeys) {
    // Only the 8' drawbar sounds, and leakage 0 keeps all other wheels out of the mix.
    auto e = make({{"upper_16", 0}, {"upper_513", 0}, {"upper_8", 8}, {"leakage", 0}, {"perc", 0}});
    e->event(0, EventKind::NoteOn{69, 127});
    render_frames(*e, 2048);
    // bus_of[0] gives the upper manual's bus, and target holds one level per wheel, indexed from
    // zero.
    const auto& mix = e->mixes();
    EXPECT_GT(mix.target[mix.bus_of[0]][45], 0.0);  // wheel 46
    EXPECT_EQ(mix.target[mix.bus_of[0]][57], 0.0);  // wheel 58, the 4'
    // The retune swaps the 8' drawbar for the 4' while key 69 is held, so the wheel an octave (12
    // wheels) higher takes over without a new key event.
    e->retune(engine_params({{"upper_16", 0}, {"upper_513", 0}, {"upper_8", 0}, {"upper_4", 8}, {"leakage", 0}}));
    EXPECT_EQ(e->mixes().target[e->mixes().bus_of[0]][45], 0.0);
    EXPECT_GT(e->mixes().target[e->mixes().bus_of[0]][57], 0.0);
    // moving shows that the mix is still gliding from its old targets to the new ones.
    EXPECT_TRUE(e->mixes().moving);
    // Releasing after the change leaves no residue.
    e->event(0, EventKind::NoteOff{69});
    render_frames(*e, 4096);
    EXPECT_TRUE(e->mixes().all_targets_zero());
    EXPECT_FALSE(e->mixes().moving);
}

TEST(OrganLive, TheScannerIsRebuiltOnlyWhenItsChoiceChanges) {
    // Vibrato 3 runs the scanner, and after one block its phase has advanced.
    auto e = make({{"vibrato", 3}});
    render_frames(*e, 1024);
    const double phase = e->scanner().phase();
    EXPECT_GT(phase, 0.0);
    // A retune that keeps vibrato at 3 keeps the same scanner, and so its phase.
    e->retune(engine_params({{"vibrato", 3}, {"upper_8", 4}}));
    EXPECT_EQ(e->scanner().phase(), phase);
    // A different vibrato choice builds a fresh scanner at phase zero; choice 5 is a chorus.
    e->retune(engine_params({{"vibrato", 5}}));
    EXPECT_EQ(e->scanner().phase(), 0.0);
    EXPECT_TRUE(e->scanner().chorus());
    // Drive and speaker come and go with their knobs.
    e->retune(engine_params({{"drive", 0}, {"speaker", 0}}));
    EXPECT_EQ(e->drive_stage(), nullptr);
    EXPECT_EQ(e->speaker(), nullptr);
    // Turning drive and speaker back on builds new stages from the new values. Drive 0.5 gives a
    // bias of 0.075, balance -0.5 gives a horn gain of 0.5, and walls 0.25 gives path 1 a gain of
    // 0.1.
    e->retune(engine_params({{"drive", 0.5}, {"speaker", 1}, {"speaker_balance", -0.5}, {"speaker_walls", 0.25}}));
    ASSERT_NE(e->drive_stage(), nullptr);
    EXPECT_EQ(e->drive_stage()->bias(), 0.075);
    ASSERT_NE(e->speaker(), nullptr);
    EXPECT_EQ(e->speaker()->horn_gain(), 0.5);
    EXPECT_DOUBLE_EQ(e->speaker()->path(1).gain, 0.1);
}

TEST(OrganChoice, WantedAndLiveKnobs) {
    params::Params p;
    // An empty table does not select this engine; setting engine to 1 does.
    EXPECT_FALSE(wanted(p));
    ASSERT_TRUE(p.set("engine", 1).has_value());
    EXPECT_TRUE(wanted(p));
    size_t live = 0;
    // Counts the table rows that retune can take live, 37 in all. They include the drawbars and
    // the speaker knobs, but not the engine choice, the output gain, the equaliser, the reverb or
    // other engines' rows.
    for (const params::ParamSpec& spec : params::SPECS) live += live_knob(spec.name);
    EXPECT_EQ(live, 37u);
    for (std::string_view name : {"upper_16", "manuals", "speaker_width", "organ_velocity", "key_click"})
        EXPECT_TRUE(live_knob(name)) << name;
    for (std::string_view name : {"engine", "gain", "eq_1k", "reverb_amount", "pipe_swell", "osc1_wave"})
        EXPECT_FALSE(live_knob(name)) << name;
}

}  // namespace
}  // namespace tarnvik_core::stream::organ

// Take recording through the renderer: the state table, the take's first
// second, its events' times, and every way it ends.
#include <gtest/gtest.h>

#include <cmath>

#include "rig.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/offline.hpp"
#include "tarnvik_core/stream/subtractive.hpp"

namespace tarnvik::player {
namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;

// At this rate a step of 128 frames is 16 ms, so the takes' second-long Begins and multi-second
// endings fit in a few hundred steps.
constexpr double TAKE_RATE = 8000.0;  // short takes: 3 s of quiet is 188 steps

// Collects, in arrival order, pointers to the records holding one alternative of the Rec variant;
// the pointers point into recs and are valid only while that vector lives.
template <class Kind>
std::vector<const Kind*> all_of(const std::vector<Rec>& recs) {
    std::vector<const Kind*> out;
    for (const Rec& r : recs) {
        if (const auto* k = std::get_if<Kind>(&r.value)) out.push_back(k);
    }
    return out;
}

// Cmd::Record takes the quiet-after time first and the on/off flag second; the helper swaps them
// so most calls need only the flag.
Cmd record(bool on, std::optional<double> after = std::nullopt) { return Cmd{Cmd::Record{after, on}}; }

// record_state reads 0 for idle, 1 for armed and 2 for recording; each pair of lines below sends
// one command in one state and checks where it lands.
TEST(Recorder, StateTable) {
    testing::Rig rig(fake().first, true, TAKE_RATE);
    auto state = [&] { return rig.stats->record_state.load(); };
    rig.command(record(false));  // idle, off: nothing
    rig.step();
    EXPECT_EQ(state(), 0);
    rig.command(record(true));
    rig.command(record(true));  // armed, on: ignored
    rig.step();
    EXPECT_EQ(state(), 1);
    rig.command(record(false));  // armed, off: idle, nothing sent
    rig.step();
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(rig.received().empty());

    rig.command(record(true));
    // The note is stamped 130 frames past what has been rendered, so it falls in the second of the
    // next two steps, and it is the note that turns armed into recording.
    rig.send(rig.renderer->rendered() + 130, 0, EventKind::NoteOn{60, 90});
    rig.steps(2);
    EXPECT_EQ(state(), 2);
    rig.command(record(true));  // recording, on: ignored
    rig.command(record(false));  // first off: keeps running for 4 s
    rig.step();
    EXPECT_EQ(state(), 2);
    rig.command(record(false));  // second off: ends at once
    rig.step();
    EXPECT_EQ(state(), 0);
    const std::vector<Rec> recs = rig.received();
    ASSERT_FALSE(recs.empty());
    ASSERT_TRUE(std::holds_alternative<Rec::Begin>(recs.front().value));
    ASSERT_TRUE(std::holds_alternative<Rec::End>(recs.back().value));
    // A take ended by a second off is not trimmed: its End asks for no frames to be cut.
    EXPECT_EQ(std::get<Rec::End>(recs.back().value).cut_frames, 0u);
}

TEST(Recorder, AFirstNoteInThePlayersFirstSecondCountsFromOneSecondBeforeTheStart) {
    testing::Rig rig(fake().first, true, TAKE_RATE);
    rig.command(record(true));
    // Frame 40 lies in the player's very first step, so there is no earlier audio for the Begin to
    // hold.
    rig.send(40, 2, EventKind::NoteOn{60, 90});
    rig.step();
    const std::vector<Rec> recs = rig.received();
    ASSERT_GE(recs.size(), 3u);
    const std::vector<float> begin = std::get<Rec::Begin>(recs[0].value).samples.to_vector();
    // The Begin is one second of interleaved stereo: 2 × 8000 samples, all silence because the
    // second before frame 0 was never rendered.
    EXPECT_EQ(begin.size(), 2 * 8000u);
    EXPECT_TRUE(std::all_of(begin.begin(), begin.end(), [](float x) { return x == 0.0f; }));
    const auto events = all_of<Rec::Event>(recs);
    ASSERT_EQ(events.size(), 1u);
    // Event times count from the Begin's first frame: 8000 frames of the held second plus the
    // note's own frame 40.
    EXPECT_EQ(events[0]->at, 8000u + 40u);
    EXPECT_EQ(events[0]->channel, 2);
    // Only the step that holds the note becomes an Audio piece.
    EXPECT_EQ(all_of<Rec::Audio>(recs).size(), 1u);
}

TEST(Recorder, TheBeginHoldsTheLastSecondAndTheTakeIsTheMixBeforeTheVolume) {
    auto [engine, state] = fake(0.3f);
    testing::Rig rig(std::move(engine), true, TAKE_RATE);
    // The volume is set low so that the checks below prove it never reaches the take.
    rig.stats->volume_db = -20.0f;
    rig.command(record(true));
    rig.steps(100);  // 12800 frames rendered while armed: the Begin holds frames 4800..12799
    rig.send(rig.renderer->rendered(), 0, EventKind::NoteOn{60, 90});
    rig.steps(2);
    const std::vector<Rec> recs = rig.received();
    // The Begin followed by each Audio piece in order makes the whole take, as interleaved left
    // and right samples.
    std::vector<float> take = std::get<Rec::Begin>(recs.at(0).value).samples.to_vector();
    for (const auto* a : all_of<Rec::Audio>(recs)) {
        const std::vector<float> more = a->samples.to_vector();
        take.insert(take.end(), more.begin(), more.end());
    }
    // 8000 held frames plus the two steps after the note (2 × 128 = 256 frames), in two channels.
    ASSERT_EQ(take.size(), 2u * (8000 + 256));
    for (std::size_t f = 0; f < take.size() / 2; ++f) {
        // The Begin starts 8000 frames before frame 12800, so frame f of the take is the engine's
        // frame 4800 + f.
        const float expected = tarnvik_core::stream::testing::FakeEngine::signal(0.3f, 4800 + f);
        ASSERT_EQ(take[2 * f], expected) << f;
        // The right channel is the fake's own −0.5 × left, compared exactly, so no volume or
        // limiter stage touched it.
        ASSERT_EQ(take[2 * f + 1], -0.5f * expected) << f;
    }
    EXPECT_EQ(rig.stats->take_frames.load(), 8000u + 256u);
}

TEST(Recorder, OnlyHeldKeysReleasesAreRecordedAndPedalsHeldAtTheStartComeFirst) {
    testing::Rig rig(fake().first, true, TAKE_RATE);
    rig.send(0, 1, EventKind::Sostenuto{70});
    rig.step();
    rig.command(record(true));
    // A release of a key pressed before arming must not open or enter the take.
    rig.send(128, 0, EventKind::NoteOff{61});  // never held: not recorded
    rig.send(130, 0, EventKind::NoteOn{60, 90});
    rig.send(140, 0, EventKind::NoteOff{60});
    rig.send(141, 0, EventKind::Level{-3.0f});  // never recorded
    rig.send(142, 0, EventKind::Control{1, 64});
    rig.step();
    const std::vector<Rec> recs = rig.received();
    const auto events = all_of<Rec::Event>(recs);
    // Four events: the pedal held at the start, then the press, the release and the controller, in
    // that order.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]->kind, EventKind(EventKind::Sostenuto{70}));
    // A pedal already held when the take begins is stamped at the take's first frame, ahead of
    // every played event.
    EXPECT_EQ(events[0]->at, 0u);
    EXPECT_EQ(events[0]->channel, 1);
    EXPECT_EQ(events[1]->kind, EventKind(EventKind::NoteOn{60, 90}));
    EXPECT_EQ(events[2]->kind, EventKind(EventKind::NoteOff{60}));
    // Frames 140 − 130 = 10: the gap between press and release survives into the take.
    EXPECT_EQ(events[2]->at - events[1]->at, 10u);
    EXPECT_EQ(events[3]->kind, EventKind(EventKind::Control{1, 64}));
}

// One way a take can end: what the engine plays after the release, the quiet-after setting, how
// many offs are sent, and the length and cut the take should then have.
struct Ending {
    const char* name;
    float value;                  // the engine's signal after the note is released
    std::optional<double> after;  // after_last_note
    int offs;                     // Record offs sent right after the note
    double ends_after_s;          // expected length of the take after the release, about
    // Frames the End asks to be trimmed; for "silence" it is 3 × 8000 + 64 − 12000 = 12064.
    std::uint64_t cut_frames;
    friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class RecorderEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(RecorderEnds, AtTheRightTimeWithTheRightCut) {
    const Ending& c = GetParam();
    auto [engine, state] = fake(0.5f);
    testing::Rig rig(std::move(engine), true, TAKE_RATE);
    rig.command(record(true, c.after));
    rig.send(0, 0, EventKind::NoteOn{60, 90});
    // Press and release both fall in the first step, so from then on the fake's value decides
    // whether the take hears sound.
    rig.send(64, 0, EventKind::NoteOff{60});
    rig.step();
    // Set after the first step: 0 makes the tail silent, 0.5 keeps it sounding so only a command
    // or the quiet-after setting can end the take.
    state->value = c.value;
    for (int i = 0; i < c.offs; ++i) rig.command(record(false));
    std::size_t steps = 0;
    // Steps are counted until the take leaves recording; the cap of 2000 steps (32 s here) stops a
    // take that never ends.
    while (rig.stats->record_state.load() == 2 && steps < 2000) {
        rig.step();
        ++steps;
    }
    // For example, 188 steps × 128 / 8000 = 3.008 s, within 0.02 of the expected 3.0.
    const double seconds = static_cast<double>(steps * 128) / TAKE_RATE;
    EXPECT_NEAR(seconds, c.ends_after_s, 0.02) << c.name;
    const std::vector<Rec> recs = rig.received();
    // The last record must be an End, and its cut must match the case.
    EXPECT_EQ(std::get<Rec::End>(recs.back().value).cut_frames, c.cut_frames) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Takes, RecorderEnds,
    ::testing::Values(Ending{"silence", 0.0f, std::nullopt, 0, 3.0, 3 * 8000 + 64 - 12000},
                      Ending{"after the last note", 0.5f, 1.0, 0, 1.0, 0},
                      Ending{"one off", 0.5f, std::nullopt, 1, 4.0, 0},
                      Ending{"two offs", 0.5f, std::nullopt, 2, 0.0, 0}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so each space in
        // the case name becomes an underscore.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(Recorder, ADryPoolEndsTheTakeAsASecondOffWould) {
    // A pool of one second and ten pieces: the Begin takes the second.
    auto pool = SamplePool::make(2 * (8000 + 10 * 128), 256);
    // After the Begin's 16000 samples the pool holds 2560, which is ten pieces of 256 samples (128
    // stereo frames each).
    testing::Rig rig(fake().first, true, TAKE_RATE, pool);
    rig.command(record(true));
    rig.send(0, 0, EventKind::NoteOn{60, 90});
    // Twenty steps are more than the ten pieces the pool can give, so the take must run dry
    // partway through.
    rig.steps(20);
    EXPECT_EQ(rig.stats->record_state.load(), 0);
    const std::vector<Rec> recs = rig.received();
    // Exactly one Audio piece per pooled piece, and none once the pool is empty.
    EXPECT_EQ(all_of<Rec::Audio>(recs).size(), 10u);
    ASSERT_TRUE(std::holds_alternative<Rec::End>(recs.back().value));
    EXPECT_EQ(std::get<Rec::End>(recs.back().value).cut_frames, 0u);
}

}  // namespace
}  // namespace tarnvik::player

namespace tarnvik::player {
namespace {

// A take through the player in pieces against the same events rendered
// offline in whole blocks through the same engine: the same sound, within
// what pieces and blocks may differ by.
TEST(Recorder, ATakeEqualsTheOfflineRenderOfItsEvents) {
    const tarnvik_core::params::Params params;
    // A factory, so that the take and the offline render each get an engine built the same way
    // from the same default parameters.
    auto engine = [&] {
        return std::make_unique<tarnvik_core::stream::subtractive::SubtractiveEngine>(
            params, 48000.0, tarnvik_core::render::QualityLevel::Regular, 5);
    };
    testing::Rig rig(engine(), true, 48000.0);
    rig.stats->volume_db = -30.0f;  // the volume must not reach the take
    // Two steps (frames 0..255) are rendered before arming, so the take cannot start at frame 0.
    rig.steps(2);
    rig.command(Cmd{Cmd::Record{std::nullopt, true}});
    const std::vector<std::pair<std::uint64_t, EventKind>> played{
        {300, EventKind::NoteOn{60, 100}}, {1500, EventKind::NoteOn{67, 80}}, {5000, EventKind::NoteOff{60}}};
    for (const auto& [frame, kind] : played) rig.send(frame, 0, kind);
    rig.steps(80);
    std::vector<float> take;
    for (const Rec& r : rig.received()) {
        if (const auto* a = std::get_if<Rec::Audio>(&r.value)) {
            const std::vector<float> v = a->samples.to_vector();
            take.insert(take.end(), v.begin(), v.end());
        }
    }
    const std::size_t first = 256;  // the take's audio starts with the step of its first note

    std::vector<tarnvik_core::midi::Event> events;
    // Offline events are timed in seconds; for example, frame 300 becomes 300 / 48000 = 0.00625 s.
    for (const auto& [frame, kind] : played) events.push_back({kind, static_cast<double>(frame) / 48000.0, 0});
    auto offline_engine = engine();
    const tarnvik_core::stream::Stereo offline =
        tarnvik_core::stream::render_offline_timed(*offline_engine, events, 48000.0, 0.1, nullptr);
    // The offline render must reach at least as far as the compared range, which ends 2048 frames
    // before the end of the take.
    ASSERT_GE(offline.left.size(), first + take.size() / 2 - 2048);
    float loudest = 0.0f;
    // Take frame f is player frame 256 + f, because the first note at frame 300 lies in the step
    // 256..383; the last 2048 frames of the take are left out.
    for (std::size_t f = 0; f + 2048 < take.size() / 2; ++f) {
        loudest = std::max(loudest, std::fabs(take[2 * f]));
        // Both sides run the same engine, so they may differ only by rounding, within 1e-4.
        ASSERT_NEAR(take[2 * f], offline.left[first + f], 1e-4) << f;
        ASSERT_NEAR(take[2 * f + 1], offline.right[first + f], 1e-4) << f;
    }
    EXPECT_GT(loudest, 0.01f) << "the comparison heard the notes";
}

}  // namespace
}  // namespace tarnvik::player

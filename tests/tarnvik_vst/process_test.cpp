// One host block at a time: what reaches the engine, where, and what the host's buffers get.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <functional>
#include <thread>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "tarnvik_vst/in_process.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using tarnvik_core::midi::EventKind;
using testing::InProcess;

constexpr std::uint64_t LEAD = 480;  // 10 ms at 48 kHz

// What the engine got: the frame (counted from the first rendered), the channel, the kind.
struct Heard {
    std::uint64_t frame;
    std::uint8_t channel;
    EventKind kind;
    friend bool operator==(const Heard&, const Heard&) = default;
};

void PrintTo(const Heard& h, std::ostream* out) {
    *out << "{" << h.frame << ", ch " << int(h.channel) << ", kind " << int(h.kind.number()) << "}";
}

class ProcessTest : public InProcess {
protected:
    void SetUp() override {
        fakes->record = true;
        InProcess::SetUp();
        ASSERT_EQ(setup(48000.0), kResultOk);
        ASSERT_EQ(component->setActive(1), kResultOk);
        ASSERT_FALSE(fakes->made().empty());
    }
    // Renders `block` and then silence until the events it placed have all reached the engine.
    void play(vst3host::Block& block, double tempo = 0.0, int tail_blocks = 2) {
        ProcessData& data = block.ready(tempo);
        ASSERT_EQ(processor->process(&data), kResultOk);
        vst3host::Block rest(1024);
        for (int i = 0; i < tail_blocks; ++i) {
            ProcessData& more = rest.ready(0.0);
            processor->process(&more);
        }
    }
    // The engine's events from frame `from` on (the live state's own at the start come before).
    std::vector<Heard> heard(std::uint64_t from = LEAD) {
        const auto state = fakes->made().front().state;
        std::vector<std::uint64_t> starts{0};
        for (std::size_t piece : state->pieces) starts.push_back(starts.back() + piece);
        std::vector<Heard> out;
        for (const auto& r : state->events) {
            const std::uint64_t frame = starts.at(std::min<std::size_t>(r.block, starts.size() - 1)) + r.offset;
            if (frame >= from) out.push_back({frame, r.channel.value_or(255), r.kind});
        }
        return out;
    }
};

struct BlockCase {
    std::string name;
    std::size_t frames;
    std::function<void(vst3host::Block&)> fill;
    std::vector<Heard> expected;  // frames from the start of the first block
};

TEST_F(ProcessTest, BlocksOfEventsAndPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<BlockCase> cases{
        {"a note-on at offset 0 sounds the lead after the block's start", 512,
         [](auto& b) { b.events.note_on(0, 60, 100.0f / 127.0f); }, {{LEAD, 0, EventKind::NoteOn{60, 100}}}},
        {"velocity 0.003 is a release", 512, [](auto& b) { b.events.note_on(3, 61, 0.003f); },
         {{LEAD + 3, 0, EventKind::NoteOff{61}}}},
        {"a velocity that is no number is a release", 512,
         [](auto& b) { b.events.note_on(0, 62, std::numeric_limits<float>::quiet_NaN()); },
         {{LEAD, 0, EventKind::NoteOff{62}}}},
        {"pitches outside 0..127 are passed over", 512,
         [](auto& b) {
             b.events.note_on(0, 128, 0.5f);
             b.events.note_on(0, -1, 0.5f);
             b.events.note_off(0, 300);
         },
         {}},
        {"channel 20 plays on 15, -3 on 0", 512,
         [](auto& b) {
             b.events.note_off(1, 64, 20);
             b.events.note_off(2, 65, -3);
         },
         {{LEAD + 1, 15, EventKind::NoteOff{64}}, {LEAD + 2, 0, EventKind::NoteOff{65}}}},
        {"offset 5000 in 512 frames is placed at 511", 512, [](auto& b) { b.events.note_off(5000, 66); },
         {{LEAD + 511, 0, EventKind::NoteOff{66}}}},
        {"an event that cannot be fetched is skipped", 512,
         [](auto& b) {
             b.events.note_off(0, 67);
             b.events.note_off(0, 68);
             b.events.unreadable = {0};
         },
         {{LEAD, 0, EventKind::NoteOff{68}}}},
        {"a pedal point of 0.5 is Sustain 64", 512, [](auto& b) { b.changes.point(0, 10, 0.5); },
         {{LEAD + 10, 0, EventKind::Sustain{64}}}},
        {"pedals above 1 and below 0 are held to 127 and 0", 512,
         [](auto& b) {
             b.changes.point(1, 0, 1.5);
             b.changes.point(2, 0, -1.0);
         },
         {{LEAD, 0, EventKind::Sostenuto{127}}, {LEAD, 0, EventKind::Soft{0}}}},
        {"bend 0.5, 0.0 and 1.0 give 0, -8192 and 8191", 512,
         [](auto& b) {
             b.changes.point(6, 0, 0.5);
             b.changes.point(6, 1, 0.0);
             b.changes.point(6, 2, 1.0);
         },
         {{LEAD, 0, EventKind::Bend{0}}, {LEAD + 1, 0, EventKind::Bend{-8192}}, {LEAD + 2, 0, EventKind::Bend{8191}}}},
        {"brightness 0.5 is controller 74 at 64", 512, [](auto& b) { b.changes.point(9, 0, 0.5); },
         {{LEAD, 0, EventKind::Control{74, 64}}}},
        {"a point that is no number is skipped", 512,
         [nan](auto& b) {
             b.changes.point(7, 0, nan);
             b.changes.point(7, 1, 1.0);
         },
         {{LEAD + 1, 0, EventKind::Control{1, 127}}}},
        {"events come before parameter changes at one frame", 512,
         [](auto& b) {
             b.changes.point(0, 5, 1.0);
             b.events.note_off(5, 69);
         },
         {{LEAD + 5, 0, EventKind::NoteOff{69}}, {LEAD + 5, 0, EventKind::Sustain{127}}}},
        {"ids 5 and above 9 play nothing", 512,
         [](auto& b) {
             b.changes.point(5, 0, 1.0);
             b.changes.point(10, 0, 1.0);
         },
         {}},
    };
    std::uint64_t start = 0;  // the first frame of the case's block
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = heard(0).size();
        vst3host::Block block(c.frames);
        c.fill(block);
        play(block);
        std::vector<Heard> got = heard(0);
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<Heard> expected = c.expected;
        for (Heard& h : expected) h.frame += start;
        EXPECT_EQ(got, expected);
        start += c.frames + 2 * 1024;
    }
}

TEST_F(ProcessTest, TempoPassesWhenValidInRangeAndNew) {
    const std::size_t before = heard(0).size();
    vst3host::Block block(256);
    for (double tempo : {19.9, 400.1, 120.0, 120.0, 90.0}) {
        ProcessData& data = block.ready(tempo);
        processor->process(&data);
    }
    play(block);
    std::vector<Heard> got = heard(0);
    std::vector<EventKind> tempi;
    for (std::size_t i = before; i < got.size(); ++i)
        if (got[i].kind.get_if<EventKind::Tempo>() != nullptr) tempi.push_back(got[i].kind);
    EXPECT_EQ(tempi, (std::vector<EventKind>{EventKind::Tempo{120.0f}, EventKind::Tempo{90.0f}}));
}

// "All notes off" (and "All sound off") at any value: every key of every channel, then the pedals.
TEST_F(ProcessTest, AllNotesOffReleasesEverything) {
    vst3host::Block block(512);
    block.events.note_on(0, 60, 0.5f, 3);
    block.changes.point(4, 7, 0.0);
    const std::size_t before = heard(0).size();
    play(block, 0.0, 12);
    std::vector<Heard> got = heard(0);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    // They are scheduled at the point's frame; the renderer applies a bounded
    // number per step, so the last ones reach the engine a step or two later.
    std::vector<EventKind> at_point;
    for (const Heard& h : got)
        if (h.frame >= LEAD + 7 && h.kind.get_if<EventKind::NoteOn>() == nullptr) at_point.push_back(h.kind);
    ASSERT_GE(at_point.size(), 4u);
    EXPECT_EQ(at_point.size(), 2051u);
    EXPECT_EQ(at_point.front(), EventKind::NoteOff{0});
    EXPECT_EQ(std::vector<EventKind>(at_point.end() - 3, at_point.end()),
              (std::vector<EventKind>{EventKind::Sustain{0}, EventKind::Sostenuto{0}, EventKind::Soft{0}}));
}

TEST_F(ProcessTest, AnEmptyBlockMovesNothing) {
    vst3host::Block empty(0);
    empty.events.note_on(0, 60, 0.5f);
    ProcessData& data = empty.ready(0.0);
    ASSERT_EQ(processor->process(&data), kResultOk);
    EXPECT_TRUE(fakes->made().front().state->pieces.empty());
    // Its events are placed at the lead after the next block's start.
    vst3host::Block next(1024);
    play(next);
    const std::vector<Heard> got = heard();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, LEAD);
}

// A mono bus gets (L + R) × 0.5; 64-bit samples are left alone while time moves on;
// null first channels are absent buffers; 20,000 frames go through the scratch in 8192s.
TEST_F(ProcessTest, BusesTheHostMayGive) {
    const auto state = fakes->made().front().state;
    vst3host::Block stereo(256);
    processor->process(&stereo.ready(0.0));
    std::vector<float> mono(256, 9.0f);
    float* one[1] = {mono.data()};
    vst3host::Block b(256);
    ProcessData& data = b.ready(0.0);
    b.bus.numChannels = 1;
    b.bus.channelBuffers32 = one;
    b.bus.silenceFlags = 3;
    processor->process(&data);
    EXPECT_EQ(b.bus.silenceFlags, 0u);
    EXPECT_NE(mono[10], 9.0f) << "the one channel is written";

    const std::uint64_t rendered = state->rendered;
    vst3host::Block wide(300);
    ProcessData& wide_data = wide.ready(0.0);
    wide_data.symbolicSampleSize = kSample64;
    std::fill(wide.left.begin(), wide.left.end(), 7.0f);
    processor->process(&wide_data);
    EXPECT_EQ(state->rendered, rendered + 300);
    EXPECT_EQ(wide.left[0], 7.0f);

    float* nulls[2] = {nullptr, nullptr};
    vst3host::Block absent(100);
    ProcessData& absent_data = absent.ready(0.0);
    absent.bus.channelBuffers32 = nulls;
    processor->process(&absent_data);
    absent.bus.numChannels = -4;
    absent.bus.channelBuffers32 = nullptr;
    processor->process(&absent_data);
    EXPECT_EQ(state->rendered, rendered + 500);

    vst3host::Block big(20000);
    ProcessData& big_data = big.ready(0.0);
    big.bus.numChannels = 1;
    processor->process(&big_data);
    EXPECT_EQ(state->rendered, rendered + 20500);
}

// Two instances built alike render alike: one into stereo, the other into one channel.
TEST_F(ProcessTest, MonoIsHalfTheSum) {
    auto twin_fakes = std::make_shared<tarnvik::live::testing::FakeBuilds>();
    tarnvik::live::Seams twin_seams = seams();
    twin_seams.build_engine = twin_fakes->builder();
    FUnknown* twin_made = Plugin::make(std::move(twin_seams));
    Plugin* twin = Plugin::of(twin_made);
    auto* twin_component = static_cast<IComponent*>(twin_made);
    auto* twin_processor = static_cast<IAudioProcessor*>(twin);
    ASSERT_EQ(twin_component->initialize(&host), kResultOk);
    ProcessSetup s{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(twin_processor->setupProcessing(&s), kResultOk);
    // The same start for both: the one here has rendered nothing yet.
    vst3host::Block stereo(700);
    stereo.events.note_on(0, 60, 0.8f);
    processor->process(&stereo.ready(0.0));
    std::vector<float> mono(700);
    float* one[1] = {mono.data()};
    vst3host::Block b(700);
    b.events.note_on(0, 60, 0.8f);
    ProcessData& data = b.ready(0.0);
    b.bus.numChannels = 1;
    b.bus.channelBuffers32 = one;
    twin_processor->process(&data);
    float loudest = 0.0f;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        EXPECT_FLOAT_EQ(mono[i], (stereo.left[i] + stereo.right[i]) * 0.5f) << i;
        loudest = std::max(loudest, std::fabs(stereo.left[i]));
    }
    EXPECT_GT(loudest, 0.0f);
    twin_component->terminate();
    twin_component->release();
}

}  // namespace
}  // namespace tarnvik_vst

namespace tarnvik_vst {
namespace {

using RebuildTest = testing::InProcess;

// A rebuild for another rate while the audio thread plays: every block is
// rendered once, by the old live state's render or by the new one's. A new
// live state starts on its starting sound and then takes the old one's state
// text, whose engine it installs in the first block it renders (the starting
// engine still rings out beside it): each live state's last engine renders
// all its blocks.
TEST_F(RebuildTest, NoBlockIsSkippedOrDoubled) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        vst3host::Block block(256);
        while (!stop.load()) {
            block.events.events.clear();
            block.events.note_on(0, 60, 0.5f);
            processor->process(&block.ready(120.0));
            blocks.fetch_add(1);
        }
    });
    for (double rate : {44100.0, 96000.0, 48000.0}) {
        const std::uint64_t before = blocks.load();
        ASSERT_EQ(setup(rate), kResultOk);
        while (blocks.load() < before + 4) std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    std::uint64_t rendered = 0;
    const auto made = fakes->made();
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (i + 1 == made.size() || made[i + 1].rate_hz != made[i].rate_hz) rendered += made[i].state->rendered;
    }
    EXPECT_GE(made.size(), 4u);
    EXPECT_EQ(rendered, blocks.load() * 256);
}

}  // namespace
}  // namespace tarnvik_vst

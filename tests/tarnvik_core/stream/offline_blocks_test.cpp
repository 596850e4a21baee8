// The streamed form of an offline render: blocks handed to a sink, the silent
// end trimmed on the way, and the queue that carries blocks to another thread.
// Each is held against the collected road (render_offline_timed + package).
#include <cmath>
#include <limits>
#include <bit>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "fake_engine.hpp"
#include "tarnvik_core/stream/block_queue.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik_core::stream {
namespace {

// The one rate handed to both package and SilentEndTrim, so a minimum in seconds becomes the same
// frame count on both roads: 6000.5 / BLOCKS_RATE is 6000.5 frames for either.
constexpr std::uint32_t BLOCKS_RATE = 48000;
// Used as a spike: a NaN must end a silent stretch for the trim just as it does for package, and
// only the bit comparison below lets a kept NaN match, since NaN never equals itself under ==.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Keeps every block it takes, and can refuse from a given block on.
class Keep final : public BlockSink {
public:
    // Every block is appended in arrival order, refused or not, so these vectors hold exactly what
    // reached the sink.
    std::vector<float> left, right;
    std::vector<std::size_t> sizes;
    // The largest size_t means take never answers false.
    std::size_t refuse_at = std::numeric_limits<std::size_t>::max();
    bool take(std::span<const float> l, std::span<const float> r) override {
        sizes.push_back(l.size());
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        // The block is recorded before answering: with refuse_at 2, the first block gets true (1 <
        // 2), and the second is kept but gets false.
        return sizes.size() < refuse_at;
    }
};

// A signal of `frames` frames, loud until `loud_until`, then `quiet` (a value
// at most -90 dB or exactly 0), with `spikes` put in afterwards.
struct Shape {
    const char* name;
    std::size_t frames;
    std::size_t loud_until;
    float quiet;
    std::vector<std::pair<std::size_t, float>> spikes;
    // Minimum length in seconds, given alike to package and to the trim.
    double min_s;
    std::size_t block;  // frames per block handed over
};

// Right is the negated left, except at spikes, which go into the left channel only; in the quiet
// part the right therefore holds -quiet.
Stereo shaped(const Shape& c) {
    Stereo s;
    for (std::size_t i = 0; i < c.frames; ++i) {
        // The loud part is 0.25 sin(0.01 i) + 0.1, which stays between -0.15 and 0.35 and is never
        // near -90 dB; at i = 0 it is 0.1.
        const float v = i < c.loud_until ? 0.25f * std::sin(0.01f * static_cast<float>(i)) + 0.1f : c.quiet;
        s.left.push_back(v);
        s.right.push_back(-v);
    }
    for (auto [at, v] : c.spikes) s.left[at] = v;
    return s;
}

TEST(SilentEndTrim, KeepsWhatPackageKeeps) {
    // -90 dB is about 3.16e-5, so 3.0e-5 sits just below it and must be trimmed like zeros.
    const float quiet = 3.0e-5f;  // under -90 dB
    const std::vector<Shape> cases = {
        {"no silent end", 5000, 5000, 0.0f, {}, 0.0, 1024},
        {"a silent end of zeros", 9000, 3000, 0.0f, {}, 0.0, 1024},
        {"a silent end of tiny values", 9000, 3000, quiet, {}, 0.0, 1024},
        {"a quiet stretch then one loud sample", 9000, 3000, quiet, {{8000, 0.01f}}, 0.0, 1024},
        {"a loud sample in the last frame", 9000, 3000, 0.0f, {{8999, 0.5f}}, 0.0, 1024},
        {"NaN is not silence", 9000, 3000, 0.0f, {{7000, NaN}}, 0.0, 1024},
        {"never trimmed below the minimum", 9000, 3000, 0.0f, {}, 6000.5 / BLOCKS_RATE, 1024},
        {"a minimum past the end keeps all", 9000, 3000, 0.0f, {}, 1.0, 1024},
        {"all silent", 4096, 0, 0.0f, {}, 0.0, 1024},
        {"all silent with a minimum", 4096, 0, quiet, {}, 1000.0 / BLOCKS_RATE, 1024},
        {"nothing", 0, 0, 0.0f, {}, 0.0, 1024},
        {"odd blocks", 9001, 4500, quiet, {{6001, -0.5f}}, 100.0 / BLOCKS_RATE, 1000},
        {"one-frame blocks", 300, 100, 0.0f, {{200, 0.2f}}, 0.0, 1},
    };
    for (const Shape& c : cases) {
        const Stereo whole = shaped(c);
        // The collected road sets the expected length, samples, seconds and peak; the streamed
        // trim has to match each of them exactly.
        const render::Rendered want = package(whole, c.min_s, 0, BLOCKS_RATE);

        Keep kept;
        SilentEndTrim trim(c.min_s, BLOCKS_RATE, kept);
        std::vector<float> l(whole.left.begin(), whole.left.end()), r(whole.right.begin(), whole.right.end());
        // The last block is whatever remains: 9000 frames in 1024-frame blocks give eight full
        // blocks and one of 808, and 9001 frames in blocks of 1000 end with a single frame.
        for (std::size_t at = 0; at < l.size(); at += c.block) {
            const std::size_t n = std::min(c.block, l.size() - at);
            // Keep never refuses here, so a false can only come from the trim itself.
            ASSERT_TRUE(trim.take(std::span(l).subspan(at, n), std::span(r).subspan(at, n))) << c.name;
        }
        // Output is checked only after finish, since frames whose fate depends on what follows can
        // only be settled once the signal has ended.
        EXPECT_TRUE(trim.finish()) << c.name;
        ASSERT_EQ(kept.left.size(), want.left.size()) << c.name;
        for (std::size_t i = 0; i < want.left.size(); ++i) {
            // Compared as bit patterns, so a NaN must sit in the same place and -0.0 cannot pass
            // for 0.0.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(kept.left[i]), std::bit_cast<std::uint32_t>(want.left[i])) << c.name;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(kept.right[i]), std::bit_cast<std::uint32_t>(want.right[i])) << c.name;
        }
        // However the trim groups what it passes on, no block reaching the sink exceeds 1024
        // frames.
        for (std::size_t size : kept.sizes) EXPECT_LE(size, 1024u) << c.name;
        EXPECT_EQ(trim.frames(), want.left.size()) << c.name;
        // Exact equality: seconds and peak_db must come out as package derives them, including
        // -infinity for an all-silent or empty signal.
        EXPECT_EQ(trim.seconds(), want.seconds) << c.name;
        EXPECT_EQ(trim.peak_db(), want.peak_db) << c.name;
    }
}

TEST(SilentEndTrim, StopsWhenItsSinkRefuses) {
    Keep kept;
    kept.refuse_at = 2;
    // With loud blocks of 0.5 and no minimum, the refusal already shows on the second take.
    SilentEndTrim trim(0.0, BLOCKS_RATE, kept);
    std::vector<float> block(1024, 0.5f);
    EXPECT_TRUE(trim.take(block, block));
    // After a refusal, every later take and finish report false and pass nothing on; the count of
    // two blocks below confirms it.
    EXPECT_FALSE(trim.take(block, block));
    EXPECT_FALSE(trim.take(block, block));
    EXPECT_FALSE(trim.finish());
    EXPECT_EQ(kept.sizes.size(), 2u);
}

// The same render collected and streamed, directly and through the queue.
TEST(RenderOfflineBlocks, StreamsTheCollectedRenderThroughTheQueueToo) {
    struct Case {
        const char* name;
        std::vector<midi::Event> events;
        double tail_s;
        bool idle;
    };
    const std::vector<Case> cases = {
        {"cut to T + 1 in the last block", {{midi::EventKind::NoteOn{60, 100}, 0.5, 0}}, 0.3, false},
        {"ends at idle", {{midi::EventKind::NoteOn{60, 100}, 0.5, 0}}, 8.0, true},
        {"no events", {}, 0.0, true},
    };
    for (const Case& c : cases) {
        // Each run gets a fresh fake, so the collected render and both streamed ones start from
        // the same engine state.
        auto [engine, state] = testing::fake();
        state->idle = c.idle;
        // The collected road gives doubles; the streamed floats are widened for the comparison
        // below.
        const Stereo whole = render_offline_timed(*engine, c.events, BLOCKS_RATE, c.tail_s, nullptr);
        for (bool queued : {false, true}) {
            auto [again, again_state] = testing::fake();
            again_state->idle = c.idle;
            Keep kept;
            std::uint64_t handed = 0;
            if (queued) {
                // Capacity of 3 blocks; the queue carries blocks on to kept on another thread.
                BlockQueue queue(kept, 3);
                handed = render_offline_blocks(*again, c.events, BLOCKS_RATE, c.tail_s, nullptr,
                                               [](double) { return true; }, queue);
                // kept is read only after finish, which must report that the sink never refused.
                EXPECT_TRUE(queue.finish());
            } else {
                handed = render_offline_blocks(*again, c.events, BLOCKS_RATE, c.tail_s, nullptr,
                                               [](double) { return true; }, kept);
            }
            // render_offline_blocks returns the number of frames it handed over, which must equal
            // the collected length in both modes.
            EXPECT_EQ(handed, whole.left.size()) << c.name;
            ASSERT_EQ(kept.left.size(), whole.left.size()) << c.name << " queued " << queued;
            for (std::size_t i = 0; i < kept.left.size(); ++i) {
                // Exact: each collected double must be the widened float that the sink received.
                ASSERT_EQ(static_cast<double>(kept.left[i]), whole.left[i]) << c.name;
                ASSERT_EQ(static_cast<double>(kept.right[i]), whole.right[i]) << c.name;
            }
        }
    }
}

TEST(BlockQueue, ARefusingSinkEndsTheRender) {
    auto [engine, state] = testing::fake();
    Keep kept;
    // Keep refuses its fifth block, and the queue holds at most two.
    kept.refuse_at = 5;
    BlockQueue queue(kept, 2);
    const std::uint64_t handed =
        render_offline_blocks(*engine, {}, BLOCKS_RATE, 100.0, nullptr, [](double) { return true; }, queue);
    EXPECT_FALSE(queue.finish());
    EXPECT_EQ(kept.sizes.size(), 5u);  // nothing passed on after the refusal
    // The bound is 9216 frames: the five blocks taken plus four blocks of slack for what was
    // queued or under way when the refusal was seen, far below the full length.
    EXPECT_LE(handed, (5u + 2u + 2u) * 1024u);  // the render ended soon after, not at its limit
}

// After the first blocks, a streamed render takes no memory: the render
// thread, the trim and the queue reuse what they made.
TEST(RenderOfflineBlocks, AllocatesNothingPerBlock) {
    // Snapshots of allocations_here taken at the second block and after each later one; their
    // difference covers every block in between.
    class Count final : public BlockSink {
    public:
        std::size_t blocks = 0;
        tarnvik_core::testing::AllocationCount at_second{}, at_end{};
        bool take(std::span<const float>, std::span<const float>) override {
            if (++blocks == 2) at_second = tarnvik_core::testing::allocations_here();
            at_end = tarnvik_core::testing::allocations_here();
            return true;
        }
    };
    for (bool queued : {false, true}) {
        for (double seconds : {5.0, 20.0}) {
            auto [engine, state] = testing::fake();
            state->record = false;
            Count count;
            SilentEndTrim trim(seconds, BLOCKS_RATE, count);
            std::size_t calls = 0;
            tarnvik_core::testing::AllocationCount render_second{}, render_end{};
            // The same snapshots on the rendering side, taken through the progress callback, so
            // the render is counted as well as the sink.
            const Progress progress = [&](double) {
                if (++calls == 2) render_second = tarnvik_core::testing::allocations_here();
                render_end = tarnvik_core::testing::allocations_here();
                return true;
            };
            // One note at `seconds` and no tail: 5 s is 240000 frames, about 234 blocks, so well
            // over 100 blocks follow the second one.
            const std::vector<midi::Event> events = {{midi::EventKind::NoteOn{60, 100}, seconds, 0}};
            if (queued) {
                BlockQueue queue(trim);
                render_offline_blocks(*engine, events, BLOCKS_RATE, 0.0, nullptr, progress, queue);
                ASSERT_TRUE(queue.finish());
            } else {
                render_offline_blocks(*engine, events, BLOCKS_RATE, 0.0, nullptr, progress, trim);
            }
            // Keeps the counted span long, so that an allocation per block would show many times
            // over.
            ASSERT_GT(count.blocks, 100u);
            // Zero at both 5 s and 20 s, so the cost does not grow with the render's length.
            EXPECT_EQ(render_end.allocations - render_second.allocations, 0u) << seconds << " s, queued " << queued;
            EXPECT_EQ(count.at_end.allocations - count.at_second.allocations, 0u) << seconds << " s, queued " << queued;
        }
    }
}

}  // namespace
}  // namespace tarnvik_core::stream

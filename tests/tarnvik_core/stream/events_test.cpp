/*
 * Tests the events Queue: take_sorted(end) hands over every waiting event whose frame is before
 * end, ordered by frame with equal frames in push order, and keeps the rest in push order. drop_if
 * and clear remove waiting events, and pushing and taking within the queue's room allocate
 * nothing. Each case pushes note-ons whose key tags the push.
 */
#include "tarnvik_core/stream/events.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"

namespace tarnvik_core::stream::events {
namespace {

using midi::EventKind;

// An event named by its frame and a tag (the key of a note-on) that tells
// which push it came from.
struct Pushed {
    std::uint64_t frame;
    std::uint8_t tag;
};

struct Case {
    const char* what;
    std::vector<Pushed> pushed;
    std::uint64_t end;
    std::vector<std::uint8_t> taken;    // tags, in the order handed over
    std::vector<std::uint8_t> waiting;  // tags, in the order kept
};

// Assumes every event is a note-on, which holds since these tests push nothing else into a queue
// they read this way.
std::vector<std::uint8_t> tags(std::span<const Event> events) {
    std::vector<std::uint8_t> out;
    for (const Event& e : events) out.push_back(e.kind.get_if<EventKind::NoteOn>()->key);
    return out;
}

TEST(EventQueue, TakesWhatIsDueInTimeOrderAndKeepsTheRestInArrivalOrder) {
    // In "later ones wait", with end 1024 the frames 700, 10 and 1023 are due and come out as 10,
    // 700, 1023, tags 2, 1, 5; frames 1500 and 1024 stay in push order, tags 3, 4.
    const std::vector<Case> cases = {
        {"empty", {}, Queue::ALL, {}, {}},
        {"in order", {{0, 1}, {5, 2}, {9, 3}}, Queue::ALL, {1, 2, 3}, {}},
        {"reversed", {{9, 1}, {5, 2}, {0, 3}}, Queue::ALL, {3, 2, 1}, {}},
        {"equal frames keep arrival order", {{4, 1}, {2, 2}, {4, 3}, {2, 4}, {4, 5}}, Queue::ALL, {2, 4, 1, 3, 5}, {}},
        {"later ones wait", {{700, 1}, {10, 2}, {1500, 3}, {1024, 4}, {1023, 5}}, 1024, {2, 1, 5}, {3, 4}},
        {"the end frame itself waits", {{8, 1}, {7, 2}}, 8, {2}, {1}},
        {"nothing due", {{50, 1}, {40, 2}}, 40, {}, {1, 2}},
    };
    for (const Case& c : cases) {
        Queue q(4);
        for (const Pushed& p : c.pushed) q.push({p.frame, 3, EventKind::NoteOn{p.tag, 100}});
        EXPECT_EQ(tags(q.take_sorted(c.end)), c.taken) << c.what;
        std::vector<std::uint8_t> waiting;
        // Reads what is left by index, which gives the order the queue keeps, checked against
        // arrival order.
        for (std::size_t i = 0; i < q.size(); ++i) waiting.push_back(q[i].kind.get_if<EventKind::NoteOn>()->key);
        EXPECT_EQ(waiting, c.waiting) << c.what;
        EXPECT_EQ(q.empty(), c.waiting.empty()) << c.what;
    }
}

TEST(EventQueue, DropsAndClearsWaitingEvents) {
    Queue q(8);
    q.push({3, 0, EventKind::NoteOn{1, 100}});
    q.push({1, 0, EventKind::NoteOff{1}});
    q.push({2, 0, EventKind::NoteOn{2, 100}});
    q.drop_if([](const Event& e) { return e.kind.is<EventKind::NoteOn>(); });
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].kind, EventKind(EventKind::NoteOff{1}));
    q.clear();
    EXPECT_TRUE(q.empty());
    // With no end every waiting event is due, so a cleared queue hands over nothing.
    EXPECT_TRUE(q.take_sorted().empty());
}

TEST(EventQueue, WithinItsRoomPushingAndTakingAllocateNothing) {
    Queue q(64);
    const tarnvik_core::testing::AllocationCount before = tarnvik_core::testing::allocations_here();
    for (int block = 0; block < 3; ++block) {
        // Frames run from 63 down to 0, so take_sorted(32) takes frames 0 to 31 and the bare call
        // takes the other 32; three rounds show the emptied queue is reused without allocating.
        for (std::uint8_t k = 0; k < 64; ++k) q.push({static_cast<std::uint64_t>(63 - k), 0, EventKind::NoteOn{k, 1}});
        EXPECT_EQ(q.take_sorted(32).size(), 32u);
        EXPECT_EQ(q.take_sorted().size(), 32u);
    }
    const tarnvik_core::testing::AllocationCount after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace tarnvik_core::stream::events

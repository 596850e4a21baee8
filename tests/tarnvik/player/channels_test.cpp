// The player's channels and rings: order, "receiver gone" and "closed", many
// senders at once, and the take's sample pool.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/record_channel.hpp"
#include "tarnvik/player/sample_pool.hpp"

namespace tarnvik::player {
namespace {

// A value sent through a copied sender lands in the same queue. The channel reads closed only once
// no sender is left and nothing is queued.
TEST(Channel, KeepsOrderAndReadsClosedOnlyOnceEverySenderIsGoneAndItIsEmpty) {
    auto [tx, rx] = channel<int>();
    {
        // This copy is destroyed at the end of the block, but `tx` still lives, so the channel
        // stays open.
        Sender<int> second = tx;
        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(second.send(2));
    }
    EXPECT_FALSE(rx.closed());
    { [[maybe_unused]] Sender<int> gone = std::move(tx); }
    EXPECT_FALSE(rx.closed()) << "two values are still queued";
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    // An empty queue gives `nullopt`. Only after that, with no sender left, does `closed` turn
    // true.
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.send(1));
    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(Channel, InPlaceReceivingHandsTheLeftNodesOverAsOneEntry) {
    auto [tx, rx] = channel<std::unique_ptr<int>>();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(i)));
    for (int i = 0; i < 3; ++i) {
        // The pointer points at the queued value itself, in send order, and is null once the queue
        // is empty.
        std::unique_ptr<int>* v = rx.next_in_place();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(**v, i);
    }
    EXPECT_EQ(rx.next_in_place(), nullptr);
    // The nodes that were read in place come back as one truthy `Garbage`. Once it is disposed, a
    // second take finds nothing new.
    Garbage g = rx.take_retired();
    EXPECT_TRUE(g);
    g.dispose();
    EXPECT_FALSE(rx.take_retired()) << "nothing new was left behind";
}

TEST(Channel, ThreeSendersLoseNothingAndKeepEachSendersOrder) {
    auto [tx, rx] = channel<std::pair<int, int>>();
    constexpr int PER = 20000;
    std::vector<std::thread> threads;
    for (int s = 0; s < 3; ++s) {
        // Each thread captures its own copy of `tx`, so the channel closes only after all three
        // threads and the main thread's sender are gone.
        threads.emplace_back([s, tx = tx] {
            for (int i = 0; i < PER; ++i) ASSERT_TRUE(tx.send({s, i}));
        });
    }
    { [[maybe_unused]] Sender<std::pair<int, int>> mine = std::move(tx); }
    std::vector<int> next(3, 0);
    int got = 0;
    // The inner loop drains everything queued. Because `closed` needs an empty queue, leaving the
    // outer loop cannot skip a value.
    while (!rx.closed()) {
        while (auto v = rx.try_recv()) {
            // A per-sender counter checks that sender s's values arrive as 0, 1, 2, … with none
            // missing.
            ASSERT_EQ(v->second, next[static_cast<std::size_t>(v->first)]++);
            ++got;
        }
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got, 3 * PER);
}

TEST(RecordChannel, FailsWhenFullOrWithoutReceiverAndClosesAfterTheSender) {
    auto [tx, rx] = record_channel(2);
    EXPECT_TRUE(tx.send(Rec{Rec::End{1}}));
    EXPECT_TRUE(tx.send(Rec{Rec::End{2}}));
    EXPECT_FALSE(tx.send(Rec{Rec::End{3}})) << "full";
    EXPECT_EQ(tx.room(), 0u);
    { RecordSender gone = std::move(tx); }
    EXPECT_FALSE(rx.closed());
    // Values left in the full ring still come out in order after the sender is gone.
    EXPECT_EQ(std::get<Rec::End>(rx.try_recv()->value).cut_frames, 1u);
    EXPECT_EQ(std::get<Rec::End>(rx.try_recv()->value).cut_frames, 2u);
    EXPECT_TRUE(rx.closed());

    auto [tx2, rx2] = record_channel(4);
    { RecordReceiver gone = std::move(rx2); }
    EXPECT_FALSE(tx2.send(Rec{Rec::End{0}}));
}

TEST(SamplePool, ChainsBlocksRunsDryAndRefillsWhenSamplesAreDropped) {
    auto pool = SamplePool::make(10, 4);  // three blocks of four samples
    ASSERT_EQ(pool->blocks(), 3u);
    // Seven samples need two four-sample blocks (ceil(7/4) = 2), which leaves one block free.
    std::optional<Samples> a = pool->take(7);
    ASSERT_TRUE(a);
    const std::vector<float> values{1, 2, 3, 4, 5, 6, 7};
    a->write(0, values);
    EXPECT_EQ(a->to_vector(), values);
    // This zeroes indices 2, 3 and 4, which crosses the boundary between the first and second
    // block at index 4.
    a->zero(2, 3);
    EXPECT_EQ(a->to_vector(), (std::vector<float>{1, 2, 0, 0, 0, 6, 7}));
    EXPECT_FALSE(pool->take(5)) << "one block is left, two are asked for";
    EXPECT_EQ(pool->free_blocks(), 1u) << "a refused take keeps nothing";
    a.reset();
    EXPECT_EQ(pool->free_blocks(), 3u);
    // Twelve samples take all three blocks once `a`'s two blocks are back.
    EXPECT_TRUE(pool->take(12));
}

TEST(SamplePool, BlocksGivenBackFromAnotherThreadAreNeverHandedOutTwice) {
    // 512 samples in blocks of 8 make 64 blocks, and each take of 16 holds two of them.
    auto pool = SamplePool::make(64 * 8, 8);
    auto [tx, rx] = channel<Samples>();
    std::thread collector([rx = std::move(rx)]() mutable {
        while (!rx.closed()) {
            while (auto s = rx.try_recv()) {
                const std::vector<float> v = s->to_vector();
                for (float x : v) ASSERT_EQ(x, v[0]) << "a block was shared by two takes";
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        std::optional<Samples> s = pool->take(16);
        // When the pool runs dry the iteration is skipped until the collector frees some blocks.
        if (!s) continue;
        const std::vector<float> fill(16, static_cast<float>(i));
        s->write(0, fill);
        ASSERT_TRUE(tx.send(std::move(*s)));
    }
    { [[maybe_unused]] Sender<Samples> done = std::move(tx); }
    collector.join();
    // With the collector joined, every take has been dropped, so all blocks are back in the pool.
    EXPECT_EQ(pool->free_blocks(), pool->blocks());
}

}  // namespace
}  // namespace tarnvik::player

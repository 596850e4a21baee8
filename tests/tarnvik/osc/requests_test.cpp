// The request queues between the OSC listener and the window thread: each
// holds a few requests whatever a peer sends, lets go the newest or the oldest
// as its kind wants, and counts every request it lets go.
#include "tarnvik/osc/requests.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tarnvik::osc {
namespace {

std::vector<int> drained(AskReceiver<int>& receiver) {
    std::vector<int> out;
    while (auto value = receiver.try_recv()) out.push_back(*value);
    return out;
}

TEST(AskQueue, AFullQueueLetsGoTheNewestOrTheOldestAndCountsThem) {
    struct Case {
        WhenFull when_full;
        std::vector<bool> queued;  // what `send` answers for 0, 1, 2, 3, 4
        std::vector<int> kept;
    };
    const Case cases[] = {
        {WhenFull::DropNewest, {true, true, true, false, false}, {0, 1, 2}},
        {WhenFull::DropOldest, {true, true, true, true, true}, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.when_full));
        auto dropped = std::make_shared<std::atomic<std::uint64_t>>(5);  // shared with other counts: added to
        auto [sender, receiver] = ask_queue<int>(3, c.when_full, dropped);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(sender.send(i), c.queued[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(receiver.waiting(), 3u);
        EXPECT_EQ(dropped->load(), 7u);
        EXPECT_EQ(drained(receiver), c.kept);
        // Room again once answered: the next request is kept, and first out.
        EXPECT_TRUE(sender.send(9));
        EXPECT_EQ(drained(receiver), std::vector<int>{9});
        EXPECT_EQ(dropped->load(), 7u);
    }
}

TEST(AskQueue, ASendAfterTheReceiverIsGoneIsRefusedAndNotCounted) {
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [sender, receiver] = ask_queue<int>(2, WhenFull::DropOldest, dropped);
    { AskReceiver<int> gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(1));
    EXPECT_EQ(dropped->load(), 0u);
}

// Four listeners' worth of senders against one receiver: never more waiting
// than the bound, and every request either received or counted.
TEST(AskQueue, SendersOnManyThreadsKeepTheBoundAndTheCount) {
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [sender, receiver] = ask_queue<std::string>(ASKS_KEPT, WhenFull::DropOldest, dropped);
    constexpr int PER_THREAD = 20000;
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, sender = sender] {
            for (int i = 0; i < PER_THREAD; ++i) sender.send(std::string(40, 'x'));
            running.fetch_sub(1);
        });
    }
    std::uint64_t received = 0;
    std::size_t most_waiting = 0;
    while (running.load() > 0 || receiver.waiting() > 0) {
        most_waiting = std::max(most_waiting, receiver.waiting());
        if (receiver.try_recv()) ++received;
    }
    for (auto& thread : threads) thread.join();
    while (receiver.try_recv()) ++received;
    EXPECT_LE(most_waiting, ASKS_KEPT);
    EXPECT_EQ(received + dropped->load(), 4u * PER_THREAD);
}

// The kinds: requests that each want their own answer keep the oldest, the
// settings (channels, room) the newest; all count into the service's counter.
TEST(AskChannels, EachKindKeepsWhatItsAnswersNeed) {
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [senders, asks] = ask_channels(dropped);
    const Address from{0x7F000001, 9000};
    constexpr int SENT = static_cast<int>(ASKS_KEPT) + 3;
    for (int i = 0; i < SENT; ++i) {
        const std::string n = std::to_string(i);
        senders.video.send(VideoAsk{{n}, from, false});
        RenderAsk render;
        render.id = i;
        senders.render.send(std::move(render));
        senders.preset.send(PresetAsk{n, false, from, 0});
        senders.channels.send(ChannelsAsk{{i}, from});
        senders.space.send(SpaceAsk{n, from});
    }
    EXPECT_EQ(dropped->load(), 5u * 3u);
    EXPECT_EQ(std::get<std::string>(asks.video.try_recv()->args.at(0)), "0");
    EXPECT_EQ(asks.render.try_recv()->id, 0);
    EXPECT_EQ(asks.preset.try_recv()->name, "0");
    EXPECT_EQ(asks.channels.try_recv()->channels, std::vector<std::int64_t>{3});
    EXPECT_EQ(asks.space.try_recv()->name, "3");
    for (std::size_t i = 1; i < ASKS_KEPT; ++i) asks.space.try_recv();
    EXPECT_FALSE(asks.space.try_recv());
}

}  // namespace
}  // namespace tarnvik::osc

// The layer mixer's block loop: delayed events, gains, ringing fades, halls
// and the choice of threads, checked with fake engines.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "sound_thread_hook.hpp"
#include "tarnvik_core/reverb/responses.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/layers/layer_pool.hpp"
#include "tarnvik_core/stream/offline.hpp"
#include "tarnvik_core/stream/room.hpp"

namespace tarnvik_core::stream::layers {
namespace {

using midi::EventKind;
using testing::fake;
using testing::FakeEngine;
using testing::FakeState;
using testing::Received;

LayerSettings channels_on(std::uint16_t channels, float delay_ms = 0.0f, float level = 0.0f) {
    return LayerSettings{.level_db = level, .delay_ms = delay_ms, .channels = channels, .octave = 0};
}

std::shared_ptr<FakeState> put_layer(LayerMix& mix, std::size_t slot, const LayerSettings& settings, float value = 0.5f,
                               std::optional<TakenRoom> room = std::nullopt) {
    auto [engine, state] = fake(value);
    state->room = std::move(room);
    mix.set(slot, std::move(engine), settings);
    return state;
}

struct Out {
    std::vector<float> left, right;
};

Out piece(LayerMix& mix, std::size_t n) {
    Out o{std::vector<float>(n, 9.0f), std::vector<float>(n, 9.0f)};
    mix.process_piece(o.left, o.right);
    return o;
}

Out block(LayerMix& mix) {
    Out o{std::vector<float>(1024, 9.0f), std::vector<float>(1024, 9.0f)};
    mix.process(o.left, o.right);
    return o;
}

float ramp(float a, float b, std::size_t t, std::size_t n) {
    return a + (b - a) * static_cast<float>(t) / static_cast<float>(n);
}

TEST(LayerMixRender, DelayedEventsArriveSortedAtTheirOffsets) {
    LayerMix mix(48000.0);
    auto s = put_layer(mix, 0, channels_on(1, 10.0f));  // 480 frames
    mix.event(1024 + 10 - 480, EventKind::NoteOff{1});
    mix.event(1024 + 3 - 480, EventKind::NoteOff{2});
    mix.event(5, EventKind::NoteOff{3});  // due at 485, in the first block
    block(mix);
    ASSERT_EQ(s->events.size(), 1u);
    EXPECT_EQ(s->events[0], (Received{485, 0, EventKind::NoteOff{3}, 0}));
    block(mix);
    const std::vector<Received> want = {
        {485, 0, EventKind::NoteOff{3}, 0}, {3, 0, EventKind::NoteOff{2}, 1}, {10, 0, EventKind::NoteOff{1}, 1}};
    EXPECT_EQ(s->events, want);
    EXPECT_EQ(mix.clock(), 2048u);
}

TEST(LayerMixRender, PiecesShrinkTheDelayedOffsets) {
    LayerMix mix(48000.0);
    auto s = put_layer(mix, 0, channels_on(1u << 6, 10.0f));
    mix.pieces();
    mix.event_on(100, 6, EventKind::NoteOn{60, 90});  // due at 580
    for (int i = 0; i < 4; ++i) piece(mix, 128);   // frames 0..511
    EXPECT_TRUE(s->events.empty());
    piece(mix, 128);  // 512..639
    ASSERT_EQ(s->events.size(), 1u);
    EXPECT_EQ(s->events[0], (Received{68, 6, EventKind::NoteOn{60, 90}, 4}));
}

TEST(LayerMixRender, OneLayerAtUnitGainIsTheEngineOutputExactly) {
    LayerMix mix(48000.0);
    put_layer(mix, 0, channels_on(1), 0.7f);
    const Out o = block(mix);
    for (std::size_t t = 0; t < 1024; ++t) {
        ASSERT_EQ(o.left[t], FakeEngine::signal(0.7f, t));
        ASSERT_EQ(o.right[t], -0.5f * FakeEngine::signal(0.7f, t));
    }
}

TEST(LayerMixRender, LevelChangesAndSilencingRampAcrossOneBlock) {
    LayerMix mix(48000.0);
    put_layer(mix, 0, channels_on(1), 0.5f);
    mix.pieces();
    const std::size_t n = 256;
    std::uint64_t frame = 0;
    piece(mix, n);
    frame += n;
    const float quiet = std::pow(10.0f, -6.0f / 20.0f);
    struct Step {
        const char* what;
        std::function<void()> change;
        float from, to;
    };
    const std::vector<Step> steps = {
        {"level -6 dB", [&] { mix.mix(0, channels_on(1, 0.0f, -6.0f)); }, 1.0f, quiet},
        {"steady", [] {}, quiet, quiet},
        {"silenced", [&] { mix.silence(0, true); }, quiet, 0.0f},
        {"stays silent", [] {}, 0.0f, 0.0f},
        {"unsilenced", [&] { mix.silence(0, false); }, 0.0f, quiet},
    };
    for (const Step& s : steps) {
        s.change();
        const Out o = piece(mix, n);
        for (std::size_t t = 0; t < n; ++t) {
            ASSERT_EQ(o.left[t], ramp(s.from, s.to, t, n) * FakeEngine::signal(0.5f, frame + t)) << s.what << " " << t;
        }
        frame += n;
    }
}

TEST(LayerMixRender, ARingingEngineHoldsThenFadesThenGoes) {
    // At 1000 Hz a block is 1.024 s: hold 60000 frames, fade 2000 + 4000.
    LayerMix mix(1000.0);
    auto s = put_layer(mix, 0, channels_on(1), 0.5f);
    mix.event(0, EventKind::NoteOn{60, 90});
    mix.retire(0, false);
    std::vector<float> level_at_end;  // the ringing engine's gain at each block's end
    std::uint64_t frame = 0;
    for (int b = 0; b < 70 && !s->destroyed; ++b) {
        const Out o = block(mix);
        // Output = ramp × signal; read the level back at the last frame of the block.
        const std::size_t t = 1023;
        const float sig = FakeEngine::signal(0.5f, frame + t);
        level_at_end.push_back(o.left[t] / sig);
        frame += 1024;
    }
    ASSERT_TRUE(s->destroyed);
    // Block 58 starts with 608 frames of hold left: the key counts as released
    // and the fade starts there (6000 frames, full level until 4000 are left);
    // it falls 1024 frames a block and reaches 0 in block 63.
    ASSERT_EQ(level_at_end.size(), 64u);
    for (std::size_t b = 0; b < 59; ++b) EXPECT_EQ(level_at_end[b], 1.0f) << b;
    EXPECT_NEAR(level_at_end[59], 3952.0f / 4000.0f, 1e-3f);
    EXPECT_NEAR(level_at_end[60], 2928.0f / 4000.0f, 1e-3f);
    EXPECT_NEAR(level_at_end[62], 880.0f / 4000.0f, 1e-3f);
    EXPECT_NEAR(level_at_end[63], 0.0f, 1e-3f);
}

TEST(LayerMixRender, AnIdleRingingEngineGoesAtOnce) {
    LayerMix mix(48000.0);
    auto s = put_layer(mix, 0, channels_on(1));
    mix.retire(0, false);
    block(mix);
    EXPECT_FALSE(s->destroyed);
    s->idle = true;
    block(mix);
    EXPECT_TRUE(s->destroyed);
    EXPECT_TRUE(mix.ringing().empty());
}

TEST(LayerMixRender, SharingLayersFeedTheRoomSlotsHallAndOthersKeepTheirs) {
    LayerMix mix(48000.0);
    mix.pieces();
    put_layer(mix, 0, channels_on(1), 0.5f, TakenRoom{"room a", nullptr, 1.0f});
    put_layer(mix, 1, channels_on(1), 0.5f, TakenRoom{"room b", nullptr, 1.0f});
    put_layer(mix, 2, channels_on(1), 0.5f, TakenRoom{"room c", nullptr, 1.0f});
    piece(mix, 128);
    EXPECT_EQ(mix.layer(0)->hall, 0u);
    EXPECT_EQ(mix.layer(1)->hall, 1u);
    EXPECT_FALSE(mix.layer(1)->fade.has_value());

    mix.room_mask = 0b011;
    mix.room_slot = 0;
    piece(mix, 1024);
    EXPECT_EQ(mix.layer(0)->hall, 0u);
    EXPECT_EQ(mix.layer(1)->hall, 0u);
    EXPECT_EQ(mix.layer(2)->hall, 2u);
    EXPECT_EQ(mix.halls().size(), 3u);  // slot 1's own hall stays (its layer still names it)

    // Moving the shared room to slot 1 crossfades the sharers over 40 ms = 1920 frames.
    mix.room_slot = 1;
    piece(mix, 1024);
    ASSERT_TRUE(mix.layer(0)->fade.has_value());
    EXPECT_EQ(mix.layer(0)->fade->old_hall, 0u);
    EXPECT_EQ(mix.layer(0)->fade->frames_left, 1920u - 1024u);
    EXPECT_EQ(mix.layer(0)->hall, 1u);
    ASSERT_TRUE(mix.layer(1)->fade.has_value());  // from hall 0 back to its own
    EXPECT_EQ(mix.layer(1)->fade->old_hall, 0u);
    EXPECT_FALSE(mix.layer(2)->fade.has_value());  // it did not move
    piece(mix, 1024);
    EXPECT_FALSE(mix.layer(0)->fade.has_value());

    // A room slot outside the mask, or only one sharer, means no sharing.
    mix.room_mask = 0b110;
    mix.room_slot = 0;
    piece(mix, 128);
    EXPECT_EQ(mix.layer(0)->hall, 0u);
    EXPECT_EQ(mix.layer(1)->hall, 1u);
    EXPECT_EQ(mix.layer(2)->hall, 2u);
}

TEST(LayerMixRender, HallsWithoutRoomsPassTheMixUnchanged) {
    // A hall's output is scaled by the room level its engine handed over; a
    // layer sent into another layer's hall keeps its own room level.
    LayerMix shared(48000.0), alone(48000.0);
    for (LayerMix* m : {&shared, &alone}) {
        m->pieces();
        put_layer(*m, 0, channels_on(1), 0.5f, TakenRoom{"a", nullptr, 2.0f});
        put_layer(*m, 1, channels_on(1), 0.25f, TakenRoom{"b", nullptr, 1.0f});
    }
    shared.room_mask = 0b11;
    const Out s = piece(shared, 128);
    const Out a = piece(alone, 128);
    for (std::size_t t = 0; t < 128; ++t) {
        ASSERT_NEAR(s.left[t], a.left[t], 1e-6f);
        ASSERT_NEAR(a.left[t], 2.0f * FakeEngine::signal(0.5f, t) + FakeEngine::signal(0.25f, t), 1e-6f);
    }
}

TEST(LayerMixRender, AHallIsFreedOnceNothingNamesIt) {
    LayerMix mix(48000.0);
    auto s = put_layer(mix, 0, channels_on(1), 0.5f, TakenRoom{"a", nullptr, 1.0f});
    mix.retire(0, false);
    block(mix);
    ASSERT_TRUE(mix.halls()[0] != nullptr);  // the ringing engine names it
    s->idle = true;
    block(mix);
    EXPECT_TRUE(mix.halls()[0] == nullptr);
    put_layer(mix, 1, channels_on(1), 0.5f, TakenRoom{"b", nullptr, 1.0f});
    EXPECT_EQ(mix.layer(1)->own_hall, 0u);  // the empty entry is reused
}

// A real room over a short two-channel response: the direct sound and one
// echo 3000 frames later, so its tail outlasts a few pieces.
TakenRoom short_room(const char* name, float level = 1.0f) {
    reverb::Irs irs;
    std::vector<float> response(3100, 0.0f);
    response[0] = 1.0f;
    response[3000] = 0.5f;
    irs.channels = {response, response};
    return TakenRoom{name, std::make_shared<room::Room>(irs, 48000.0, 0.5), level};
}

float peak(const Out& o) {
    float p = 0.0f;
    for (float x : o.left) p = std::max(p, std::abs(x));
    return p;
}

// A room that adds `amount` × 0.8 of its input to it: a one-sample response.
TakenRoom plain_room(const char* name, double amount) {
    reverb::Irs irs;
    irs.channels = {{1.0f}, {1.0f}};
    return TakenRoom{name, std::make_shared<room::Room>(irs, 48000.0, amount), 1.0f};
}

TEST(LayerMixRender, MovingTheSharedRoomCrossfadesOver40Milliseconds) {
    // Both layers share slot 0's room (wet gain 0.4), then slot 1's (wet gain 0):
    // the sound heard is x × (1 + 0.4 × s), s the old room's share.
    LayerMix mix(48000.0);
    mix.pieces();
    put_layer(mix, 0, channels_on(1), 0.5f, plain_room("adds", 0.5));
    put_layer(mix, 1, channels_on(1), 0.0f, plain_room("dry", 0.0));
    mix.room_mask = 0b11;
    mix.room_slot = 0;
    std::uint64_t frame = 0;
    for (int p = 0; p < 8; ++p, frame += 128) {
        const Out o = piece(mix, 128);
        for (std::size_t t = 0; t < 128; ++t) {
            ASSERT_NEAR(o.left[t], FakeEngine::signal(0.5f, frame + t) * 1.4f, 1e-6f);
        }
    }
    mix.room_slot = 1;
    for (std::size_t t0 = 0; t0 < 2560; t0 += 128, frame += 128) {
        const Out o = piece(mix, 128);
        for (std::size_t t = 0; t < 128; ++t) {
            const double share = std::max(0.0, 1.0 - static_cast<double>(t0 + t) / 1920.0);
            ASSERT_NEAR(o.left[t], FakeEngine::signal(0.5f, frame + t) * (1.0 + 0.4 * share), 1e-6) << t0 + t;
        }
    }
}

TEST(LayerMixRender, AHallNoLongerFedRingsOutAndIsThenFreed) {
    LayerMix mix(48000.0);
    mix.pieces();
    auto s = put_layer(mix, 0, channels_on(1), 0.5f, short_room("short"));
    for (int p = 0; p < 4; ++p) piece(mix, 512);
    mix.clear(0);
    s->idle = true;  // the ringing engine goes at the next block
    s->value = 0.0f;
    bool heard_tail = false;
    int pieces = 0;
    while (mix.halls().size() == 1 && mix.halls()[0] != nullptr && pieces < 200) {
        const Out o = piece(mix, 512);
        heard_tail = heard_tail || (pieces > 0 && peak(o) > 0.0f);
        ++pieces;
    }
    EXPECT_TRUE(s->destroyed);
    EXPECT_TRUE(heard_tail);  // the room went on after its engine was gone
    EXPECT_TRUE(mix.halls()[0] == nullptr);
    EXPECT_LT(pieces, 200);
    EXPECT_TRUE(mix.idle());
}

TEST(LayerMixRender, ASharedHallsOwnRoomIsNotFedButKeepsItsTail) {
    LayerMix mix(48000.0);
    mix.pieces();
    put_layer(mix, 0, channels_on(1), 0.5f, short_room("zero"));
    put_layer(mix, 1, channels_on(1), 0.5f, short_room("one"));
    for (int p = 0; p < 4; ++p) piece(mix, 512);
    ASSERT_TRUE(mix.halls()[1]->room->busy());
    mix.room_mask = 0b11;
    mix.room_slot = 0;
    int pieces = 0;
    while (mix.halls()[1]->room->busy() && pieces < 200) {
        piece(mix, 512);
        ++pieces;
    }
    EXPECT_LT(pieces, 200);  // hall 1 fell quiet: nothing feeds it
    EXPECT_TRUE(mix.halls()[0]->room->busy());
    EXPECT_TRUE(mix.halls()[1] != nullptr);  // still named by slot 1's layer
    EXPECT_EQ(mix.layer(1)->hall, 0u);
}

// Five layers with different signals, rendered once with every layer sounding
// (on the pool) and once with none reporting voices (all on this thread).
std::vector<float> five_layers(bool sounding, std::vector<std::thread::id>* threads) {
    LayerMix mix(48000.0);
    mix.pieces();
    std::vector<std::shared_ptr<FakeState>> states;
    for (std::size_t s = 0; s < 5; ++s) {
        states.push_back(put_layer(mix, s, channels_on(1, 0.0f, -1.5f * static_cast<float>(s)), 0.1f + 0.13f * static_cast<float>(s),
                             s == 3 ? std::optional<TakenRoom>() : TakenRoom{s < 2 ? "shared" : "own", nullptr, 0.8f}));
        states.back()->voices = sounding ? 2 : 0;
    }
    mix.event(0, EventKind::NoteOn{60, 90});
    mix.retire(4, false);  // one ringing engine too
    std::vector<float> out;
    for (int p = 0; p < 40; ++p) {
        if (p == 20) mix.silence(2, true);
        const Out o = piece(mix, 128);
        out.insert(out.end(), o.left.begin(), o.left.end());
        out.insert(out.end(), o.right.begin(), o.right.end());
    }
    for (const auto& s : states) {
        if (threads) threads->insert(threads->end(), s->threads.begin(), s->threads.end());
    }
    return out;
}

TEST(LayerMixRender, ParallelPiecesEqualSerialPiecesBitForBit) {
    layer_pool::Pool& pool = layer_pool::POOL();
    std::vector<std::thread::id> parallel_threads, serial_threads;
    const std::uint64_t batches = pool.batches();
    const std::vector<float> parallel = five_layers(true, &parallel_threads);
    EXPECT_EQ(pool.batches(), batches + 40);  // every piece went to the pool
    const std::vector<float> serial = five_layers(false, &serial_threads);
    EXPECT_EQ(pool.batches(), batches + 40);  // no piece did
    ASSERT_EQ(parallel.size(), serial.size());
    for (std::size_t i = 0; i < parallel.size(); ++i) ASSERT_EQ(parallel[i], serial[i]) << i;
    const auto here = std::this_thread::get_id();
    EXPECT_TRUE(std::all_of(serial_threads.begin(), serial_threads.end(), [&](auto id) { return id == here; }));
}

TEST(LayerMixRender, OneSoundingLayerNeverInvolvesThePool) {
    LayerMix mix(48000.0);
    mix.pieces();
    auto a = put_layer(mix, 0, channels_on(1));
    auto b = put_layer(mix, 1, channels_on(1));
    auto c = put_layer(mix, 2, channels_on(1));
    a->voices = 0;
    c->voices = 0;
    const std::uint64_t batches = layer_pool::POOL().batches();
    for (int p = 0; p < 5; ++p) piece(mix, 128);
    EXPECT_EQ(layer_pool::POOL().batches(), batches);
    const auto here = std::this_thread::get_id();
    for (const auto& s : {a, b, c}) {
        ASSERT_EQ(s->threads.size(), 5u);
        EXPECT_TRUE(std::all_of(s->threads.begin(), s->threads.end(), [&](auto id) { return id == here; }));
    }
}

TEST(LayerMixRender, WholeBlocksStartNoThreadAndRenderTheSameOnThePoolOrHere) {
    testing::install_counting_hook();
    (void)layer_pool::POOL();
    (void)layer_pool::RENDER_POOL();
    for (const auto pool : {LayerMix::BlockPool::Render, LayerMix::BlockPool::Sound, LayerMix::BlockPool::None}) {
        SCOPED_TRACE(static_cast<int>(pool));
        LayerMix mix(48000.0);
        mix.render_blocks_on(pool);
        auto a = put_layer(mix, 0, channels_on(1), 0.3f);
        auto b = put_layer(mix, 1, channels_on(1), 0.6f);
        const std::size_t runs = testing::hook_runs();
        for (std::size_t n = 0; n < 20; ++n) {
            const Out o = block(mix);
            for (std::size_t t = 0; t < 1024; ++t) {
                ASSERT_EQ(o.left[t], FakeEngine::signal(0.3f, 1024 * n + t) + FakeEngine::signal(0.6f, 1024 * n + t));
            }
        }
        // A thread started for a block would have run the start hook.
        EXPECT_EQ(testing::hook_runs(), runs);
        EXPECT_EQ(a->blocks, 20u);
        EXPECT_EQ(b->blocks, 20u);
        EXPECT_TRUE(std::all_of(a->threads.begin(), a->threads.end(), [](auto id) { return id == std::this_thread::get_id(); }));
        if (pool == LayerMix::BlockPool::None) {
            EXPECT_TRUE(std::all_of(b->threads.begin(), b->threads.end(), [](auto id) { return id == std::this_thread::get_id(); }));
        }
    }
}

TEST(LayerMixRender, AnOfflineRenderDrivesTheMixerInWholeBlocks) {
    LayerMix mix(48000.0);
    auto a = put_layer(mix, 0, channels_on(0b01), 0.25f);
    auto b = put_layer(mix, 1, channels_on(0b10, 10.0f), 0.5f);
    const std::vector<midi::Event> events = {{EventKind::NoteOn{60, 90}, 0.01, 1}, {EventKind::NoteOff{60}, 0.03, 1}};
    a->idle = true;
    b->idle = true;
    const Stereo out = render_offline_timed(mix, events, 48000.0, 1.0, nullptr);
    // The last event is at frame 1440, so the render stops at the block boundary 2048.
    ASSERT_EQ(out.left.size(), 2048u);
    for (std::size_t t = 0; t < 2048; ++t) {
        ASSERT_EQ(out.left[t], static_cast<double>(FakeEngine::signal(0.25f, t) + FakeEngine::signal(0.5f, t)));
    }
    EXPECT_TRUE(a->events.empty());
    // Delayed by 480 frames: 480 + 480 in the first block, 1440 + 480 in the second.
    const std::vector<Received> want = {{960, 1, EventKind::NoteOn{60, 90}, 0}, {896, 1, EventKind::NoteOff{60}, 1}};
    EXPECT_EQ(b->events, want);
}

TEST(LayerMixRender, TheCallersFloatingPointModeIsRestored) {
#if defined(__x86_64__)
    LayerMix mix(48000.0);
    put_layer(mix, 0, channels_on(1));
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before & ~0x8040u);
    block(mix);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
    _mm_setcsr(before);
#endif
}

TEST(LayerMixRenderDeathTest, AShortOutputEndsTheProgram) {
    LayerMix mix(48000.0);
    std::vector<float> l(1024), r(100);
    EXPECT_DEATH(mix.process(l, r), "index out of bounds");
}

TEST(LayerPool, SizeFollowsTheProcessorCount) {
    EXPECT_EQ(layer_pool::Pool::workers_for(0), 1u);
    EXPECT_EQ(layer_pool::Pool::workers_for(1), 1u);
    EXPECT_EQ(layer_pool::Pool::workers_for(2), 1u);
    EXPECT_EQ(layer_pool::Pool::workers_for(3), 2u);
    EXPECT_EQ(layer_pool::Pool::workers_for(4), 3u);
    EXPECT_EQ(layer_pool::Pool::workers_for(64), 3u);
}

TEST(LayerPool, RunsEveryJobOnceAndRefusesASecondBatch) {
    layer_pool::Pool& pool = layer_pool::POOL();
    std::vector<std::atomic<int>> hits(7);
    auto job = [](void* context, std::size_t i) { (*static_cast<std::vector<std::atomic<int>>*>(context))[i]++; };
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(pool.start(job, &hits, hits.size()));
        EXPECT_FALSE(pool.start(job, &hits, 1));
        pool.wait();
    }
    for (auto& h : hits) EXPECT_EQ(h.load(), 50);
    EXPECT_FALSE(pool.start(job, &hits, 0));
}

// What one job saw of the thread that ran it.
struct Seen {
    std::atomic<int> ran{0};
    char name[4][16] = {};
    std::size_t hook_runs[4] = {};
};

void look(void* context, std::size_t job) {
    auto* seen = static_cast<Seen*>(context);
    pthread_getname_np(pthread_self(), seen->name[job], sizeof seen->name[job]);
    seen->hook_runs[job] = testing::hook_runs_here();
    seen->ran.fetch_add(1);
}

bool run_on_workers(Seen& seen, std::size_t jobs) {
    layer_pool::Pool& pool = layer_pool::POOL();
    if (!pool.start(look, &seen, jobs)) return false;
    // Leave the jobs to the workers (waiting would take them here).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.ran.load() < static_cast<int>(jobs) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    pool.wait();
    return true;
}

TEST(LayerPool, WorkersAreNamedAndRanTheStartHookOnce) {
    // A fresh process, so that the hook is set before the pool starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::install_counting_hook();
            Seen seen;
            if (!run_on_workers(seen, 1)) std::_Exit(2);
            const std::string name = seen.name[0];
            std::_Exit(name.starts_with("tarnvik layer ") && seen.hook_runs[0] == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnvik_core::stream::layers

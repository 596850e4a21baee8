// Whole-block mode under the player: the mixer's further layers render on the
// layer pool instead of threads of their own, with the same samples.
#include <gtest/gtest.h>

#include "rig.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/layers/layer_pool.hpp"

namespace tarnvik::player {
namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;
using tarnvik_core::stream::testing::FakeState;
namespace layers = tarnvik_core::stream::layers;

// Builds three layers from fake engines, each made with a different value (0.2, 0.3, 0.4) and a
// level that drops 2 dB per slot (0, -2, -4 dB). `played` and `offline` are built the same way, so
// both mixers start from identical state and their output can be compared sample for sample.
struct Layered {
    std::unique_ptr<layers::LayerMix> mix = std::make_unique<layers::LayerMix>(48000.0);
    std::vector<std::shared_ptr<FakeState>> states;
    Layered() {
        for (std::size_t s = 0; s < 3; ++s) {
            auto [engine, state] = fake(0.2f + 0.1f * static_cast<float>(s));
            // The states are kept in `states` so the fakes' shared state outlives the loop,
            // whatever the mixer does with it.
            mix->set(s, std::move(engine), layers::LayerSettings{.level_db = -2.0f * static_cast<float>(s), .channels = 0xFFFF});
            states.push_back(state);
        }
    }
};

TEST(BlockMode, ThePlayerRendersFurtherLayersOnThePoolWithTheOfflineSamples) {
    Layered played, offline;
    // The played mixer is moved into the rig, so from here on only `offline.mix` can be driven
    // directly.
    testing::Rig rig(std::move(played.mix), false);
    rig.command(Cmd{Cmd::Record{std::nullopt, true}});
    rig.send(0, 0, EventKind::NoteOn{60, 90});
    rig.send(700, 0, EventKind::Sustain{127});
    // The counter is read before stepping, so the check below counts only the batches of these
    // three blocks.
    const std::uint64_t batches = layers::layer_pool::POOL().batches();
    rig.steps(3);
    EXPECT_EQ(layers::layer_pool::POOL().batches(), batches + 3) << "one pool batch per block";

    // The same events rendered by the mixer alone, offline, with its block threads.
    offline.mix->event_on(0, 0, EventKind::NoteOn{60, 90});
    std::vector<float> take;
    for (const Rec& r : rig.received()) {
        if (const auto* a = std::get_if<Rec::Audio>(&r.value)) {
            const std::vector<float> v = a->samples.to_vector();
            take.insert(take.end(), v.begin(), v.end());
        }
    }
    // Three blocks of 1024 interleaved stereo frames: 2 × 3 × 1024 = 6144 floats.
    ASSERT_EQ(take.size(), 2u * 3 * 1024);
    std::vector<float> l(1024), r(1024);
    for (std::size_t b = 0; b < 3; ++b) {
        // The sustain at frame 700 belongs to the first block, so it is queued before that block's
        // `process` call, just as the rig had it queued before stepping.
        if (b == 0) offline.mix->event_on(700, 0, EventKind::Sustain{127});
        offline.mix->process(l, r);
        for (std::size_t k = 0; k < 1024; ++k) {
            // Frame k of block b sits at 2·(b·1024 + k) for the left channel and one after it for
            // the right; for b = 1, k = 3 that is 2054 and 2055. Equality is exact, not within a
            // tolerance.
            ASSERT_EQ(take[2 * (b * 1024 + k)], l[k]) << b << " " << k;
            ASSERT_EQ(take[2 * (b * 1024 + k) + 1], r[k]) << b << " " << k;
        }
    }
}

}  // namespace
}  // namespace tarnvik::player

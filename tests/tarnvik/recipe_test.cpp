/*
 * Tests for EngineSpec. prepared() copies the caller's Params and writes a dynamics override into
 * the copy only when the override is a positive number. build() refuses an override outside the
 * parameter's range with a one-sentence error. It otherwise returns an engine built from the set's
 * own "engine" choice.
 */
#include "tarnvik/recipe.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik {
namespace {

using tarnvik_core::params::Params;

// The caller's set holds 30, so each case can tell the caller's value apart from an override.
TEST(EngineRecipe, DynamicsOverrideGoesIntoACopy) {
    Params caller;
    ASSERT_TRUE(caller.set("dynamics", 30));
    struct Case {
        double dynamics;
        double built_with;
    };
    // Zero, negative and NaN dynamics all count as no override, so the copy keeps 30. Both 18 and
    // 60, the top of the range, replace it in the copy.
    const Case cases[] = {
        {0.0, 30.0},  // no override: the caller's own value
        {-5.0, 30.0},
        {std::numeric_limits<double>::quiet_NaN(), 30.0},
        {18.0, 18.0},
        {60.0, 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dynamics);
        const EngineSpec recipe{.seed = 7, .dynamics = c.dynamics};
        auto sound = recipe.prepared(caller);
        ASSERT_TRUE(sound) << sound.error();
        EXPECT_EQ(sound->get("dynamics"), c.built_with);
        // The caller's Params must stay at 30 in every case; prepared() changes only its copy.
        EXPECT_EQ(caller.get("dynamics"), 30.0);
    }
}

TEST(EngineRecipe, OverrideOutOfRangeBuildsNothing) {
    // 61 is one past the top of [0, 60], so build returns the error and no engine, even with empty
    // Params.
    const EngineSpec recipe{.dynamics = 61.0};
    auto engine = recipe.build(Params(), 48000.0);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "parameter 'dynamics' = 61 out of range [0, 60]");
}

TEST(EngineRecipe, BuildsTheEngineTheSetChooses) {
    Params organ;
    ASSERT_TRUE(organ.set("engine", 1));
    // engine = 1 in the set picks the engine kind; the override of 18 is within range, so the
    // build succeeds.
    auto engine = EngineSpec{.dynamics = 18.0}.build(organ, 48000.0);
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_NE(engine->get(), nullptr);
    // A freshly built engine reports idle before it has been given anything to play.
    EXPECT_TRUE((*engine)->idle());
}

}  // namespace
}  // namespace tarnvik

// Before any test renders: the player's sound-thread start hook (it marks the
// layer pool's workers and block threads as real-time) and the layer pool, as
// the programs do when the player starts; and the real-time guard's watcher.
#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tarnvik/player/render_thread.hpp"

namespace {

class PlayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        tarnvik::player::prepare_sound_threads();
        tarnvik_core::testing::reset_breaches();
    }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new PlayerEnvironment);

}  // namespace

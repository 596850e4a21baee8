#include "tarnvik/product.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tarnvik::product {
namespace {

// Run in a child process: the edition is set once per process.
TEST(EditionDeathTest, FirstSetWinsAndSynthIsTheDefault) {
    EXPECT_EXIT(
        {
            bool ok = &get() == &SYNTH;
            set(ORGAN);
            ok = ok && &get() == &ORGAN;
            set(SYNTH);
            ok = ok && &get() == &ORGAN && get().name == "Bellowyn" && get().osc_port == 9323;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnvik::product

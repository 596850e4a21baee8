// The compile-time checks the knob display's tables are built with: they
// refuse a misspelt or wrongly cased code name and a name listed twice. Were a
// table to hold such a name, its static_assert would stop the build, e.g.
//   constexpr std::string_view LOGARITHMIC[] = {"glide", "lfo_rat", ...};
//   static_assert(all_rows(LOGARITHMIC), "...");  // error: static assertion failed
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "tarnvik/knob_display/code_names.hpp"

namespace tarnvik::knob_display {
namespace {

using namespace std::string_view_literals;

static_assert(all_rows(std::array{"glide"sv, "lfo_rate"sv, "pipe_swell"sv}));
static_assert(!all_rows(std::array{"glide"sv, "lfo_rat"sv}));   // a letter short
static_assert(!all_rows(std::array{"Glide"sv}));                // code names are compared exactly
static_assert(!all_rows(std::array{"room"sv}));                 // an alias is not a row
static_assert(!all_rows(std::array{"hammer_weight"sv}));        // nor a sister edition's name
static_assert(all_rows(std::span<const std::string_view>{}));

static_assert(each_once(std::array{"eq_63"sv, "eq_125"sv}));
static_assert(!each_once(std::array{"eq_63"sv, "eq_125"sv, "eq_63"sv}));

static_assert(tarnvik_core::params::find_row("filter_cutoff")->max == 20000.0);
static_assert(tarnvik_core::params::find_row("no_such") == nullptr);

// Names that are nearly rows, at run time, where a failure names the case.
TEST(CodeNames, RowsAreFoundExactly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"gain", true}, {"gain ", false}, {"GAIN", false}, {"leslie", false}, {"", false}, {"pipe_", false},
    };
    for (const auto& [name, row] : cases) EXPECT_EQ(tarnvik_core::params::is_row(name), row) << '"' << name << '"';
}

}  // namespace
}  // namespace tarnvik::knob_display

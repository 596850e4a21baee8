// The plug-in in an outside host, Debian's Ardour 7.3, headless: its plug-in
// scanner, and a Lua session on the dummy backend that plays the instrument
// live and maps a MIDI controller onto it (the rig: ardour_rig.hpp).
#include <gtest/gtest.h>

#include <string>

#include "services/ardour_rig.hpp"

namespace {

using namespace tarnvik::testing::ardour;

TEST_F(ArdourHost, TheScannerFindsTheInstrument) {
    const auto [out, status] = scan();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Found Plugin: Bellowyn"), std::string::npos) << out;
    EXPECT_NE(out.find("category=\"Instrument|Synth\""), std::string::npos) << out;
    EXPECT_NE(out.find("n_outputs=\"2\""), std::string::npos) << out;
    EXPECT_NE(out.find("n_midi_inputs=\"1\""), std::string::npos) << out;
    EXPECT_NE(out.find("uid=\"42656C6C6F77796E4D6972656C756E64\""), std::string::npos) << out;
}

// A4 played live: the meter rises above -40 dBFS within half a second and falls after the release.
TEST_F(ArdourHost, ALiveNoteSounds) {
    ASSERT_EQ(scan().second, 0);
    const auto [out, status] = session(std::string(ARDOUR_SESSION_START) + R"lua(
print(string.format("before: %.1f", level()))
send(0x90, 69, 100)
local rose = -1
for i = 1, 10 do
  wait(50)
  if rose < 0 and level() > -40 then rose = i * 50 end
end
print(string.format("rose: %d", rose))
print(string.format("held: %.1f", level()))
send(0x80, 69, 0)
wait(2000)
print(string.format("after: %.1f", level()))
)lua");
    ASSERT_EQ(status, 0) << out;
    const double rose = ardour_said(out, "rose"), held = ardour_said(out, "held"), after = ardour_said(out, "after");
    EXPECT_GT(rose, 0.0) << out;
    EXPECT_LE(rose, 500.0) << out;
    EXPECT_GT(held, -40.0) << out;
    EXPECT_LT(after, held - 12.0) << out;
}

// With a chord held, the expression controller through the plug-in's MIDI
// mapping closes the swell (6 dB down at least) and opens it again.
TEST_F(ArdourHost, TheSwellFollowsTheMappedController) {
    ASSERT_EQ(scan().second, 0);
    const auto [out, status] = session(std::string(ARDOUR_SESSION_START) + R"lua(
send(0x90, 60, 100); send(0x90, 64, 100); send(0x90, 67, 100)
wait(800)
print(string.format("open: %.1f", level()))
send(0xB0, 11, 0)
wait(1000)
print(string.format("shut: %.1f", level()))
send(0xB0, 11, 127)
wait(1000)
print(string.format("again: %.1f", level()))
)lua");
    ASSERT_EQ(status, 0) << out;
    const double open = ardour_said(out, "open"), shut = ardour_said(out, "shut"), again = ardour_said(out, "again");
    EXPECT_GT(open, -40.0) << out;
    EXPECT_LT(shut, open - 6.0) << out;
    EXPECT_GT(again, shut + 6.0) << out;
}

}  // namespace

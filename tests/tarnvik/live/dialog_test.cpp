#include "tarnvik/live/dialog.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarnvik::live {
namespace {

// The make-video box is the video maker's; a stand-in address and a counting
// deleter show when the box is freed.
int freed = 0;
void free_box(video::hand::VideoBox*) { ++freed; }

TEST(BoxState, OpeningABoxFreesTheVideoBoxItReplaces) {
    int stand_in = 0;
    std::optional<Dialog> open;
    open = dialog::Video{.box = {reinterpret_cast<video::hand::VideoBox*>(&stand_in), free_box}};
    Dialog moved = std::move(*open);
    open = std::move(moved);
    EXPECT_EQ(freed, 0);
    open = dialog::Confirm{.label = QUIT_LABEL, .then = then::Quit{}, .message = "Discard the changes?"};
    EXPECT_EQ(freed, 1);
    ASSERT_TRUE(std::holds_alternative<dialog::Confirm>(*open));
    EXPECT_TRUE(std::holds_alternative<then::Quit>(std::get<dialog::Confirm>(*open).then));
    open.reset();
    EXPECT_EQ(freed, 1);
}

TEST(BoxState, HeadingRowsAreMarkedByTheirKey) {
    EXPECT_TRUE(is_heading({.key = "heading:Organs", .label = "Organs"}));
    EXPECT_FALSE(is_heading({.key = "builtin:Heading", .label = "Heading"}));
    EXPECT_FALSE(is_heading({.key = "", .label = ""}));
}

}  // namespace
}  // namespace tarnvik::live

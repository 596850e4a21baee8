/*
 * Tests that a Dialog kept in an optional survives being moved out and back with its VideoBox
 * unchanged, and that assigning another alternative replaces it. It also tests that is_heading
 * goes by a row's "heading:" key prefix and not by its label.
 */
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/video/video_box.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarnvik::live {
namespace {

TEST(BoxState, TheVideoBoxIsHeldWholeAndGoesWithTheBoxThatReplacesIt) {
    std::optional<Dialog> open;
    video::hand::VideoBox box;
    box.title = "A song";
    box.stage = video::hand::stage::Making{"1:00 left", 40};
    open = dialog::Video{.box = box};
    // Moving out and back in checks that every field of the box, its stage included, survives both
    // moves.
    Dialog moved = std::move(*open);
    open = std::move(moved);
    ASSERT_NE(open_as<dialog::Video>(open), nullptr);
    EXPECT_TRUE(open_as<dialog::Video>(open)->box == box);
    open = dialog::Confirm{.label = QUIT_LABEL, .then = then::Quit{}, .message = "Discard the changes?"};
    // Once a Confirm is assigned, open_as for the video box gives null and no longer reaches the
    // old box.
    EXPECT_EQ(open_as<dialog::Video>(open), nullptr);
    ASSERT_TRUE(std::holds_alternative<dialog::Confirm>(*open));
    EXPECT_TRUE(std::holds_alternative<then::Quit>(std::get<dialog::Confirm>(*open).then));
}

TEST(BoxState, HeadingRowsAreMarkedByTheirKey) {
    EXPECT_TRUE(is_heading({.key = "heading:Organs", .label = "Organs"}));
    EXPECT_FALSE(is_heading({.key = "builtin:Heading", .label = "Heading"}));
    // An empty key is not a heading.
    EXPECT_FALSE(is_heading({.key = "", .label = ""}));
}

}  // namespace
}  // namespace tarnvik::live

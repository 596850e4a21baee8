#include "tarnvik/live/dialog.hpp"
#include "tarnvik/video/video_box.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarnvik::live {
namespace {

// A counting deleter around the box's own shows when the box is freed (and
// the sanitizers that it is freed once).
int dialog_boxes_freed = 0;
void dialog_free_box(video::hand::VideoBox* box) {
    ++dialog_boxes_freed;
    dialog::drop_video_box(box);
}

TEST(BoxState, OpeningABoxFreesTheVideoBoxItReplaces) {
    std::optional<Dialog> open;
    auto* box = new video::hand::VideoBox{};
    box->title = "A song";
    open = dialog::Video{.box = {box, dialog_free_box}};
    Dialog moved = std::move(*open);
    open = std::move(moved);
    EXPECT_EQ(dialog_boxes_freed, 0);
    open = dialog::Confirm{.label = QUIT_LABEL, .then = then::Quit{}, .message = "Discard the changes?"};
    EXPECT_EQ(dialog_boxes_freed, 1);
    ASSERT_TRUE(std::holds_alternative<dialog::Confirm>(*open));
    EXPECT_TRUE(std::holds_alternative<then::Quit>(std::get<dialog::Confirm>(*open).then));
    open.reset();
    EXPECT_EQ(dialog_boxes_freed, 1);
}

TEST(BoxState, HeadingRowsAreMarkedByTheirKey) {
    EXPECT_TRUE(is_heading({.key = "heading:Organs", .label = "Organs"}));
    EXPECT_FALSE(is_heading({.key = "builtin:Heading", .label = "Heading"}));
    EXPECT_FALSE(is_heading({.key = "", .label = ""}));
}

}  // namespace
}  // namespace tarnvik::live

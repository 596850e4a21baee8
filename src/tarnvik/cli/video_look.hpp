#pragma once
// What the video command shows, from its options: the look it hands the job.
#include <expected>
#include <string>
#include <string_view>

#include "tarnvik/cli/args.hpp"
#include "tarnvik/video/draw.hpp"

namespace tarnvik::video {

// The look of the command's video for the edition named `edition`: the theme
// word (quillo or dark, warm, light, in any letter case), the title (--title,
// else the file's), the "Made with" line, and the flags. Fails only on the
// theme: "no theme \"blue\": quillo, warm or light".
std::expected<draw::Look, std::string> look_of(const VideoArgs& args, std::string_view edition);

// The picture and the note colour into `look`. With --picture: its path made
// whole against the current folder, its look (as-is, "as is" or asis; dim or
// dimmed; blur, blurred or "blurred and dimmed"; in any letter case) and its
// position (clamped to 0 … 1000, as a fraction). The note colour: "colors"
// in any case is the theme's; "#RRGGBB" that colour; none or empty, with a
// picture, the picture's own colour (which reads the picture). Fails with
// the command's sentence: "no picture look \"\": as-is, dimmed or blurred",
// "The video's note color must be colors or #RRGGBB, not “red”.", or the
// picture's refusal.
std::expected<void, std::string> picture_of(const VideoArgs& args, draw::Look& look);

}  // namespace tarnvik::video

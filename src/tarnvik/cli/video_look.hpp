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

}  // namespace tarnvik::video

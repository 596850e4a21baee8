#pragma once
// The version shown by every program's version line.
#include <string_view>

namespace tarnvik {

inline constexpr std::string_view VERSION = "1.0.0 (build eb603e3)";

// "{program} {VERSION}", the line `--version` prints.
std::string_view version_line(std::string_view program);

}  // namespace tarnvik

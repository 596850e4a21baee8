#pragma once
// Text as the video draws it: a sequence of Unicode characters, with Unicode's
// idea of white space.
#include <string>
#include <string_view>

namespace tarnvik::video {

// The characters of UTF-8 `text`, each ill-formed sequence one U+FFFD (as
// base::lossy shows them).
std::u32string characters(std::string_view text);

// `characters` written back as UTF-8.
std::string utf8(std::u32string_view characters);

// Whether `c` has Unicode's White_Space property (tab to carriage return,
// space, next line, no-break space, the spaces U+2000..U+200A, line and
// paragraph separators, ideographic space, ...).
bool white_space(char32_t c);

}  // namespace tarnvik::video

#pragma once
// UTF-8 as the application reads outside names: the length of one character,
// the text with ill-formed bytes shown as U+FFFD, and cuts that never fall
// inside a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik::base {

// The length of the UTF-8 character at the start of `s`, or 0 when it is not
// one (an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t utf8_length(std::string_view s);

// The text with every byte sequence that is not UTF-8 shown as U+FFFD.
std::string lossy(std::string_view bytes);

// The longest start of `text` of at most `most_bytes` bytes that does not end
// inside a UTF-8 character: for names that must fit a file name's 255 bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t most_bytes);

}  // namespace tarnvik::base

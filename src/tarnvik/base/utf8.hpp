#pragma once
// UTF-8 as the application reads outside text (file names, option values,
// OSC strings, event lists), walked one character at a time with ICU's reader.
//
// An ill-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a sequence cut short) counts as one
// character: the longest start of a sequence that could still have become
// well formed, or one byte when none could. Shown, each is one U+FFFD, as
// Unicode recommends.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik::base {

// True when every byte of `text` belongs to a well-formed character.
bool valid_utf8(std::string_view text);

// The length of the UTF-8 character at the start of `s`, or 0 when it is not
// one (or `s` is empty).
std::size_t utf8_length(std::string_view s);

// The text with every ill-formed sequence shown as U+FFFD.
std::string lossy(std::string_view bytes);

// The longest start of `text` of at most `most_bytes` bytes that does not end
// inside a character: for names that must fit a file name's 255 bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t most_bytes);

// How many characters `text` holds.
std::size_t utf8_characters(std::string_view text);

// The byte at which character `n` (from 0) of `text` starts, or the text's size
// when it has no more than `n` characters.
std::size_t utf8_byte_at(std::string_view text, std::size_t n);

// The UTF-8 bytes of one code point.
std::string utf8_of(char32_t c);

// One step of the walk through a text: the character starting at byte `at`
// (< text.size()), its code point (U+FFFD for an ill-formed sequence, read as
// the module's note says) and the byte after it.
struct Utf8Character {
    char32_t code;
    std::size_t end;
    bool valid;
};
Utf8Character utf8_character_at(std::string_view text, std::size_t at);

// The UTF-16 units of one code point (not a surrogate) into `units`: how many, 1 or 2.
std::size_t utf16_units_of(char32_t c, char16_t (&units)[2]) noexcept;

// The UTF-8 text of UTF-16 units, every unpaired surrogate as one U+FFFD.
std::string utf8_of_utf16(std::u16string_view units);

}  // namespace tarnvik::base

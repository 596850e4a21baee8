#pragma once
// Texts in the host's records: 8-bit fields and 128-unit UTF-16 strings, each
// written cut to its field and zero-ended, and a host's UTF-16 read to its
// first zero unit within a bound (an unpaired surrogate reads as U+FFFD).
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik_vst {

// Clears the `size` bytes of `field` and copies `text` into it, cut to leave the zero.
void put_bytes(char* field, std::size_t size, std::string_view text) noexcept;
// Clears the `units` of `field` and writes `utf8` as UTF-16, cut at `units` − 1.
void put_utf16(char16_t* field, std::size_t units, std::string_view utf8) noexcept;
// The UTF-8 text of the UTF-16 units at `text`, up to the first zero unit and
// at most `most` units.
std::string read_utf16(const char16_t* text, std::size_t most);

}  // namespace tarnvik_vst

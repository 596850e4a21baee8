#pragma once
// A title as a word in a file name (takes, renders, videos): a space becomes
// "_", "-" and "_" stay, the characters the caller's rule keeps stay as they
// were written, and everything else goes (a broken UTF-8 sequence too). Each
// caller keeps its own rule and its own word for a title with nothing left.
#include <string>
#include <string_view>

namespace tarnvik::base {

// `title` as a file word: the characters `keeps` accepts, "-" and "_" as they
// are, a space as "_"; `fallback` when nothing is left.
std::string file_word(std::string_view title, bool (*keeps)(char32_t), std::string_view fallback);

}  // namespace tarnvik::base

/*
 * Builds the file word in one pass over the title's UTF-8 characters: a space becomes "_", kept
 * characters are copied as their original bytes, and the rest are dropped.
 */
#include "tarnvik/base/file_word.hpp"

#include "tarnvik/base/utf8.hpp"

namespace tarnvik::base {

std::string file_word(std::string_view title, bool (*keeps)(char32_t), std::string_view fallback) {
    std::string word;
    for (std::size_t at = 0; at < title.size();) {
        const Utf8Character c = utf8_character_at(title, at);
        if (c.code == ' ') word += '_';
        else if (c.valid && (c.code == '-' || c.code == '_' || keeps(c.code))) word.append(title.substr(at, c.end - at));
        at = c.end;
    }
    return word.empty() ? std::string(fallback) : word;
}

}  // namespace tarnvik::base

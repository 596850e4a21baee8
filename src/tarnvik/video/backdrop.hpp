#pragma once
// Where a picture or a song file lies, and how a sentence names it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnvik::video::backdrop {

enum class Place : std::uint8_t {
    ThisPc,      // an absolute local path
    Network,     // "scheme://…", or on a network file system
    Unreadable,  // empty, relative, over 1000 characters, or not UTF-8
};

Place local_path(const std::filesystem::path& path);

// The file's name as text, or the whole path when it has none.
std::string name_of(const std::filesystem::path& path);

}  // namespace tarnvik::video::backdrop

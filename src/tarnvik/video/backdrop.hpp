#pragma once
// Where a picture or a song file lies, and how a sentence names it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnvik::video::backdrop {

enum class Place : std::uint8_t {
    ThisPc,      // an absolute local path
    Network,     // "scheme://…", or on a network file system
    Unreadable,  // empty, relative, over 1000 characters, or not UTF-8
};

// Where `path` lies. On this system: empty, relative, over 1000 characters or
// not UTF-8 is Unreadable; "scheme://…", or a path on a network file system
// (platform/file_systems.hpp), is Network; anything else is ThisPc.
Place local_path(const std::filesystem::path& path);
// The same with the mount table given as its text, in /proc/self/mounts' form
// (for tests).
Place local_path(const std::filesystem::path& path, std::string_view mount_table);

// The file's name as text, or the whole path when it has none.
std::string name_of(const std::filesystem::path& path);

}  // namespace tarnvik::video::backdrop

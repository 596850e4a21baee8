#include "tarnvik/platform/desktop.hpp"

#include <cstdlib>
#include <sstream>
#include <string>

#include "tarnvik_core/audio.hpp"

namespace tarnvik::desktop {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// An XDG base folder: its variable when set to an absolute path, else HOME
// joined with the usual place.
std::optional<std::filesystem::path> base_folder(const char* variable, const char* under_home) {
    if (auto value = env(variable); value && std::filesystem::path(*value).is_absolute()) return *value;
    if (auto home = env("HOME")) return std::filesystem::path(*home) / under_home;
    return std::nullopt;
}

// The same folder whether or not written with a trailing separator.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto tidy = [](std::filesystem::path p) {
        p = p.lexically_normal();
        if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
        return p;
    };
    return tidy(a) == tidy(b);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" (or another folder's `key`) from
// user-dirs.dirs, as xdg-user-dirs writes it (a few hundred bytes). Read
// through the bounded reader: a FIFO or a device there must not stall every
// start, nor a huge file fill the memory; such a file names no folder.
std::optional<std::filesystem::path> user_dir(const std::filesystem::path& config, const std::string& home,
                                              const std::string& key) {
    constexpr std::uintmax_t MOST_USER_DIRS_BYTES = 64 * 1024;
    auto bytes = tarnvik_core::audio::read_whole(config / "user-dirs.dirs", MOST_USER_DIRS_BYTES);
    if (!bytes) return std::nullopt;
    std::istringstream file(std::string(bytes->begin(), bytes->end()));
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A NUL byte would end the name wherever the system is handed it: a
        // different folder from the one written. Such an entry is none.
        if (value.find('\0') != std::string::npos) return std::nullopt;
        std::filesystem::path path(value);
        // An entry that names the home folder itself means "none set"
        // (xdg-user-dirs writes "$HOME/" for a folder that is turned off).
        if (!path.is_absolute() || same_place(path, home)) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

// A user folder: its user-dirs.dirs entry, else the usual name under HOME.
std::optional<std::filesystem::path> user_folder(const std::string& key, const char* usual) {
    auto home = env("HOME");
    if (!home) return std::nullopt;
    if (auto config = base_folder("XDG_CONFIG_HOME", ".config"))
        if (auto folder = user_dir(*config, *home, key)) return folder;
    return std::filesystem::path(*home) / usual;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(Known which) {
    switch (which) {
        case Known::Documents: return user_folder("XDG_DOCUMENTS_DIR=", "Documents");
        case Known::Pictures: return user_folder("XDG_PICTURES_DIR=", "Pictures");
        case Known::RoamingAppData: return base_folder("XDG_CONFIG_HOME", ".config");
        case Known::LocalAppData: return base_folder("XDG_DATA_HOME", ".local/share");
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> home_folder() { return env("HOME"); }

}  // namespace tarnvik::desktop

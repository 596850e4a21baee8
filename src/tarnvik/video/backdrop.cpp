#include "tarnvik/video/backdrop.hpp"

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/file_systems.hpp"

#include <functional>
#include <string_view>

namespace tarnvik::video::backdrop {
namespace fs = std::filesystem;
namespace {

// Paths longer than this many characters are not examined.
constexpr std::size_t MOST_PATH_CHARACTERS = 1000;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme://…": a letter, then letters, digits, "+", "-" or ".", then "://".
bool names_a_scheme(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || !ascii_letter(text[0])) return false;
    for (char c : text.substr(0, colon))
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

Place place_of(const fs::path& path, const std::function<bool()>& on_network) {
    const std::string_view text = path.native();
    if (text.empty()) return Place::Unreadable;
    if (names_a_scheme(text)) return Place::Network;
    if (!text.starts_with('/') || !base::valid_utf8(text) || base::utf8_characters(text) > MOST_PATH_CHARACTERS)
        return Place::Unreadable;
    return on_network() ? Place::Network : Place::ThisPc;
}

}  // namespace

Place local_path(const fs::path& path) {
    return place_of(path, [&path] { return platform::on_network(path); });
}

Place local_path(const fs::path& path, std::string_view mount_table) {
    return place_of(path, [&] { return platform::on_network(path, mount_table); });
}

std::string name_of(const fs::path& path) {
    // The last part of the path, passing over "." parts and slashes at its
    // end ("/songs/a.mid/." names a.mid); none for a root or a path ending in "..".
    std::string_view rest = path.native();
    std::string_view name;
    while (!rest.empty()) {
        const std::size_t slash = rest.rfind('/');
        const std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (part.empty() || part == ".") continue;
        if (part != "..") name = part;
        break;
    }
    return base::lossy(name.empty() ? std::string_view(path.native()) : name);
}

}  // namespace tarnvik::video::backdrop

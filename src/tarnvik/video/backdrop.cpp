/*
 * Checks a chosen background picture's path and reads the file into an Opened. local_path sorts
 * the path into Network, Unreadable or ThisPc. allowed adds the extension check and a metadata
 * check of the file's kind and size. open reads the bytes under the size limit, parses the header,
 * applies the side and pixel limits and has the picture library confirm the header. Each refusal
 * becomes a user-facing sentence naming the path's last part through name_of.
 */
#include "tarnvik/video/backdrop.hpp"

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/file_systems.hpp"
#include "tarnvik/video/picture_decode.hpp"
#include "tarnvik_core/audio.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarnvik::video::backdrop {
namespace fs = std::filesystem;
namespace {

// Paths longer than this many characters are not examined.
constexpr std::size_t MOST_PATH_CHARACTERS = 1000;

// Plain ASCII ranges, so the result never depends on the locale.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme://…": a letter, then letters, digits, "+", "-" or ".", then "://".
bool names_a_scheme(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || !ascii_letter(text[0])) return false;
    for (char c : text.substr(0, colon))
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// on_network runs only after every text check passes, so a scheme, relative, empty, malformed or
// overlong path never reaches the mount lookup.
Place place_of(const fs::path& path, const std::function<bool()>& on_network) {
    const std::string_view text = path.native();
    if (text.empty()) return Place::Unreadable;
    if (names_a_scheme(text)) return Place::Network;
    // The limit counts UTF-8 characters rather than bytes, so 1000 multibyte characters still
    // pass.
    if (!text.starts_with('/') || !base::valid_utf8(text) || base::utf8_characters(text) > MOST_PATH_CHARACTERS)
        return Place::Unreadable;
    return on_network() ? Place::Network : Place::ThisPc;
}

// The picture's kind by its file name's extension, or none. The name is the
// last part of the path; "." and ".." parts have no extension.
std::optional<Kind> backdrop_kind_of(const fs::path& path) {
    const std::string_view text = path.native();
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // "/pics/Cat.JPG" gives name "Cat.JPG", dot 3, extension "JPG", lowered to "jpg", so Jpeg;
    // ".png" has dot 0 and is a hidden name with no extension.
    const std::size_t dot = name.rfind('.');
    if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    // An extension over 4 bytes can never match, so it is refused before copying; "a." gives an
    // empty extension that matches nothing.
    if (!base::valid_utf8(extension) || extension.size() > 4) return std::nullopt;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "png") return Kind::Png;
    if (lower == "jpg" || lower == "jpeg") return Kind::Jpeg;
    return std::nullopt;
}

// The checks of where the path lies and of its extension.
std::expected<Kind, std::string> backdrop_named_well(const fs::path& path) {
    // The place is checked before the extension, so a network path gets the network sentence even
    // with a wrong extension.
    switch (local_path(path)) {
        case Place::Network: return std::unexpected(on_network(path));
        case Place::Unreadable: return std::unexpected(unreadable(path));
        case Place::ThisPc: break;
    }
    const std::optional<Kind> kind = backdrop_kind_of(path);
    if (!kind) return std::unexpected(unreadable(path));
    return *kind;
}

std::string backdrop_sentence(std::string_view before, const fs::path& path, std::string_view after) {
    return std::string(before) + name_of(path) + std::string(after);
}

}  // namespace

Place local_path(const fs::path& path) {
    return place_of(path, [&path] { return platform::on_network(path); });
}

// Same classification, but the network test reads the given mount table text instead of the
// system's.
Place local_path(const fs::path& path, std::string_view mount_table) {
    return place_of(path, [&] { return platform::on_network(path, mount_table); });
}

std::string name_of(const fs::path& path) {
    // The last part of the path, passing over "." parts and slashes at its
    // end ("/songs/a.mid/." names a.mid); none for a root or a path ending in "..".
    std::string_view rest = path.native();
    std::string_view name;
    // "/songs/a.mid/." skips "." and then takes "a.mid"; "/" runs out of parts, and a trailing
    // ".." breaks with no name; both fall back to the whole path.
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

std::string on_network(const fs::path& path) {
    return backdrop_sentence("The background picture ", path, " is on the network. Copy it to this PC first.");
}

std::string unreadable(const fs::path& path) {
    return backdrop_sentence("The background picture ", path, " couldn't be read. Choose a JPEG or PNG photo.");
}

std::string gone(const fs::path& path) {
    return backdrop_sentence("The background picture ", path, " isn't there any more.");
}

std::string too_large(const fs::path& path) {
    return backdrop_sentence("The background picture ", path,
                             " is too large. Choose one under 100 megapixels and 50 MB.");
}

// Name checks come first, so a network path is refused without touching the file system.
std::expected<Kind, std::string> allowed(const fs::path& path) {
    const auto kind = backdrop_named_well(path);
    if (!kind) return kind;
    // The file's metadata, through links; nothing is opened, so a FIFO or a
    // device never blocks here.
    std::error_code error;
    // status follows links, so a broken link or a missing file errors and reads as gone;
    // directories, FIFOs and devices fail is_regular_file.
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return std::unexpected(gone(path));
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return std::unexpected(gone(path));
    // This size is only a first check; the file may change before open reads it.
    if (size > MOST_PICTURE_BYTES) return std::unexpected(too_large(path));
    return kind;
}

std::uint32_t transform_of(int orientation) {
    // Orientation values outside 2 to 8, including 1, give transform 0.
    switch (orientation) {
        case 2: return 8;
        case 3: return 2;
        case 4: return 16;
        case 5: return 11;
        case 6: return 1;
        case 7: return 9;
        case 8: return 3;
        default: return 0;
    }
}

std::expected<Opened, std::string> open(const fs::path& path) {
    // allowed runs again here, so open needs no earlier call.
    const auto kind = allowed(path);
    if (!kind) return std::unexpected(kind.error());
    // Read once, as what it is now: the reader takes regular files only,
    // opened without blocking, and never more than the limit.
    auto bytes = tarnvik_core::audio::read_whole(path, MOST_PICTURE_BYTES);
    if (!bytes) {
        // The file was checked small enough but has since grown past the limit; the reader's
        // message prefix separates that from other read failures, which read as gone.
        const bool grew = bytes.error().starts_with("the file is larger than");
        return std::unexpected(grew ? too_large(path) : gone(path));
    }
    const std::optional<Header> header = read_header(*bytes, *kind);
    if (!header) return std::unexpected(unreadable(path));
    // The product is taken in 64 bits, so two large 32-bit sides cannot wrap below the pixel
    // limit.
    if (header->width > MOST_PICTURE_SIDE || header->height > MOST_PICTURE_SIDE ||
        std::uint64_t{header->width} * header->height > MOST_PICTURE_PIXELS)
        return std::unexpected(too_large(path));
    // The library's check runs only after the header's sizes pass the limits.
    if (!library_reads_header(*bytes, *kind)) return std::unexpected(unreadable(path));
    Opened opened;
    opened.path = path;
    opened.kind = *kind;
    opened.bytes = std::move(*bytes);
    opened.width = header->width;
    opened.height = header->height;
    opened.orientation = header->orientation;
    opened.transform = transform_of(header->orientation);
    return opened;
}

}  // namespace tarnvik::video::backdrop

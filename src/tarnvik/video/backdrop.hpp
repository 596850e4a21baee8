#pragma once
// Where a picture or a song file lies, how a sentence names it, and the
// checks and the opening of a background picture (a JPEG or PNG photo).
//
//   path ─► allowed: place, extension, a regular file of at most 50,000,000 bytes
//        ─► open:    the same checks, the file read once (audio::read_whole),
//                    its header's size (at most 20,000 a side, 100,000,000 in
//                    all) and its EXIF orientation; no pixel is decoded yet
//        ─► the upright copies (hand_picture.hpp) decode and scale it
//
// Every refusal is one of four sentences naming the picture's file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The limits of a background picture, each inclusive.
inline constexpr std::uintmax_t MOST_PICTURE_BYTES = 50'000'000;
inline constexpr std::uint64_t MOST_PICTURE_SIDE = 20'000;
inline constexpr std::uint64_t MOST_PICTURE_PIXELS = 100'000'000;
// A progressive JPEG's scans: each makes libjpeg go over every coefficient of
// the picture once more, so a few kilobytes of scans can cost seconds. A
// camera or an editor writes 6 to 12. At most this many scans, and at most
// this much work in 8×8 blocks taken in (scans × the picture's blocks): that
// of 50 scans of a picture at the size limit, about a second.
inline constexpr std::uint64_t MOST_JPEG_SCANS = 500;
inline constexpr std::uint64_t MOST_JPEG_SCAN_BLOCKS = 50 * (MOST_PICTURE_PIXELS / 64);

// The four refusals, each naming the picture by `name_of`.
std::string on_network(const std::filesystem::path& path);
std::string unreadable(const std::filesystem::path& path);
std::string gone(const std::filesystem::path& path);
std::string too_large(const std::filesystem::path& path);

// How a picture file is decoded: told by its extension alone ("png" in any
// ASCII case is a PNG; "jpg" and "jpeg" are JPEGs), never by its content.
enum class Kind : std::uint8_t { Jpeg, Png };

// Every check that needs no decoding, in this order: where the path lies
// (local_path: Network and Unreadable refuse), its extension ("jpg", "jpeg" or
// "png" in any ASCII case after the file name's last ".", which may not be its
// first character), the file itself following links (missing, not a regular
// file, or not to be looked at: gone; nothing is opened, so a FIFO never
// blocks), and its size (over MOST_PICTURE_BYTES: too large). The kind of
// picture, or the refusal's sentence.
std::expected<Kind, std::string> allowed(const std::filesystem::path& path);

// A picture opened: the file's bytes, read once, and what its header says.
struct Opened {
    std::filesystem::path path;       // for the sentences
    Kind kind = Kind::Jpeg;
    std::vector<std::uint8_t> bytes;  // the whole file
    std::uint32_t width = 0;          // as stored, before turning
    std::uint32_t height = 0;
    // The EXIF orientation (1 … 8; 1 when there is none or it is odd) as the
    // turn that brings the stored pixels upright: 0 none, 1 a quarter turn
    // clockwise, 2 a half turn, 3 three quarters, 8 a horizontal flip, 16 a
    // vertical flip, 9 (a flip, then a quarter turn) and 11 (a flip, then
    // three quarters). Its lowest bit is set for every quarter turn.
    std::uint32_t transform = 0;
    std::uint8_t orientation = 1;
};

// The transform of an EXIF orientation (any value outside 2 … 8 gives 0).
std::uint32_t transform_of(int orientation);

// `allowed`'s checks, then the file read once through the one bounded reader
// (a file that turned into something else, vanished or grew meanwhile is
// refused as `allowed` would), then its header: a size of 0, a header that
// does not decode, or a JPEG named .png and the like, are unreadable; more
// than MOST_PICTURE_SIDE a side or MOST_PICTURE_PIXELS in all is too large.
// No pixel memory is taken here.
std::expected<Opened, std::string> open(const std::filesystem::path& path);

}  // namespace tarnvik::video::backdrop

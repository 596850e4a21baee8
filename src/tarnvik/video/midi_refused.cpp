// Why a MIDI file cannot become a video: the check before a job starts, so a
// song on a share or a file that is no MIDI file is refused before any work.
#include "tarnvik/base/text.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/make.hpp"

#include <sys/stat.h>

#include <string>

namespace tarnvik::video::make {
namespace {

// The part of the file name after its last "."; none for a name without one,
// one whose only "." is its first character, and "..".
std::string midi_extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().native();  // a copy: filename() is a temporary
    const std::size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool midi_is_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> midi_refused(const std::filesystem::path& path, std::string_view edition) {
    switch (backdrop::local_path(path)) {
        case backdrop::Place::Network:
            return "The MIDI file " + backdrop::name_of(path) + " is on the network. Copy it to this PC first.";
        case backdrop::Place::Unreadable:
            return "The MIDI file " + backdrop::name_of(path) + " must be named by its whole path on this PC.";
        case backdrop::Place::ThisPc:
            break;
    }
    const std::string extension = midi_extension_of(path);
    if ((base::ascii_iequal(extension, "mid") || base::ascii_iequal(extension, "midi")) && midi_is_regular_file(path))
        return std::nullopt;
    return "That isn't a MIDI file " + std::string(edition) + " can open: " + path.string() + ".";
}

}  // namespace tarnvik::video::make

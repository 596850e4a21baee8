// Feeds any bytes as the desktop's "user-dirs.dirs" and asks for the
// Documents and Pictures folders as the program does at each start. A folder
// found is absolute, holds no NUL byte, is never the home folder itself, and is
// either the usual one under home or a value the file gives; asking twice
// gives the same answer.
#include "require.hpp"
#include "scratch.hpp"
#include "tarnvik/platform/desktop.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using fuzz::require;
namespace fs = std::filesystem;
using tarnvik::desktop::Known;

// A home and a config folder of this process's own, set once.
const fs::path& config_folder() {
    static const fs::path* made = [] {
        const fs::path& home = fuzz::scratch_folder("fuzz-user-dirs");
        fs::create_directories(home / "config");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        return new fs::path(home / "config");
    }();
    return *made;
}

void check(Known which, const char* usual, const std::string& file) {
    const auto folder = tarnvik::desktop::known_folder(which);
    require(folder.has_value(), "with a home there is always a folder");
    const std::string& text = folder->native();
    const std::string home = std::getenv("HOME");
    require(folder->is_absolute(), "a folder is absolute");
    require(text.find('\0') == std::string::npos, "a folder holds no NUL byte");
    require(fs::path(text).lexically_normal() != fs::path(home).lexically_normal() &&
                fs::path(text).lexically_normal() != (fs::path(home) / "").lexically_normal(),
            "a folder is never the home folder itself");
    if (*folder != fs::path(home) / usual) {
        // The value as the file wrote it, or with "$HOME" in front spelled out.
        const bool written = file.find(text) != std::string::npos ||
                             (text.starts_with(home) && file.find("$HOME" + text.substr(home.size())) != std::string::npos);
        require(written, "a folder other than the usual one comes from the file");
    }
    require(tarnvik::desktop::known_folder(which) == folder, "asking twice gives the same folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& config = config_folder();
    const std::string file(reinterpret_cast<const char*>(data), size);
    std::ofstream(config / "user-dirs.dirs", std::ios::binary | std::ios::trunc) << file;
    check(Known::Documents, "Documents", file);
    check(Known::Pictures, "Pictures", file);
    return 0;
}

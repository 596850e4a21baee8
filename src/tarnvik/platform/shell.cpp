#include "tarnvik/platform/shell.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "tarnvik/base/text.hpp"
#include "tarnvik/platform/dbus.hpp"
#include "tarnvik/platform/program_file.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* OPENER = "xdg-open";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_without_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// "name:" at the start, as a URI's scheme is written; a path never starts so
// unless it is a relative name with a colon, which is refused with the rest.
bool has_scheme(std::string_view target) {
    if (target.empty() || !is_ascii_letter(target[0])) return false;
    for (char c : target.substr(1)) {
        if (c == ':') return true;
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// A zero byte would cut the argument short; other control characters and
// blanks have no place in an address.
bool has_control(std::string_view text, bool blanks_too) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || (blanks_too && byte == ' ')) return true;
    }
    return false;
}

// What the opener is given for a target: an http(s) address as it is, or the
// absolute path of something that exists; none for anything else. Only
// absolute paths go, so a name starting with "-" is never read as an option.
std::optional<std::string> opener_argument(std::string_view target) {
    if (starts_without_case(target, "http://") || starts_without_case(target, "https://")) {
        if (has_control(target, true)) return std::nullopt;
        return std::string(target);
    }
    if (target.empty() || has_scheme(target) || target.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(target), error);
    if (error || !fs::exists(absolute, error)) return std::nullopt;
    return absolute.string();
}

// Asks the desktop's file manager to show the file selected.
std::expected<void, std::string> ask_file_manager(const fs::path& absolute) {
    auto bus = platform::dbus::open(platform::dbus::Bus::Session);
    if (!bus) return std::unexpected(bus.error());
    auto reply = bus->call({"org.freedesktop.FileManager1",
                            "/org/freedesktop/FileManager1",
                            "org.freedesktop.FileManager1",
                            "ShowItems",
                            {platform::dbus::Strings{file_uri(absolute)}, std::string()}});
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// The thread of `show_in_folder`: one attempt, then the folder itself.
void show_selected(const fs::path& absolute) {
    const auto shown = ask_file_manager(absolute);
    if (shown) return;
    std::fputs(fmt::format("Show in the file manager: {}; opening its folder instead\n",
                           base::printable(shown.error())).c_str(),
               stderr);
    // What the fallback does is not reported either: the caller has moved on.
    (void)platform::start_detached({OPENER, absolute.parent_path().string()});
}

// The os-release value with its quotes and backslash escapes removed.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::expected<void, std::string> open(std::string_view target) {
    const auto argument = opener_argument(target);
    if (!argument || !platform::start_detached({OPENER, *argument}))
        return std::unexpected(fmt::format("The system could not open {}", target));
    return {};
}

std::expected<void, std::string> show_in_folder(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return std::unexpected(fmt::format("{}: {}", path.string(), error.message()));
    if (!fs::exists(absolute, error))
        return std::unexpected(fmt::format("{} isn't there any more.", absolute.string()));
    try {
        std::thread([absolute] { show_selected(absolute); }).detach();
    } catch (const std::system_error& failed) {
        return std::unexpected(fmt::format("{}: {}", absolute.string(), failed.code().message()));
    }
    return {};
}

std::expected<void, std::string> copy(std::string_view text) {
    // Line feeds stay as they are: that is the desktop's own line end.
    return platform::set_clipboard(std::string(text));
}

std::optional<std::string> open_guide(bool hosted) {
    return open_guide_of(hosted ? platform::own_library_file() : platform::program_file(), hosted);
}

// The installed layout:
//   <prefix>/bin/Bellowyn                                            the window program
//   <prefix>/lib/vst3/Bellowyn.vst3/Contents/x86_64-linux/Bellowyn.so the plug-in
//   <prefix>/share/bellowyn/help/index.html                          the user guide
// The window program's prefix is its folder's parent (the build tree keeps the
// same shape: build/programs/Bellowyn and build/share/bellowyn). The plug-in's
// prefix is the third folder above its bundle, the nearest folder named *.vst3.
std::optional<fs::path> data_folder(const fs::path& own_file, bool hosted) {
    const auto parent = [](const fs::path& p) -> std::optional<fs::path> {
        if (!p.has_relative_path()) return std::nullopt;  // the root, or nothing
        return p.parent_path();
    };
    std::optional<fs::path> prefix;
    if (!hosted) {
        if (auto folder = parent(own_file)) prefix = parent(*folder);
    } else {
        std::optional<fs::path> bundle = parent(own_file);
        while (bundle && bundle->extension() != ".vst3") bundle = parent(*bundle);
        prefix = bundle;
        for (int up = 0; up < 3 && prefix; ++up) prefix = parent(*prefix);
    }
    if (!prefix) return std::nullopt;
    return *prefix / "share" / "bellowyn";
}

std::optional<std::string> open_guide_of(const std::optional<fs::path>& own_file, bool hosted) {
    const product::Product& edition = product::get();
    const std::optional<fs::path> data = own_file ? data_folder(*own_file, hosted) : std::nullopt;
    std::string reason;
    if (!data) {
        reason = fmt::format("no installed {} was found", edition.name);
    } else {
        const fs::path guide = *data / "help" / "index.html";
        std::error_code error;
        if (fs::is_regular_file(guide, error)) {
            const auto opened = open(guide.string());
            if (opened) return std::nullopt;
            return guide_failure(opened.error(), edition.help_address);
        }
        reason = fmt::format("no help/index.html in {}", data->string());
    }
    const auto online = open(edition.help_address);
    if (!online) return guide_failure(online.error(), edition.help_address);
    return fmt::format("The user guide isn't installed beside {} ({}), so the online guide is opening: {}",
                       edition.name, reason, edition.help_address);
}

std::string guide_failure(std::string_view failure, std::string_view help_address) {
    return fmt::format("Can't open the user guide: {}. It's at {}", without_full_stops(failure), help_address);
}

std::string file_uri(const fs::path& absolute) {
    std::string uri = "file://";
    for (char c : absolute.string()) {
        if (is_ascii_letter(c) || is_ascii_digit(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
    }
    return uri;
}

std::string system_line(const fs::path& os_release, std::string_view kernel_release) {
    std::string name = "Linux";
    // The file is a handful of lines; anything near the limit is not one.
    if (auto bytes = tarnvik_core::audio::read_whole(os_release, 64 * 1024)) {
        const std::string text(bytes->begin(), bytes->end());
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (line.starts_with("PRETTY_NAME=")) {
                std::string pretty = unquoted(line.substr(12));
                if (!pretty.empty() && !has_control(pretty, false)) name = std::move(pretty);
            }
            start = end + 1;
        }
    }
    if (kernel_release.empty()) return name;
    return fmt::format("{}, kernel {}", name, kernel_release);
}

std::string system_version() {
    // Distributions keep the file in /etc, or only in /usr/lib with no link.
    std::error_code error;
    const fs::path os_release = fs::exists("/etc/os-release", error) ? "/etc/os-release" : "/usr/lib/os-release";
    utsname system{};
    const std::string kernel = uname(&system) == 0 ? system.release : "";
    return system_line(os_release, kernel);
}

}  // namespace tarnvik::desktop

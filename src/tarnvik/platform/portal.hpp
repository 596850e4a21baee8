#pragma once
// The desktop portal's file box: the desktop's own FileChooser, asked over
// the session bus, so the box looks like every other on the desktop (and
// works inside a sandbox).
//
//   watch Request.Response on .../request/<our name>/<token>   (before asking: no answer is missed)
//   FileChooser.OpenFile(parent window, title, {handle_token, filters, current_folder, ...})
//   wait for the Response: 0 chosen (its first "uris" entry), 1 cancelled, else failed
//
// The wait lasts as long as the user keeps the box open; it runs on the
// box's own thread, never the window thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::platform::portal {

struct Filter {
    std::string label;               // "MIDI files"
    std::vector<std::string> globs;  // "*.mid", "*.midi"
};

struct Request {
    std::string title;
    std::vector<Filter> filters;  // in order; the first is chosen at the start
    std::optional<std::filesystem::path> start_folder;
    std::string parent_window;  // "x11:1a00004", or empty for none
};

// Why the portal gave no file.
struct Failure {
    // True when a portal took the request: its answer stands. False when none
    // did (no session bus, no portal on it, or the call itself failed), so
    // another kind of box may ask instead.
    bool reached = false;
    std::string sentence;
};

// Asks the portal for one existing file and waits for the user: the chosen
// path, or none when the user cancelled.
std::expected<std::optional<std::filesystem::path>, Failure> open_file(const Request& request);

// The local path a file URI names ("file:///home/a/b%20c.mid" → /home/a/b c.mid).
// Fails with a sentence for another scheme, another host, or a broken escape.
std::expected<std::filesystem::path, std::string> path_of_uri(std::string_view uri);

// Where the portal answers a request of the connection `unique_name` (":1.42")
// made with `token`: /org/freedesktop/portal/desktop/request/1_42/<token>.
std::string request_path(std::string_view unique_name, std::string_view token);

}  // namespace tarnvik::platform::portal

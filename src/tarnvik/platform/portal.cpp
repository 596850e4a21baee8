#include "tarnvik/platform/portal.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <random>

#include "tarnvik/platform/dbus.hpp"

namespace tarnvik::platform::portal {

namespace {

namespace fs = std::filesystem;

constexpr const char* DESKTOP = "org.freedesktop.portal.Desktop";
constexpr const char* DESKTOP_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";

// OpenFile itself only hands back the request; the portal may first have to
// be started by the bus, which takes a moment on a cold desktop.
constexpr std::chrono::seconds CALL_WAIT{25};
// The user may leave the box open for long; a box still open after a day
// answers none, and the portal is asked to close it.
constexpr std::chrono::hours RESPONSE_WAIT{24};

// A token no other request of this process uses, and no other process can
// guess: the request path it makes is where the answer arrives.
std::string new_token() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return fmt::format("tarnvik{}_{:08x}{:08x}", counter.fetch_add(1), random(), random());
}

dbus::Dict options_of(const Request& request, const std::string& token) {
    dbus::Dict options;
    options.entries.emplace_back("handle_token", token);
    options.entries.emplace_back("multiple", false);
    options.entries.emplace_back("directory", false);
    if (!request.parent_window.empty()) options.entries.emplace_back("modal", true);
    if (!request.filters.empty()) {
        dbus::FileFilters filters;
        for (const Filter& filter : request.filters) {
            dbus::FileFilter& added = filters.emplace_back(dbus::FileFilter{filter.label, {}});
            for (const std::string& glob : filter.globs) added.patterns.emplace_back(0, glob);
        }
        options.entries.emplace_back("filters", std::move(filters));
    }
    if (request.start_folder) {
        // A path is bytes, not necessarily UTF-8; the portal wants it NUL-ended.
        const std::string& native = request.start_folder->native();
        dbus::Bytes folder(native.begin(), native.end());
        folder.push_back(0);
        options.entries.emplace_back("current_folder", std::move(folder));
    }
    return options;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The portal's answer once it has come.
struct Response {
    std::uint32_t code = 2;
    dbus::Dict results;
};

}  // namespace

std::string request_path(std::string_view unique_name, std::string_view token) {
    std::string sender;
    for (char c : unique_name) {
        if (c == ':') continue;
        sender.push_back(c == '.' ? '_' : c);
    }
    return fmt::format("{}/request/{}/{}", DESKTOP_PATH, sender, token);
}

std::expected<fs::path, std::string> path_of_uri(std::string_view uri) {
    std::string_view rest = uri;
    const auto refused = [uri](std::string_view why) {
        return std::unexpected(fmt::format("The file box answered \"{}\", which {}.", uri, why));
    };
    if (!rest.starts_with("file://")) return refused("is not a local file");
    rest.remove_prefix(7);
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return refused("is on another computer");
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        const int high = i + 2 < rest.size() ? hex_digit(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hex_digit(rest[i + 2]) : -1;
        if (high < 0 || low < 0) return refused("has a broken escape");
        if (high == 0 && low == 0) return refused("names no path");  // a NUL would cut the path short
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return fs::path(path);
}

std::expected<std::optional<fs::path>, Failure> open_file(const Request& request) {
    auto bus = dbus::open(dbus::Bus::Session);
    if (!bus) return std::unexpected(Failure{false, bus.error()});

    // Watched before asking, so an answer that comes at once is not missed.
    const std::string token = new_token();
    const std::string expected_path = request_path(bus->unique_name(), token);
    std::optional<Response> response;
    const auto on_response = [&response](dbus::Reply& args) {
        if (response) return;
        Response got;
        auto code = args.read<std::uint32_t>();
        auto results = args.read<dbus::Dict>();
        if (code) got.code = *code;
        if (results) got.results = std::move(*results);
        response = std::move(got);
    };
    auto watch = bus->subscribe({expected_path, REQUEST, "Response"}, on_response);
    if (!watch) return std::unexpected(Failure{false, watch.error()});
    // A portal that leaves the bus will never answer.
    bool portal_gone = false;
    auto owner_watch = bus->subscribe({"/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"},
                                      [&portal_gone](dbus::Reply& args) {
                                          const auto name = args.read<std::string>();
                                          const auto old_owner = args.read<std::string>();
                                          const auto new_owner = args.read<std::string>();
                                          if (name && new_owner && *name == DESKTOP && new_owner->empty())
                                              portal_gone = true;
                                      });
    if (!owner_watch) return std::unexpected(Failure{false, owner_watch.error()});

    dbus::Call call{DESKTOP, DESKTOP_PATH, FILE_CHOOSER, "OpenFile",
                    {request.parent_window, request.title, options_of(request, token)}, CALL_WAIT};
    auto reply = bus->call(call);
    if (!reply) return std::unexpected(Failure{false, reply.error()});
    auto handle = reply->read<dbus::ObjectPath>();
    if (!handle) return std::unexpected(Failure{true, handle.error()});
    // A portal that ignores the token answers on a path of its own.
    std::optional<dbus::Subscription> own_watch;
    if (handle->path != expected_path) {
        auto watched = bus->subscribe({handle->path, REQUEST, "Response"}, on_response);
        if (!watched) return std::unexpected(Failure{true, watched.error()});
        own_watch.emplace(std::move(*watched));
    }

    auto done = bus->process_until([&] { return response || portal_gone; }, RESPONSE_WAIT);
    if (!done) return std::unexpected(Failure{true, done.error()});
    if (!response && portal_gone) {
        return std::unexpected(Failure{true, "The desktop portal left before its file box answered."});
    }
    if (!response) {
        (void)bus->call({DESKTOP, handle->path, REQUEST, "Close", {}});
        return std::unexpected(Failure{true, "The desktop portal's file box was open for a day without an answer."});
    }
    if (response->code == 1) return std::optional<fs::path>();
    if (response->code != 0) {
        return std::unexpected(
            Failure{true, fmt::format("The desktop portal's file box failed (response {}).", response->code)});
    }
    const dbus::Strings* uris = response->results.find<dbus::Strings>("uris");
    if (uris == nullptr || uris->empty()) {
        return std::unexpected(Failure{true, "The desktop portal's file box answered without a file."});
    }
    auto path = path_of_uri(uris->front());
    if (!path) return std::unexpected(Failure{true, path.error()});
    return std::optional<fs::path>(std::move(*path));
}

}  // namespace tarnvik::platform::portal

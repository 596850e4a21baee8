// The settings file's reading and whole rewriting.
#include "tarnvik/live/settings.hpp"

#include <cstdint>
#include <cstdio>
#include <span>

#include "tarnvik/base/json_object.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/audio.hpp"

namespace tarnvik::live {
namespace {

using nlohmann::json;

// A read error is never written over: it would wipe every remembered choice.
base::JsonObjectRead read_settings(const std::filesystem::path& path) {
    return base::read_json_object(path, MOST_SETTINGS_BYTES, MOST_SETTINGS_DEPTH);
}

bool positive_whole(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= 1;
    if (value.is_number_integer()) return value.get<std::int64_t>() >= 1;
    return false;
}

// "settings {path}: {reason}", the one line a failure gets; the path and the
// reader's text (which may quote the file's bytes) are escaped.
void say(const std::string& path_and_reason) {
    std::fprintf(stderr, "settings %s\n", base::printable(path_and_reason).c_str());
}

}  // namespace

std::optional<std::filesystem::path> usual_settings_path() {
    auto roaming = desktop::known_folder(desktop::Known::RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / MAKER_FOLDER / product::get().name / "settings.json";
}

std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key) {
    base::JsonObjectRead read = read_settings(path);
    if (!read.object) return std::nullopt;
    const auto found = read.object->find(key);
    if (found == read.object->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value) {
    base::JsonObjectRead read = read_settings(path);
    if (read.error) return say(path.string() + ": " + *read.error);
    json object = read.object ? std::move(*read.object) : json::object();
    object[std::string(key)] = std::string(value);
    if (!positive_whole(object["version"])) object["version"] = 1;
    // Keys are kept sorted byte by byte (std::map); port and folder names come
    // from outside and may hold any bytes, so those are replaced, never refused.
    const std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
    // Written larger than it may be read, the file would never be read again.
    if (text.size() > MOST_SETTINGS_BYTES)
        return say(path.string() + ": it would grow larger than " + tarnvik_core::audio::limit_text(MOST_SETTINGS_BYTES) +
                   ", so it is left as it was");
    auto written = platform::write_whole(path, std::span<const char>(text.data(), text.size()), platform::WriteMode::Kept);
    if (!written) say(written.error());  // it names the path
}

}  // namespace tarnvik::live

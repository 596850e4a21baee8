#pragma once
// A small JSON file that holds one object (the settings file, the video box's
// remembered choices), read within bounds: at most so many bytes, nested at
// most so deep. The JSON library's header comes with it: only the files that
// read and write such objects include this one.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnvik::base {

// What reading the file came to: the object; nothing to build on (no file, not
// JSON, not an object: a write starts afresh); or a read error a write must not
// paper over (it would wipe what the file remembers for others).
struct JsonObjectRead {
    std::optional<nlohmann::json> object;
    std::optional<std::string> error;  // the reason, without the path
};

// Reads the object at `path`: a file larger than `most_bytes`, one that cannot
// be read, or one whose values nest more than `most_depth` deep is an error.
// Text that is not UTF-8 is not JSON.
JsonObjectRead read_json_object(const std::filesystem::path& path, std::uintmax_t most_bytes, std::size_t most_depth);

}  // namespace tarnvik::base

// Feeds any bytes as an entry file of the disk cache and reads it as the
// rooms and the velocity curves do: a hit is exactly what follows the first
// newline, and only when the line before it is the key and the file is within
// the store's limit; anything else is a miss. The first byte chooses the key
// and the limit; the rest is the file.
#include "require.hpp"
#include "scratch.hpp"
#include "tarnvik_core/kept.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::require;
namespace fs = std::filesystem;
namespace kept = tarnvik_core::kept;

constexpr std::string_view WORD = "fuzz-kept";
constexpr std::string_view EXTENSION = "entry";

// A cache root of this process's own (the store folder is this user's alone), set once.
void set_root() {
    static const bool set = [] {
        const fs::path& root = fuzz::scratch_folder("fuzz-kept");
        fs::create_directories(root / WORD);
        ::chmod((root / WORD).c_str(), 0700);
        ::setenv("QUORZEL_KEPT_DIR", root.c_str(), 1);
        return true;
    }();
    (void)set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    set_root();
    const std::string keys[] = {"room 48000 hall", "", "k\xff\x00y"};
    const std::string& key = keys[(data[0] & 3) % 3];
    const std::uint64_t most = (data[0] & 4) ? 64 : 65536;
    const std::vector<std::uint8_t> file(data + 1, data + size);

    const auto path = kept::file(WORD, key, EXTENSION);
    require(path.has_value(), "an entry has a name under a cache root");
    std::ofstream(*path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    const auto read = kept::read(WORD, key, EXTENSION, most);
    const auto newline = std::find(file.begin(), file.end(), std::uint8_t{'\n'});
    const bool hit = file.size() <= most && newline != file.end() &&
                     std::string_view(reinterpret_cast<const char*>(file.data()),
                                       static_cast<std::size_t>(newline - file.begin())) == key;
    require(read.has_value() == hit, "a hit exactly when the first line is the key and the file fits");
    if (hit) require(std::equal(newline + 1, file.end(), read->begin(), read->end()), "a hit is what follows the key");

    // What the cache writes itself reads back whole.
    const std::vector<std::uint8_t> data_part(newline == file.end() ? file.end() : newline + 1, file.end());
    if (key.find('\n') == std::string::npos && key.size() + 1 + data_part.size() <= most) {
        kept::write(WORD, key, EXTENSION, data_part, 1 << 20);
        const auto again = kept::read(WORD, key, EXTENSION, most);
        require(again && *again == data_part, "an entry written reads back");
    }
    return 0;
}

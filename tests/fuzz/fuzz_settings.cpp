// Feeds any bytes as the settings file, then reads a choice and keeps one, as
// each start and each change does. Reading never fails; keeping either stores
// the choice (which then reads back) and leaves a file the reader takes again,
// or leaves the file as it was; what is written is never over the reader's limit.
#include "tarnvik/live/settings.hpp"
#include "quiet.hpp"
#include "require.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using fuzz::Quiet;
using fuzz::require;
namespace fs = std::filesystem;

// The file of this process's own, in its scratch folder.
const fs::path& settings_file() {
    static const fs::path* made = new fs::path(fuzz::scratch_folder("fuzz-settings") / "settings.json");
    return *made;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& path = settings_file();
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    (void)tarnvik::live::setting(path, "preset");
    (void)tarnvik::live::setting(path, "version");

    {
        const Quiet quiet;
        tarnvik::live::keep_setting(path, "preset", "set:Fuzz");
    }

    const std::string after = slurp(path);
    require(after.size() <= tarnvik::live::MOST_SETTINGS_BYTES, "what is written is within the reader's limit");
    if (after != before) {
        require(tarnvik::live::setting(path, "preset") == "set:Fuzz", "a kept choice reads back");
        // A second keep of a file the program wrote changes it no further.
        {
            const Quiet quiet;
            tarnvik::live::keep_setting(path, "preset", "set:Fuzz");
        }
        require(slurp(path) == after, "keeping the same choice again leaves the file as it is");
    }
    return 0;
}

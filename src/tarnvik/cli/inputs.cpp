/*
 * Reads a song for the render command and checks its output paths before anything is written.
 * `read_song` picks the MIDI parser or the event-list parser from the file's extension, reads the
 * bytes under that kind's size limit, and keeps one channel when asked. `check_outputs` gives each
 * path an `Identity` and compares them: outputs against the existing inputs first, then against
 * the earlier outputs. The first clash found becomes the error.
 */
#include "tarnvik/cli/inputs.hpp"

#include <algorithm>
#include <vector>

#include "tarnvik/base/text.hpp"
#include "tarnvik/osc/asks.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/audio.hpp"

namespace tarnvik::cli {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;
using tarnvik_core::midi::Performance;

bool is_event_list(const fs::path& path) {
    std::string extension = path.filename().extension().string();
    // Only ASCII A–Z are folded, so "song.TQEvents" matches; a name without an extension gives an
    // empty string and is read as MIDI.
    for (char& c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return extension == ".tqevents";
}

// Who a name is: the file it leads to (device and inode) when there is one,
// else the name itself with its folders resolved.
struct Identity {
    // True when the name leads to an existing file: then `device` and `inode` hold its identity
    // and `name` stays empty, so two links to one file compare equal.
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    fs::path name;
    // The defaulted comparison checks every field, so an identity taken from a file never equals
    // one taken from a name.
    bool operator==(const Identity&) const = default;
};

Identity identity(const fs::path& path) {
    if (const auto file = platform::identity_of(path)) return {true, file->device, file->inode, {}};
    std::error_code ignored;
    // Errors are ignored, so a path that does not exist yet still gets an identity;
    // weakly_canonical resolves the folders that exist, so "out.wav" and "./out.wav" compare
    // equal.
    return {false, 0, 0, fs::weakly_canonical(fs::absolute(path, ignored), ignored)};
}

}  // namespace

std::expected<Performance, std::string> read_song(const fs::path& input, std::optional<std::uint8_t> channel) {
    const bool events = is_event_list(input);
    auto bytes = tarnvik_core::audio::read_whole(
        input, events ? tarnvik_core::audio::MOST_TEXT_BYTES : tarnvik_core::audio::MOST_MIDI_BYTES);
    if (!bytes) return std::unexpected("cannot read " + base::echoed(tarnvik_core::audio::path_text(input)) + ": " + bytes.error());
    if (!events) {
        auto performance = tarnvik_core::midi::parse(
            *bytes, channel ? std::optional<std::uint8_t>(*channel - 1) : std::nullopt);
        if (!performance) return std::unexpected(base::echoed(input.string()) + ": " + performance.error());
        return performance;
    }
    // The parser is given the echoed name so that its own "{path}:{line}: ..." sentence can be
    // returned unchanged.
    auto performance = osc::parse_events(*bytes, base::echoed(input.string()));
    if (!performance) return std::unexpected(performance.error());
    if (channel) {
        const auto kept = static_cast<std::uint8_t>(*channel - 1);
        std::erase_if(performance->events, [kept](const tarnvik_core::midi::Event& event) {
            // Tempo events are kept whatever their channel, because they time every channel; every
            // other event on a different channel is dropped.
            return !event.kind.is<EventKind::Tempo>() && event.channel != kept;
        });
    }
    return performance;
}

std::string would_overwrite_input(const fs::path& output) {
    return base::echoed(output.string()) + ": " + std::string(platform::WOULD_OVERWRITE_INPUT);
}

std::string already_an_output(const fs::path& output) {
    return base::echoed(output.string()) + ": is already an output of this command";
}

std::expected<void, std::string> check_outputs(std::span<const fs::path> inputs, std::span<const fs::path> outputs) {
    std::vector<Identity> read;
    for (const fs::path& input : inputs)
        if (Identity file = identity(input); file.exists) read.push_back(file);
    std::vector<Identity> seen;
    for (const fs::path& output : outputs) {
        const Identity written = identity(output);
        // This check runs before the repeat check, so an output that is both an input and a repeat
        // is reported as overwriting the input.
        if (std::find(read.begin(), read.end(), written) != read.end())
            return std::unexpected(would_overwrite_input(output));
        if (std::find(seen.begin(), seen.end(), written) != seen.end())
            return std::unexpected(already_an_output(output));
        seen.push_back(written);
    }
    // No outputs, or all distinct and new, succeed.
    return {};
}

}  // namespace tarnvik::cli

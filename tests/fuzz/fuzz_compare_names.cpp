// Feeds any bytes as a list of file names (NUL between them) to the compare
// player's grouping into pieces and versions, and to its choice of a piece's
// MIDI file among the names beside it; the first name is the piece's.
// Grouping keeps every file once, in order, and either makes pieces of two or
// more versions, each "{piece}_{number}_{rest}" read back from its name, or one
// piece "files" of them all. The MIDI choice is one of the names, a MIDI file
// by its extension, the same whatever order the folder lists them in, named as
// the piece when one is, else the only one.
#include "require.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/compare/versions.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using fuzz::require;
namespace fs = std::filesystem;
using tarnvik::compare::Set;

bool all_digits(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool midi_named(const fs::path& file) {
    const std::string extension = file.extension().string();
    return tarnvik::base::ascii_iequal(extension, ".mid") || tarnvik::base::ascii_iequal(extension, ".midi");
}

void check_group(const std::vector<fs::path>& files) {
    const std::vector<Set> pieces = tarnvik::compare::group(files);
    require(!pieces.empty() || files.empty(), "files make at least one piece");
    std::vector<fs::path> seen;
    for (const Set& piece : pieces)
        for (const auto& version : piece.versions) seen.push_back(version.file);
    std::vector<fs::path> sorted_seen = seen, sorted_files = files;
    std::sort(sorted_seen.begin(), sorted_seen.end());
    std::sort(sorted_files.begin(), sorted_files.end());
    require(sorted_seen == sorted_files, "every file is in exactly one piece");
    if (pieces.size() == 1 && pieces.front().name == "files" && seen == files) {
        bool stems = true;
        for (const auto& version : pieces.front().versions) stems = stems && version.name == version.file.stem().string();
        if (stems) return;  // one piece of them all, each named by its stem
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const Set& piece = pieces[p];
        require(piece.versions.size() >= 2, "a piece has two versions or more");
        require(!piece.midi, "grouping finds no MIDI file");
        for (std::size_t q = p + 1; q < pieces.size(); ++q) require(pieces[q].name != piece.name, "pieces are distinct");
        std::size_t next = 0;  // a file given twice is two versions
        for (const auto& version : piece.versions) {
            const auto at = std::find(files.begin() + static_cast<std::ptrdiff_t>(next), files.end(), version.file);
            require(at != files.end(), "a piece's versions keep the files' order");
            next = static_cast<std::size_t>(at - files.begin()) + 1;
            const std::size_t space = version.name.find(' ');
            require(space != std::string::npos && all_digits(version.name.substr(0, space)),
                    "a version's name starts with its number word");
            std::string stem = version.name;
            stem[space] = '_';
            require(piece.name + "_" + stem == version.file.stem().string(), "a version reads back into its file's name");
        }
    }
}

void check_midi(const std::string& piece, const std::vector<fs::path>& files) {
    const auto chosen = tarnvik::compare::choose_midi(piece, files);
    std::vector<fs::path> reversed(files.rbegin(), files.rend());
    require(tarnvik::compare::choose_midi(piece, reversed) == chosen, "the choice is the same in any order");
    std::vector<fs::path> midis, named;
    for (const fs::path& file : files)
        if (midi_named(file)) {
            midis.push_back(file);
            if (tarnvik::base::ascii_iequal(file.stem().string(), piece)) named.push_back(file);
        }
    if (!named.empty()) {
        require(chosen.has_value() && std::find(named.begin(), named.end(), *chosen) != named.end(),
                "a MIDI file named as the piece is chosen");
        for (const fs::path& other : named)
            require(chosen->filename().string() <= other.filename().string(), "the first by name is chosen");
        return;
    }
    if (midis.size() == 1) require(chosen == midis.front(), "the only MIDI file is chosen");
    else require(!chosen.has_value(), "among several not named as the piece, none is chosen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) names.emplace_back();
        else names.back() += static_cast<char>(data[i]);
    }
    if (names.size() > 64) return 0;  // a folder's worth is enough
    const std::string piece = names.front();
    // Grouping takes files from several folders; the MIDI choice, the names of one folder's files.
    std::vector<fs::path> files, beside;
    for (std::size_t i = 1; i < names.size(); ++i) {
        files.emplace_back("/music/" + names[i]);
        std::string name = names[i];
        std::replace(name.begin(), name.end(), '/', '_');
        beside.emplace_back("/music/" + name);
    }
    check_group(files);
    check_midi(piece, beside);
    return 0;
}

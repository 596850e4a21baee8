/*
 * Turns the command line's paths into one playable piece. collect gathers the audio files, group
 * splits them into pieces by file name, find_midi and choose_midi pick a MIDI file beside a piece,
 * and load decodes the piece's audio versions into a ClipEngine with per-version overviews and
 * matching gains. load skips the version whose file is the piece's `midi` and appends its own
 * entries for it: a pooled overview of all audio versions, a silent clip and a 0 dB gain, so every
 * per-version list lines up with `set.versions`.
 */
#include "tarnvik/compare/versions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <span>
#include <system_error>

#include "tarnvik/base/text.hpp"
#include "tarnvik_core/audio.hpp"

namespace tarnvik::compare {
namespace fs = std::filesystem;

namespace {

// Matching first brings each version's A-weighted level here, then scales every gain by one shared
// factor so the loudest peak lands on LOUDEST_PEAK.
constexpr double MATCH_TARGET_DB = -26.0;
constexpr double LOUDEST_PEAK = 0.8912509381337456;  // −1 dBFS
// Floored to frames at the output rate: 48000 Hz gives a tail of 24000 frames.
constexpr double TAIL_S = 0.5;

// ASCII case is ignored, so ".WAV" and ".Flac" count as audio.
bool versions_audio_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    return base::ascii_iequal(ext, ".wav") || base::ascii_iequal(ext, ".flac");
}

bool versions_midi_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    return base::ascii_iequal(ext, ".mid") || base::ascii_iequal(ext, ".midi");
}

// Splits at every underscore without merging: "a__b" gives "a", "", "b", and an empty stem gives
// one empty word.
std::vector<std::string> versions_words(const std::string& stem) {
    std::vector<std::string> words(1);
    for (char c : stem) {
        if (c == '_') words.emplace_back();
        else words.back() += c;
    }
    return words;
}

// Joins words[from, to) with underscores; empty when from equals to.
std::string versions_join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string joined;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) joined += '_';
        joined += words[i];
    }
    return joined;
}

struct Fitted {
    std::string key;
    std::string version;
};

// "{key}_{number}_{rest}": the number word is the first all-digit word after
// the first and before the last.
std::optional<Fitted> versions_fit(const std::string& stem) {
    const std::vector<std::string> words = versions_words(stem);
    // Fewer than three words cannot hold a key, a number and a rest.
    if (words.size() < 3) return std::nullopt;
    // Starting at 1 and stopping before the last word leaves at least one word for both the key
    // and the rest. "my_piece_12_take_2" gives key "my_piece" and version "12 take_2"; empty words
    // never count as numbers.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        return Fitted{versions_join(words, 0, i), fmt::format("{} {}", word, versions_join(words, i + 1, words.size()))};
    }
    return std::nullopt;
}

// The span of column `c` of `columns` over `frames`: at least one frame, cut at the end.
std::pair<std::size_t, std::size_t> versions_span(std::size_t c, std::size_t columns, std::size_t frames) {
    // Integer division spreads frames over columns. With 10 frames and 600 columns, column 0 is
    // [0,1) and column 599 is [9,10). For any nonzero frame count the span is never empty, so
    // callers can divide by to − from.
    const std::size_t from = c * frames / columns;
    const std::size_t to = std::max((c + 1) * frames / columns, from + 1);
    return {std::min(from, frames), std::min(to, frames)};
}

// Sums both channels' squares in double. An RMS divides this by 2 × (to − from).
double versions_sum_squares(const clips::Clip& clip, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(clip.left[i]) * clip.left[i] + static_cast<double>(clip.right[i]) * clip.right[i];
    }
    return sum;
}

// A version's two channels at `rate`. A file already at that rate is split
// block by block into channels reserved at its stated length (covered by the
// memory check), so the load never holds it interleaved or copies it as it
// grows; any other goes through `load_audio`'s resampling.
std::expected<clips::Clip, std::string> versions_decode(const fs::path& path, std::uint32_t rate) {
    namespace audio = tarnvik_core::audio;
    const auto stated = audio::stated_length(path);
    // The fast path is taken only when the stated rate already equals the output rate. The
    // reservation is capped at MOST_FRAMES.
    if (stated && stated->rate == rate) {
        clips::Clip clip;
        const auto room = static_cast<std::size_t>(std::min(stated->frames, audio::MOST_FRAMES));
        clip.left.reserve(room);
        clip.right.reserve(room);
        bool same_rate = true;
        const auto streamed = audio::read_blocks(path, [&](std::span<const float> stereo, std::uint32_t block_rate) {
            same_rate = same_rate && block_rate == rate;
            // Blocks arrive interleaved left/right, so a block holds half its sample count in
            // frames.
            const std::size_t frames = stereo.size() / 2;
            const std::size_t at = clip.left.size();
            clip.left.resize(at + frames);
            clip.right.resize(at + frames);
            float* left = clip.left.data() + at;
            float* right = clip.right.data() + at;
            for (std::size_t i = 0; i < frames; ++i) {
                left[i] = stereo[2 * i];
                right[i] = stereo[2 * i + 1];
            }
        });
        if (!streamed) return std::unexpected(streamed.error());
        // If any block, or the stream as a whole, reported another rate, the streamed clip is
        // dropped and the file is decoded again through load_audio.
        if (same_rate && streamed->rate == rate) return clip;
    }
    auto split = audio::load_audio(path, rate);
    if (!split) return std::unexpected(split.error());
    return clips::Clip{std::move(split->left), std::move(split->right)};
}

// NaN and non-positive rates give 0, rates past the uint32 range saturate, and fractions truncate:
// 44100.7 gives 44100.
std::uint32_t versions_rate(double rate) {
    if (!(rate > 0.0)) return 0;
    return rate >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rate);
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> collect(const std::vector<fs::path>& paths) {
    std::vector<fs::path> files;
    for (const fs::path& path : paths) {
        std::error_code error;
        // The error_code overloads keep an unreadable path from throwing; such a path ends up as
        // "not found".
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> found;
            fs::directory_iterator entries(path, error);
            if (error) return std::unexpected(fmt::format("{}: {}", path.string(), error.message()));
            // The folder is not recursed. Entries whose type cannot be read are skipped.
            for (const fs::directory_entry& entry : entries) {
                std::error_code entry_error;
                if (entry.is_regular_file(entry_error) && versions_audio_extension(entry.path())) found.push_back(entry.path());
            }
            // Only each folder's own files are sorted; folders and single files keep their order
            // on the command line.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(path, error)) {
            files.push_back(path);
        } else {
            return std::unexpected(fmt::format("{}: not found", path.string()));
        }
    }
    // Nothing is deduplicated, so one file given twice passes this check.
    if (files.size() < 2) return std::unexpected(std::string("give at least two audio files (or a folder holding them)."));
    return files;
}

std::vector<Set> group(const std::vector<fs::path>& files) {
    std::vector<Set> pieces;
    std::map<std::string, std::size_t> index;
    bool grouped = true;
    for (const fs::path& file : files) {
        const auto fitted = versions_fit(file.stem().string());
        if (!fitted) {
            grouped = false;
            // A single name that does not fit the pattern sends every file to the "files"
            // fallback.
            break;
        }
        // Pieces keep the order of their first file, and versions keep file order.
        auto [at, fresh] = index.try_emplace(fitted->key, pieces.size());
        if (fresh) pieces.push_back(Set{fitted->key, {}, std::nullopt});
        pieces[at->second].versions.push_back(Version{fitted->version, file});
    }
    // A piece with only one version also makes grouping fall back, since there would be nothing to
    // compare within it.
    if (grouped && std::all_of(pieces.begin(), pieces.end(), [](const Set& set) { return set.versions.size() >= 2; })) {
        return pieces;
    }
    Set all{"files", {}, std::nullopt};
    for (const fs::path& file : files) all.versions.push_back(Version{file.stem().string(), file});
    return {all};
}

std::optional<fs::path> find_midi(const Set& set) {
    if (set.versions.empty()) return std::nullopt;
    const fs::path& first = set.versions.front().file;
    if (!first.has_filename()) return std::nullopt;
    fs::path folder = first.parent_path();
    // A bare file name has an empty parent, which means the current folder.
    if (folder.empty()) folder = ".";
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : entries) {
        std::error_code entry_error;
        if (entry.is_regular_file(entry_error)) files.push_back(entry.path());
    }
    return choose_midi(set.name, std::move(files));
}

std::optional<fs::path> choose_midi(std::string_view piece, std::vector<fs::path> files) {
    // Only the extension decides whether a file counts as MIDI.
    std::erase_if(files, [](const fs::path& file) { return !versions_midi_extension(file); });
    // Folders list in no fixed order: by name, so "Sonata.mid" beside "sonata.MID" is chosen the same way every run.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& midi : files) {
        if (base::ascii_iequal(midi.stem().string(), piece)) return midi;
    }
    // With no name match, a lone MIDI file is taken whatever its name; two or more unmatched files
    // give none.
    if (files.size() == 1) return files.front();
    return std::nullopt;
}

std::optional<std::uint64_t> memory_available() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    // Reads "key value unit" triples and converts MemAvailable from kB to bytes. Returns none when
    // the file is missing or the key is never reached.
    while (meminfo >> key >> value >> unit) {
        if (key == "MemAvailable:") return value * 1024;
    }
    return std::nullopt;
}

std::expected<Loaded, std::string> load(const Set& set, double rate, bool match, std::optional<std::uint64_t> free_bytes) {
    const std::uint32_t decode_rate = versions_rate(rate);
    std::vector<const Version*> audio;
    for (const Version& version : set.versions) {
        // The MIDI version has no audio to decode; its silent clip is added after the overviews.
        if (set.midi && version.file == *set.midi) continue;
        audio.push_back(&version);
    }
    // Each file's stated frames are converted to the output rate, times 2 channels of floats. For
    // example, 60 s at 44100 Hz played at 48000 Hz is 2,880,000 frames, or 23,040,000 bytes. Files
    // with no stated length count as nothing.
    if (free_bytes) {
        std::uint64_t need = 0;
        for (const Version* version : audio) {
            const auto stated = tarnvik_core::audio::stated_length(version->file);
            if (!stated || stated->rate == 0) continue;
            const double frames = static_cast<double>(stated->frames) * decode_rate / stated->rate;
            need += static_cast<std::uint64_t>(std::min(frames, 1e15)) * 2 * sizeof(float);
        }
        if (need > *free_bytes) {
            // The need is rounded up to whole MB and the free memory rounded down.
            return std::unexpected(fmt::format("{}: its versions need {} MB decoded, more than is free ({} MB)",
                                               set.name, (need + 999'999) / 1'000'000, *free_bytes / 1'000'000));
        }
    }
    std::vector<clips::Clip> clips;
    clips.reserve(audio.size() + 1);
    for (const Version* version : audio) {
        auto clip = versions_decode(version->file, decode_rate);
        if (!clip) return std::unexpected(clip.error());
        clips.push_back(std::move(*clip));
    }
    // Every overview and the engine's length use the shortest clip, so a longer version's end is
    // left out. With no audio clips the length is 0 and load fails here.
    std::size_t length = clips.empty() ? 0 : clips.front().left.size();
    for (const clips::Clip& clip : clips) length = std::min(length, clip.left.size());
    if (length == 0) return std::unexpected(fmt::format("{}: an audio file is empty", set.name));

    std::vector<double> rms_before;
    for (const clips::Clip& clip : clips) {
        const double frames = static_cast<double>(clip.left.size());
        // The floor keeps a silent clip's later log ratio finite.
        rms_before.push_back(std::max(std::sqrt(versions_sum_squares(clip, 0, clip.left.size()) / (2.0 * frames)), 1e-12));
    }
    Loaded loaded;
    loaded.gains_db.assign(clips.size(), 0.0);
    if (match) {
        std::vector<double> gains;
        double loudest = 0.0;
        for (const clips::Clip& clip : clips) {
            const double level = clips::a_weighted_db(clip.left, clip.right, rate);
            gains.push_back(std::pow(10.0, (MATCH_TARGET_DB - level) / 20.0));
            float peak = 0.0f;
            for (float s : clip.left) peak = std::max(peak, std::abs(s));
            for (float s : clip.right) peak = std::max(peak, std::abs(s));
            loudest = std::max(loudest, static_cast<double>(peak) * gains.back());
        }
        for (std::size_t k = 0; k < clips.size(); ++k) {
            // This can lower or raise gains. If the loudest gained peak would be 1.78, every gain
            // is multiplied by about 0.5, which keeps the versions' levels relative to one
            // another. When all versions are silent, the gains stay as they are.
            if (loudest > 0.0) gains[k] *= LOUDEST_PEAK / loudest;
            const auto gain = static_cast<float>(gains[k]);
            for (float& s : clips[k].left) s *= gain;
            for (float& s : clips[k].right) s *= gain;
            const double frames = static_cast<double>(clips[k].left.size());
            const double rms_after = std::sqrt(versions_sum_squares(clips[k], 0, clips[k].left.size()) / (2.0 * frames));
            // Measured from the RMS before and after, so for a silent clip both floors meet and
            // the result is 0 dB.
            loaded.gains_db[k] = 20.0 * std::log10(std::max(rms_after, 1e-12) / rms_before[k]);
        }
    }
    std::vector<float> pooled(OVERVIEW_COLUMNS, 0.0f);
    for (const clips::Clip& clip : clips) {
        std::vector<float> overview(OVERVIEW_COLUMNS);
        for (std::size_t c = 0; c < OVERVIEW_COLUMNS; ++c) {
            const auto [from, to] = versions_span(c, OVERVIEW_COLUMNS, length);
            overview[c] = static_cast<float>(std::sqrt(versions_sum_squares(clip, from, to) / (2.0 * static_cast<double>(to - from))));
        }
        loaded.overviews.push_back(std::move(overview));
    }
    if (set.midi) {
        for (std::size_t c = 0; c < OVERVIEW_COLUMNS; ++c) {
            const auto [from, to] = versions_span(c, OVERVIEW_COLUMNS, length);
            double sum = 0.0;
            for (const clips::Clip& clip : clips) sum += versions_sum_squares(clip, from, to);
            // The pooled value is the RMS over all audio clips together: sqrt(sum / (2 × span ×
            // clip count)).
            pooled[c] = static_cast<float>(std::sqrt(sum / (2.0 * static_cast<double>(to - from) * static_cast<double>(clips.size()))));
        }
        loaded.overviews.push_back(std::move(pooled));
        // A silent clip of the common length stands for the MIDI version, so the engine holds one
        // clip per listed version.
        clips.push_back(clips::Clip{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)});
        loaded.gains_db.push_back(0.0);
    }
    loaded.control.length = length;
    loaded.control.tail = static_cast<std::size_t>(std::floor(rate * TAIL_S));
    loaded.engine = std::make_unique<clips::ClipEngine>(std::move(clips), loaded.control);
    return loaded;
}

}  // namespace tarnvik::compare

#pragma once
// Bringing a rendered file to a chosen level, and ending it.
//
// Before sound is written to a file (renders, keyboard takes, the sound of
// song videos) it is brought to a level the player chose, and one line tells
// what was done. The usual choice is a loudness target with the true peak held
// under -1 dB: the file is run through a fresh plain limiter at a gain, measured
// again, and the gain corrected, up to eight passes, because the limiter takes
// off loudness as it holds the peaks. The limiter is never asked to take more
// than a set amount off the highest peak; a target that would need more is
// missed on purpose, and the report says so.
//
// Everything here is a pure function of its arguments, run on the worker that
// writes the file; any number may run at once.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik_core::loudness {

// The level a file is brought to.
struct FileLevel {
    enum class Kind : std::uint8_t {
        Lufs,    // to `lufs` integrated loudness, true peak under -1 dB
        Peak,    // scaled so that the true peak is -1 dB, nothing limited
        Engine,  // as the engine made it; only measured
    };
    Kind kind = Kind::Lufs;
    double lufs = -14.0;  // the target, for `Lufs` only

    static constexpr FileLevel at_lufs(double target) { return {Kind::Lufs, target}; }
    static constexpr FileLevel peak() { return {Kind::Peak, 0.0}; }
    static constexpr FileLevel engine() { return {Kind::Engine, 0.0}; }

    // The menu name: "-14 LUFS", "-16 LUFS", "-18 LUFS", "custom" for any other
    // loudness, "peak -1 dB", "engine level".
    std::string_view name() const;

    // Levels both channels in place and returns the report line ("silence"
    // when there is nothing to measure; the samples then stay as they are).
    std::string apply(std::vector<float>& left, std::vector<float>& right, double rate_hz) const;

    bool operator==(const FileLevel&) const = default;
};

struct FileLevelChoice {
    FileLevel level;
    std::string_view name;
    std::string_view description;
};

// The choices the window program's Files list offers, in its order.
extern const std::array<FileLevelChoice, 5> FILE_LEVELS;

// What a levelling did.
struct Levelled {
    double from_lufs;       // integrated loudness before
    double lufs;            // integrated loudness after
    double true_peak;       // true peak after, dB
    double gain_db;         // gain applied (before the final trim, if any)
    double limiter_db;      // largest reduction the limiter made, dB, 0 or more
    double limiter_share;   // share of the file (0 to 1, in chunks of 256 frames) the limiter worked
    bool capped;            // the gain stopped short of the target: more would have needed more limiting

    // "-14.0 LUFS, true peak -1.2 dB (+8.3 dB from -22.3 LUFS; no limiting)", with
    // the limiter's part and the remark when capped.
    std::string says() const;
};

// Brings both channels to `target_lufs` with the true peak at most `ceiling_db`,
// letting the limiter take at most `most_limiting_db` off the highest peak. None
// when the samples have no measurable loudness (silence, or under 0.4 s); the
// samples are then untouched. Otherwise both vectors are replaced by the
// levelled samples, each of its own length.
std::optional<Levelled> level_to_at_most(std::vector<float>& left, std::vector<float>& right, double rate_hz,
                                         double target_lufs, double ceiling_db, double most_limiting_db);

// `level_to_at_most` with 12 dB of limiting allowed.
std::optional<Levelled> level_to(std::vector<float>& left, std::vector<float>& right, double rate_hz,
                                 double target_lufs, double ceiling_db);

// How a render or a keyboard take ends: `FadeOut` 8 s after the last note;
// `RingOut` when the sound has died away (at most 120 s after the last note).
// Whatever still sounds at the end is then faded by `fade_out_if_sounding`.
enum class FileEnding : std::uint8_t { FadeOut = 0, RingOut = 1 };

// "fade out" or "ring out".
std::string_view name(FileEnding ending);

// When the last 100 ms (of the frames both channels have) still sound (a
// magnitude of 0.0001 or more, or NaN), fades the last `fade_s` seconds with a
// half cosine down to exactly 0 at the last frame and returns true; otherwise
// changes nothing and returns false. Callers pass 4 s and add ", faded out" to
// their report when it faded.
bool fade_out_if_sounding(std::span<float> left, std::span<float> right, double rate_hz, double fade_s);

}  // namespace tarnvik_core::loudness

#pragma once
// Judges a recording of a known stereo signal that went through a test
// server (the sound server's null sink, or JACK behind an ALSA PCM), by what
// that server delivered:
//   - The recording is cut into stretches where the server broke its cycles,
//     leaving `margin` frames out on either side of each break (an xrun the
//     server reports is placed only to a few periods). Nothing is judged
//     inside those margins, and after a break the signal may go on from any
//     later place (frames the server lost on the way).
//   - Within a stretch the signal's frames follow one another unchanged. A
//     busy server plays silence (a channel or both exactly 0) where it had no
//     sound in time: put between the signal's frames, or, where the server
//     does so, in their place; after a run of n silent frames at the signal's
//     frame s the signal goes on at a frame from s to s + n (only s when
//     silence may not stand in place of frames).
//   - Anything else is a fault of what fed the server: a value the signal
//     does not have there, frames lost or repeated with no silence for them,
//     the sound ending before the signal's end with no break to explain it.
// The test signal's pitch does not repeat within its length, so every few
// frames of it have one place: a stretch after a break is placed by its first
// sounding frames.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tarnvik::testing {

// A tone at 0.25 (sine left, cosine right) with a click of 0.6 on the left
// every 100 ms at 48 kHz, the first at frame 0. At 440.3 Hz the tone comes
// back to its phase only after ten seconds; neither channel is ever exactly 0.
inline std::vector<float> tone_and_clicks(std::size_t frames) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * 440.3 * static_cast<double>(i) / 48000.0;
        s[2 * i] = static_cast<float>(0.25 * std::sin(phase)) + (i % 4800 == 0 ? 0.6f : 0.0f);
        s[2 * i + 1] = static_cast<float>(0.25 * std::cos(phase));
    }
    return s;
}

struct Arrival {
    std::string fault;       // empty when every stretch holds the signal as the rules allow
    std::size_t judged = 0;  // the signal's frames found unchanged in the stretches
    std::size_t gaps = 0;    // runs of silence the server played within the signal
    std::size_t longest = 0; // the signal's frames in the longest stretch that no gap or break cut
};

class ArrivalJudge {
public:
    ArrivalJudge(const std::vector<float>& recorded, const std::vector<float>& signal,
                 const std::vector<std::uint64_t>& breaks, std::size_t margin, float tolerance,
                 bool silence_in_place)
        : rec_(recorded), sig_(signal), tolerance_(tolerance), in_place_(silence_in_place) {
        std::vector<std::size_t> at(breaks.begin(), breaks.end());
        std::sort(at.begin(), at.end());
        for (const std::size_t b : at) {  // sorted and merged, for window_end's search
            const std::size_t from = b > margin ? b - margin : 0;
            if (!windows_.empty() && from <= windows_.back().second) {
                windows_.back().second = b + margin;
            } else {
                windows_.push_back({from, b + margin});
            }
        }
        margin_ = margin;
    }

    Arrival run() {
        Arrival a;
        const std::size_t recorded = rec_.size() / 2, signal = sig_.size() / 2;
        std::optional<std::size_t> s;  // the signal's frame due next; none before a stretch is placed
        std::size_t resume_from = 0;   // where the next placement looks from
        bool ever_placed = false, broken_since = false;
        std::size_t run = 0;  // frames unchanged since the last gap or break
        for (std::size_t r = 0; r < recorded;) {
            if (const std::optional<std::size_t> end = window_end(r)) {
                if (s) resume_from = *s;
                s.reset();
                run = 0;
                broken_since = true;
                r = *end;
                continue;
            }
            if (!s) {
                if (partly_silent(r)) {
                    ++r;
                    continue;
                }
                // Frames around a break may come twice: the place is looked for from a little before.
                s = place(r, ever_placed && resume_from > 2 * margin_ ? resume_from - 2 * margin_ : 0);
                if (!s) {
                    a.fault = fmt::format("the sound at recorded frame {} ({}, {}) is nowhere in the signal{}", r,
                                          rec_[2 * r], rec_[2 * r + 1], ever_placed ? " after what came before" : "");
                    return a;
                }
                ever_placed = true;
                broken_since = false;
            }
            if (*s >= signal) return a;  // the whole signal is in
            if (same(r, *s)) {
                ++a.judged;
                a.longest = std::max(a.longest, ++run);
                ++r;
                ++*s;
                continue;
            }
            if (partly_silent(r)) {
                std::size_t z = r;
                while (z < recorded && !window_end(z) && partly_silent(z)) ++z;
                const std::size_t n = z - r;
                ++a.gaps;
                run = 0;
                if (z >= recorded || window_end(z)) {  // the gap runs into a break or the recording's end
                    s = *s + n;
                    r = z;
                    continue;
                }
                const std::size_t last = in_place_ ? *s + n : *s;
                std::optional<std::size_t> next;
                for (std::size_t c = *s; c <= last && !next; ++c)
                    if (c >= signal || matches(z, c)) next = c;
                if (!next) {
                    a.fault = fmt::format(
                        "after {} silent frames at recorded frame {} the signal does not go on at its frame {}{}: "
                        "frames were lost or repeated",
                        n, r, *s, in_place_ ? fmt::format(" to {}", last) : std::string());
                    return a;
                }
                s = *next;
                r = z;
                continue;
            }
            a.fault = fmt::format("recorded frame {} holds ({}, {}) where the signal's frame {} is ({}, {})", r,
                                  rec_[2 * r], rec_[2 * r + 1], *s, sig_[2 * *s], sig_[2 * *s + 1]);
            return a;
        }
        if (!ever_placed && windows_.empty()) a.fault = "the signal never arrived";
        if (s && *s < signal && !broken_since)
            a.fault = fmt::format("the sound was cut short at the signal's frame {} of {}", *s, signal);
        return a;
    }

private:
    static constexpr std::size_t PLACE_FRAMES = 32;  // sounding frames that place a stretch

    // The end of the margins around a break that frame r falls in, if it does.
    std::optional<std::size_t> window_end(std::size_t r) const {
        const auto w = std::upper_bound(windows_.begin(), windows_.end(), r,
                                        [](std::size_t x, const auto& window) { return x < window.second; });
        if (w == windows_.end() || r < w->first) return std::nullopt;
        return w->second;
    }
    bool near(float a, float b) const { return std::abs(a - b) <= tolerance_; }
    bool same(std::size_t r, std::size_t s) const {
        return near(rec_[2 * r], sig_[2 * s]) && near(rec_[2 * r + 1], sig_[2 * s + 1]);
    }
    bool partly_silent(std::size_t r) const { return rec_[2 * r] == 0.0f || rec_[2 * r + 1] == 0.0f; }
    // The signal from frame s is what the recording holds from frame r on, as far as both go.
    bool matches(std::size_t r, std::size_t s) const {
        for (std::size_t j = 0; j < PLACE_FRAMES && r + j < rec_.size() / 2 && s + j < sig_.size() / 2; ++j)
            if (!same(r + j, s + j)) return false;
        return true;
    }
    std::optional<std::size_t> place(std::size_t r, std::size_t from) const {
        for (std::size_t s = from; s < sig_.size() / 2; ++s)
            if (matches(r, s)) return s;
        return std::nullopt;
    }

    const std::vector<float>& rec_;
    const std::vector<float>& sig_;
    float tolerance_;
    bool in_place_;
    std::size_t margin_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> windows_;
};

inline Arrival judge_arrival(const std::vector<float>& recorded, const std::vector<float>& signal,
                             const std::vector<std::uint64_t>& breaks, std::size_t margin, float tolerance,
                             bool silence_in_place) {
    return ArrivalJudge(recorded, signal, breaks, margin, tolerance, silence_in_place).run();
}

}  // namespace tarnvik::testing

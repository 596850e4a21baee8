#pragma once
// The rotating-speaker cabinet: mono organ in, stereo out.
//
//   in ─► voicing peak ─┬─► high-pass x2 ─► top low-pass ─► horn line ─┐
//   (800 Hz, +2.5 dB)   └─► low-pass x2 ──────────────────► drum line ─┤
//                                                                       ▼
//   ten paths (rotor ─► microphone, direct or off a wall), each reading its
//   rotor's line at a delay that moves with the rotor's angle (Doppler), with
//   a loudness that follows the angle and, for the horn, a brightness
//   (one-pole between 4 kHz facing away and 15 kHz facing along the path)
//   ─► left and right microphones ─► width ─► left, right
//
// The 800 Hz crossover is two cascaded Butterworth sections each way (24 dB
// an octave). The horn turns at 0.8 or 6.7 turns a second, the drum at 0.67 or
// 5.7; each eases toward a new speed on a first-order lag, faster rising than
// falling (horn 0.32 s up, 0.45 s down; the heavy drum 1.5 s and 1.9 s).
// Path lengths swing by 18 cm (horn) and 10 cm (drum) at 343 m/s.
//
// The rotors' exponentials, modulos, sines and cosines are worked out once per
// sub-block of 16 samples; inside it the angle turns by complex rotation. Above
// 18750 Hz the nearest read lies at least 18 samples back, so a whole
// sub-block can be written first and its ten paths read as vectors (plain or
// AVX2); below that, sample by sample. Every way gives the same bits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarnvik_core/biquads.hpp"
#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core::organ {

struct Rotor {
    double phase;     // angle in radians, [0, 2 pi)
    double speed;     // turns a second now
    double slow;      // target speeds for the settings slow and fast
    double fast;
    double rise_tau;  // seconds, toward a higher target
    double fall_tau;  // seconds, toward a lower or equal one
    double cos;       // of the angle
    double sin;
};

// One way from a rotor to a microphone.
struct Path {
    double cos;   // of the path's direction seen from the rotor's axis
    double sin;
    double lag;   // extra delay, seconds
    double gain;
};

// What the AVX2 twin of the path reads works on (raw arrays only).
struct SpeakerLanes {
    const double* horn_line;
    const double* drum_line;
    size_t mask;
    size_t pos;   // write index of the sub-block's first sample
    size_t n;     // samples in the sub-block, 1..16
    double rate;
    const double* horn_cos;  // per sample of the sub-block
    const double* horn_sin;
    const double* drum_cos;
    const double* drum_sin;
    const Path* paths;       // ten
    double* read;            // 10 x 16: the value each path reads
    double* facing;          // 10 x 16: f = (1 + c) / 2
};
// What the AVX2 twin of the microphones works on: the reads of one sub-block
// and the state of the horn's brightness filters and the walls' high-passes.
struct ListenLanes {
    const double* read;    // 10 x 16, as the path reads left them
    const double* facing;  // 10 x 16
    size_t n;              // samples in the sub-block, 1..16
    const Path* paths;     // ten
    double* horn_smooth;   // six
    double* wall_last_in;  // per microphone
    double* wall_out;      // per microphone
    double dark_coef, bright_coef, wall_hp_coef;
    double horn_gain, drum_gain, width;
    double* left;          // n samples
    double* right;
};
namespace detail {
void speaker_steps_avx2(const SpeakerLanes& lanes) noexcept;
void speaker_listen_avx2(const ListenLanes& lanes) noexcept;
// The path reads eight samples at a time, where `has_avx512()`; in speaker_avx512.cpp.
void speaker_steps_avx512(const SpeakerLanes& lanes) noexcept;
}

class RotarySpeaker {
public:
    static constexpr size_t sub_block = 16;
    static constexpr size_t path_count = 10;
    enum Speed : uint8_t { slow = 0, fast = 1, stopped = 2 };
    static constexpr double horn_swing_s = 0.18 / 343.0;  // path-length swing as time, at 343 m/s
    static constexpr double drum_swing_s = 0.1 / 343.0;
    static constexpr double min_delay_s = 0.0008;         // the shortest path
    static constexpr size_t guard = 10;                   // line samples repeated past the end

    // Balance is clamped to -1..1 and width to 0..1. Both rotors start at the
    // setting's speed, at random angles drawn from the seed; the walls start at 1.
    RotarySpeaker(uint8_t speed, double balance, double width, double rate, uint64_t seed);

    // Settings changed between runs; rotors, lines and filters keep their state.
    void set_speed(uint8_t speed) noexcept { speed_ = speed; }  // the rotors ease toward it
    void set_balance(double balance) noexcept;  // -1 horn silent .. 1 drum silent
    void set_width(double width) noexcept;      // 0 mono .. 1 each microphone on its side
    void set_walls(double walls) noexcept;      // 0..2: the reflections' gains

    // Renders as many samples as `in` has into `left` and `right` (at least as
    // long). Never allocates.
    void run(std::span<const double> in, std::span<double> left, std::span<double> right, Kernel kernel) noexcept;
    void run(std::span<const double> in, std::span<double> left, std::span<double> right) noexcept {
        run(in, left, right, best_kernel());
    }

    uint8_t speed() const noexcept { return speed_; }
    // True while silence passes without work (lines and filters hold nothing).
    bool resting() const noexcept { return resting_; }
    const Rotor& horn() const noexcept { return horn_; }
    const Rotor& drum() const noexcept { return drum_; }
    const Path& path(size_t i) const noexcept { return paths_[i]; }
    double horn_gain() const noexcept { return horn_gain_; }
    double drum_gain() const noexcept { return drum_gain_; }
    double width() const noexcept { return width_; }
    // True when the ten paths are read a sub-block at a time (above 18750 Hz).
    bool reads_in_vectors() const noexcept { return vectors_; }
    // Reads sample by sample at any rate; the ways give the same bits, and
    // tests compare them.
    void read_sample_by_sample() noexcept { vectors_ = false; }

private:
    struct Sweep {  // one rotor's angle across one sub-block
        double cos_step, sin_step;
    };
    // Turns the rotor by a sub-block of `n` samples; the sweep's step only when `sweep`.
    Sweep advance(Rotor& rotor, size_t n, bool sweep) noexcept;
    void set_angles() noexcept;  // both rotors' cosines and sines from their angles
    // Writes both lines at pos_ .. pos_ + n - 1 (wrapping) from `n` samples of
    // `in`; pos_ stays where it is.
    void crossover(const double* in, size_t n) noexcept;
    // Every path's contribution, the microphones and the width; v and f hold
    // the ten paths `stride` apart.
    void listen(const double* v, const double* f, size_t stride, double& left, double& right) noexcept;
    bool at_rest() const noexcept;
    void come_to_rest() noexcept;  // clears the lines and every state, once
    // The ten paths' reads over one sub-block, four samples at a time.
    static void steps_avx2(const SpeakerLanes& lanes) noexcept { detail::speaker_steps_avx2(lanes); }
    void sample_by_sample(std::span<const double> in, std::span<double> left, std::span<double> right,
                          size_t start, size_t n, Sweep h, Sweep d) noexcept;
    void by_vectors(std::span<const double> in, std::span<double> left, std::span<double> right, size_t start,
                    size_t n, Sweep h, Sweep d, Kernel kernel) noexcept;

    std::vector<double> horn_line_;  // mask + 1 samples, then the first `guard` again
    std::vector<double> drum_line_;
    double rate_;
    Rotor horn_;
    Rotor drum_;
    std::array<biquads::Section, 2> drum_split_;
    std::array<biquads::Section, 2> horn_split_;
    biquads::Section voicing_;
    biquads::Section horn_top_;
    size_t pos_ = 0;
    size_t mask_;
    std::array<Path, path_count> paths_;
    std::array<double, 6> horn_smooth_{};
    std::array<double, 2> wall_last_in_{};  // per microphone: the drum wall path's high-pass
    std::array<double, 2> wall_out_{};
    double wall_hp_coef_;
    double bright_coef_;
    double dark_coef_;
    double width_ = 1.0;
    double horn_gain_ = 1.0;
    double drum_gain_ = 1.0;
    uint8_t speed_;
    bool vectors_;
    // Writes of nothing (below hearing, organ/rest.hpp) into both lines in a
    // row: once the lines and every filter hold nothing, silence in gives
    // silence out and only the rotors turn.
    size_t zeros_written_ = 0;
    bool resting_ = false;
    bool angles_behind_ = false;  // resting sub-blocks turned the rotors without `set_angles`
    // Work arrays of one sub-block for the vector reads.
    std::array<double, sub_block> horn_cos_{}, horn_sin_{}, drum_cos_{}, drum_sin_{};
    std::array<double, path_count * sub_block> read_{}, facing_{};
};

}  // namespace tarnvik_core::organ

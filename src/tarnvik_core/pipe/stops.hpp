#pragma once
// The pipe organ's fixed data: its 23 stops, its pipe families, its tunings and
// the seeded draws that voice each pipe.
//
// The organ has three divisions, numbered everywhere as below. The stops of one
// division are contiguous in `STOPS` (0..8 Great, 9..17 Swell, 18..22 Pedal);
// the tables, the key action and the wind supplies all rely on that.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnvik_core::pipe {

inline constexpr unsigned GREAT = 0;
inline constexpr unsigned SWELL = 1;
inline constexpr unsigned PEDAL = 2;
inline constexpr unsigned DIVISIONS = 3;

// The pipe's construction, which sets its spectrum (tables), its speech and its chiff.
enum class Family : std::uint8_t {
    Principal = 0,
    OpenFlute = 1,
    StoppedFlute = 2,
    String = 3,
    ChorusReed = 4,
    SoloReed = 5,
};
inline constexpr std::size_t FAMILIES = 6;

struct Stop {
    std::string_view param;        // the parameter row that draws the stop
    std::string_view name;         // as printed on the stop knob
    std::span<const double> ranks; // each rank's pitch as a multiple of the key's (0.5 is 16', 1 is 8')
    unsigned division;             // GREAT, SWELL or PEDAL
    double level_db;
    double cents;                  // fixed tuning offset of the whole stop
    double tilt_db;                // per octave of partial number
    Family family;
};

namespace detail {
inline constexpr double R16[] = {0.5};
inline constexpr double R8[] = {1.0};
inline constexpr double R4[] = {2.0};
inline constexpr double R223[] = {3.0};
inline constexpr double R2[] = {4.0};
inline constexpr double R135[] = {5.0};
inline constexpr double MIXTURE[] = {6.0, 8.0, 12.0, 16.0};
}  // namespace detail

inline constexpr std::size_t STOP_COUNT = 23;
inline constexpr unsigned MIXTURE_STOP = 7;

inline constexpr std::array<Stop, STOP_COUNT> STOPS = {{
    {"pipe_gt_bourdon16", "Bourdon 16'", detail::R16, GREAT, -5, 0, -1.2, Family::StoppedFlute},
    {"pipe_gt_principal8", "Principal 8'", detail::R8, GREAT, 0, 0, 0, Family::Principal},
    {"pipe_gt_rohrflote8", "Rohrflöte 8'", detail::R8, GREAT, -4, 0, 0.8, Family::StoppedFlute},
    {"pipe_gt_octave4", "Octave 4'", detail::R4, GREAT, -3, 0, 0.5, Family::Principal},
    {"pipe_gt_spitzflote4", "Spitzflöte 4'", detail::R4, GREAT, -6, 0, 1.0, Family::OpenFlute},
    {"pipe_gt_twelfth", "Twelfth 2 2/3'", detail::R223, GREAT, -9, 0, 0.3, Family::Principal},
    {"pipe_gt_fifteenth", "Fifteenth 2'", detail::R2, GREAT, -6, 0, 0.8, Family::Principal},
    {"pipe_gt_mixture", "Mixture IV", detail::MIXTURE, GREAT, -11, 0, 1.2, Family::Principal},
    {"pipe_gt_trumpet8", "Trumpet 8'", detail::R8, GREAT, 0, 0, 0, Family::ChorusReed},
    {"pipe_sw_gedackt8", "Gedackt 8'", detail::R8, SWELL, -4, 0, -0.6, Family::StoppedFlute},
    {"pipe_sw_gamba8", "Viola da Gamba 8'", detail::R8, SWELL, -7, 0, 0, Family::String},
    {"pipe_sw_celeste8", "Voix Céleste 8'", detail::R8, SWELL, -7, 6, -0.4, Family::String},
    {"pipe_sw_principal4", "Principal 4'", detail::R4, SWELL, -5, 0, 0.7, Family::Principal},
    {"pipe_sw_flute4", "Traverse Flute 4'", detail::R4, SWELL, -6, 0, 0, Family::OpenFlute},
    {"pipe_sw_nazard", "Nazard 2 2/3'", detail::R223, SWELL, -10, 0, -0.6, Family::OpenFlute},
    {"pipe_sw_flautino2", "Flautino 2'", detail::R2, SWELL, -9, 0, 0.4, Family::OpenFlute},
    {"pipe_sw_tierce", "Tierce 1 3/5'", detail::R135, SWELL, -12, 0, -0.8, Family::OpenFlute},
    {"pipe_sw_oboe8", "Oboe 8'", detail::R8, SWELL, -3, 0, 0, Family::SoloReed},
    {"pipe_pd_subbass16", "Subbass 16'", detail::R16, PEDAL, 0, 0, -1.5, Family::StoppedFlute},
    {"pipe_pd_violone16", "Violone 16'", detail::R16, PEDAL, -5, 0, -0.8, Family::String},
    {"pipe_pd_octave8", "Octave 8'", detail::R8, PEDAL, -3, 0, -0.3, Family::Principal},
    {"pipe_pd_choralbass4", "Choral Bass 4'", detail::R4, PEDAL, -7, 0, 0.3, Family::Principal},
    {"pipe_pd_trombone16", "Trombone 16'", detail::R16, PEDAL, 0, 0, -1.0, Family::ChorusReed},
}};

// The compass of every division starts at C1; the manuals reach C8, the Pedal B3.
inline constexpr unsigned LOWEST_KEY = 24;
inline constexpr unsigned MANUAL_TOP = 108;
inline constexpr unsigned PEDAL_TOP = 59;

constexpr unsigned top_key(unsigned division) noexcept {
    return division == PEDAL ? PEDAL_TOP : MANUAL_TOP;
}

// The reeds are told apart by their stop index (the Trumpet, the Oboe, the Trombone).
constexpr bool is_reed(unsigned stop) noexcept {
    return stop == 8 || stop == 17 || stop == 22;
}

// Tunings: 0 equal temperament, 1 Werckmeister III, 2 quarter-comma meantone.
inline constexpr unsigned TEMPERAMENTS = 3;

// The tuning's offset from equal temperament in cents for a pitch class (0 = C),
// measured so that A stays at 440 Hz.
double temperament_cents(unsigned temperament, unsigned pitch_class) noexcept;

// Where a rank of a stop speaks for a key sounding at `key_hz`: the rank's multiple
// of it, broken back by octaves in the Mixture above 3136 Hz (never below the key
// itself), then folded by octaves into 16..10000 Hz.
double rank_hz(unsigned stop, unsigned rank, double key_hz) noexcept;

// A near-normal value of mean 0 and variance 1, the same for the same seed in
// every run: the first normal of a SplitMix64 generator started at `seed`.
double normal_draw(std::uint64_t seed) noexcept;

}  // namespace tarnvik_core::pipe

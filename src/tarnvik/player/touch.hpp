#pragma once
// The touch curve: how hard a key must be pressed for a given loudness. Each
// MIDI input keeps its own curve (settings and plug-in state store its
// one-line text); whenever a curve is set, the player's 128-entry touch table
// is filled from it, and every note path looks velocities up there.
//
//   Touch (shape, amount, softest, loudest, points, all) ─► fill ─► TouchTable ─► one lookup per note
//
// curve(x) maps a touch 0..1 to a loudness 0..1; out(v) maps a played velocity
// to the one sent: lo + (hi − lo)·curve((v − 1)/126), rounded. Texts come from
// files and host projects, so reading refuses what is not finite, and no value
// a curve can hold makes out(v) anything but a velocity 1..127.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnvik_core/midi.hpp"

namespace tarnvik::touch {

enum class Shape : std::uint8_t { Linear = 0, Light = 1, Heavy = 2, Fixed = 3, Custom = 4 };

struct ShapeName {
    Shape shape;
    std::string_view name;
};
// The shapes with their display names, in list order.
inline constexpr std::array<ShapeName, 5> SHAPES{{{Shape::Linear, "Linear"},
                                                  {Shape::Light, "Light"},
                                                  {Shape::Heavy, "Heavy"},
                                                  {Shape::Fixed, "Fixed"},
                                                  {Shape::Custom, "Custom"}}};

// The shape whose display name is exactly `name` (case-sensitive).
std::optional<Shape> shape_named(std::string_view name) noexcept;

struct Touch {
    std::array<double, 8> points{0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};  // Custom's values at x = k/8, 0..1
    double amount = 0.5;           // 0..1: strength of Light and Heavy
    std::uint8_t softest = 1;      // 1..127: the velocity for curve value 0
    std::uint8_t loudest = 127;    // 1..127: for curve value 1; below `softest` turns the curve over
    Shape shape = Shape::Linear;
    bool all = false;              // the curve shapes every note, not only this keyboard's

    // The loudness 0..1 for a touch x (clamped into 0..1; NaN counts as 0).
    double curve(double x) const noexcept;
    // curve(1/8), curve(2/8), ..., curve(1): the knots of a Custom curve drawn over this one.
    std::array<double, 8> as_drawn() const noexcept;
    // The velocity sent for played velocity v (0 stays 0; above 127 counts as 127).
    std::uint8_t out(std::uint8_t v) const noexcept;

    // "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000"
    std::string text() const;
    // The curve a text holds, or none (then the default curve is used).
    static std::optional<Touch> from_text(std::string_view text);

    friend bool operator==(const Touch&, const Touch&) = default;
};

// The roads a note comes by. The curve belongs to the MIDI keyboard: its own
// notes and the host's (a plug-in's keyboard is its host) are shaped always;
// the others only while the curve is set for all notes ("All notes").
enum class Road : std::uint8_t {
    Keyboard,    // the MIDI input
    Host,        // the host's notes in Host mode
    ScreenKeys,  // the on-screen keyboard
    Osc,         // note-ons received by OSC
    File,        // the file transport as it plays
    MidiOut,     // the notes the MIDI-out follower sends
    Render,      // offline renders: the file, its part files, video songs
};

// Whether a road shapes its note-ons while "All notes" is `all_notes`
// (velocity 0, a note-off, is never shaped).
constexpr bool shapes(Road road, bool all_notes) noexcept {
    return road == Road::Keyboard || road == Road::Host || all_notes;
}

// A song rendered offline (`Road::Render`): each note-on's velocity v becomes
// curve.out(v) while the curve is set for all notes; nothing changes otherwise.
void shape_render(const Touch& curve, std::span<tarnvik_core::midi::Event> events) noexcept;

// The velocity table shared by the player and every note path; entries are
// written whole by the window thread and read by any note thread.
class TouchTable {
public:
    TouchTable() noexcept;

    // Entries 1..127 become curve.out(v), and `all` the curve's.
    void fill(const Touch& curve) noexcept;
    // The table's velocity for v, without noting it (v above 127 counts as 127).
    std::uint8_t at(std::uint8_t v) const noexcept;
    // The velocity a note-on of velocity v goes on with from `road`: when the
    // road shapes (`shapes`) and v is not 0, the table's entry for v's low seven
    // bits, noted in `last`; otherwise v as it came, and `last` stays.
    std::uint8_t note_on(Road road, std::uint8_t v) noexcept;

    // Bits 0-7 the velocity sent, 8-15 the one played, 16-31 a count of shaped notes.
    std::uint32_t last() const noexcept { return last_.load(std::memory_order_relaxed); }
    bool all() const noexcept { return all_.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<std::uint8_t>, 128> table_;
    std::atomic<std::uint32_t> last_{0};
    std::atomic<bool> all_{false};
};

}  // namespace tarnvik::touch

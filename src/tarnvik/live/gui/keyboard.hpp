#pragma once
// The on-screen keyboard of 88 keys, A0 (21) to C8 (108): its geometry, the
// key and velocity under the pointer, and which keys are lit. The drawing and
// the mouse are `Gui::keyboard` (keyboard.cpp); these pure parts are apart so
// that they can be checked without a window.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

inline constexpr std::size_t WHITE_KEYS = 52;
inline constexpr std::uint8_t LOWEST_KEY = 21;   // A0
inline constexpr std::uint8_t HIGHEST_KEY = 108; // C8
inline constexpr float BLACK_DEPTH = 0.62f;      // of the keyboard's height
inline constexpr float BLACK_WIDTH = 0.6f;       // of a white key's width

// The keyboard laid into a rectangle: white keys `key_width` wide (the
// rectangle's width / 52, at most 28), the block centred in it.
struct KeyboardGeometry {
    float left = 0.0f;  // the first white key's left edge
    float top = 0.0f;
    float bottom = 0.0f;
    float key_width = 0.0f;
    Rect area;          // the rectangle given: where the pointer plays

    float height() const { return bottom - top; }
    // A keyboard with keys wider than 0 and every edge a number; else nothing is drawn or played.
    bool usable() const;
};

KeyboardGeometry keyboard_geometry(const Rect& rect);

bool is_black_key(std::uint8_t key);
// White key number i (0..51) as a key number.
std::uint8_t white_key(std::size_t index);
// Where white key i and a black key lie (the white key's 1-point gap on the right left out).
Rect white_key_rect(const KeyboardGeometry& keys, std::size_t index);
Rect black_key_rect(const KeyboardGeometry& keys, std::uint8_t key);

struct KeyHit {
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;  // 4 at a key's top edge, 120 at the bottom of its zone
    friend bool operator==(const KeyHit&, const KeyHit&) = default;
};
// The key under a point inside the rectangle (edges included) and its
// velocity by the height of the press; none outside it or on an unusable
// keyboard. A point on a black key's edge is the black key; one past the last
// white key is C8.
std::optional<KeyHit> key_at(const KeyboardGeometry& keys, float x, float y);

// The keys drawn lit: those heard, without the keys let go on the screen
// whose note-off is still ahead, with the key the mouse holds.
std::bitset<128> lit_keys(const KeysView& keys);
// The keys as the on-screen key just sent leaves them, before the view shows
// it: `pressed` held (none: the key held let go), the key held before let go.
KeysView keys_sent(const KeysView& keys, std::optional<std::uint8_t> pressed);

}  // namespace tarnvik::live::gui

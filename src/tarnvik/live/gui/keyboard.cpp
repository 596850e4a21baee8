// The on-screen keyboard: the keys drawn, lit as they are heard, and played
// with the mouse through the MIDI side's one held key.
#include "tarnvik/live/gui/keyboard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <imgui.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live::gui {
namespace {

using tarnvik_core::numbers::round_saturate;
using tarnvik_core::numbers::saturate;

// Caps the white-key width so that on a wide rectangle the 52 keys are centred with margins
// instead of stretched. For example, a 2000-point rectangle gives 2000 / 52 ≈ 38.5, which is cut
// to 28 for a block of 1456 points.
constexpr float MAX_KEY_WIDTH = 28.0f;
constexpr float KEY_CORNER = 2.0f;

// White keys within the 88 in ascending order; i-th white key number.
constexpr std::array<std::uint8_t, WHITE_KEYS> white_keys() {
    // Filled at compile time. Keys 21..108 hold exactly 52 white keys, so n ends at WHITE_KEYS and
    // every slot is written.
    std::array<std::uint8_t, WHITE_KEYS> keys{};
    std::size_t n = 0;
    for (unsigned key = LOWEST_KEY; key <= HIGHEST_KEY; ++key) {
        // key % 12 is 0 for C, so 1, 3, 6, 8 and 10 are the sharps. A0 (21) gives 9 and C8 (108)
        // gives 0, so both ends are white.
        const unsigned pitch = key % 12;
        if (pitch != 1 && pitch != 3 && pitch != 6 && pitch != 8 && pitch != 10) keys[n++] = static_cast<std::uint8_t>(key);
    }
    return keys;
}
constexpr std::array<std::uint8_t, WHITE_KEYS> WHITE = white_keys();

// The index of the white key just below a black key.
std::size_t white_index_below(std::uint8_t black) {
    // A black key's pitch minus one is always a white pitch (0, 2, 5, 7 or 9), so the search finds
    // it for any black key in range. Key 22 gives index 0.
    const auto* found = std::ranges::find(WHITE, static_cast<std::uint8_t>(black - 1));
    return static_cast<std::size_t>(found - WHITE.begin());
}

// Maps a depth fraction linearly onto 4..120 and rounds it: 0 gives 4, 0.5 gives 62 and 1 gives
// 120. Depths outside 0..1 are clamped first.
std::uint8_t velocity_for(float depth) {
    const float v = std::clamp(depth, 0.0f, 1.0f) * 116.0f + 4.0f;
    return round_saturate<std::uint8_t>(v);
}

}  // namespace

// The height is a divisor in key_at, hence bottom > top. The test key_width > 0 is also false for
// NaN.
bool KeyboardGeometry::usable() const {
    return std::isfinite(left) && std::isfinite(top) && std::isfinite(bottom) && std::isfinite(key_width) &&
           key_width > 0.0f && bottom > top;
}

// area keeps the whole rectangle, not just the block, so a press in the side margins beside a
// narrow block still plays: key_at clamps it to A0 or C8.
KeyboardGeometry keyboard_geometry(const Rect& rect) {
    KeyboardGeometry keys;
    keys.key_width = std::min(rect.width() / static_cast<float>(WHITE_KEYS), MAX_KEY_WIDTH);
    keys.left = (rect.left + rect.right) / 2.0f - static_cast<float>(WHITE_KEYS) / 2.0f * keys.key_width;
    keys.top = rect.top;
    keys.bottom = rect.bottom;
    keys.area = rect;
    return keys;
}

bool is_black_key(std::uint8_t key) {
    const unsigned pitch = key % 12;
    return pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
}

// An index past 51 gives C8 rather than reading past the table.
std::uint8_t white_key(std::size_t index) { return WHITE[std::min(index, WHITE_KEYS - 1)]; }

Rect white_key_rect(const KeyboardGeometry& keys, std::size_t index) {
    const float left = keys.left + static_cast<float>(index) * keys.key_width;
    // The right edge stops one point short, which leaves a one-point gap between neighbouring
    // white keys.
    return Rect{left, keys.top, left + keys.key_width - 1.0f, keys.bottom};
}

Rect black_key_rect(const KeyboardGeometry& keys, std::uint8_t key) {
    const float w = keys.key_width;
    // Centred on the line between the white key below and the next one. For key 22 with w = 20,
    // the left edge is left + 20 − 6 = left + 14, and the key is 12 wide, reaching left + 26.
    const float left = keys.left + static_cast<float>(white_index_below(key) + 1) * w - 0.3f * w;
    return Rect{left, keys.top, left + BLACK_WIDTH * w, keys.top + BLACK_DEPTH * keys.height()};
}

std::optional<KeyHit> key_at(const KeyboardGeometry& keys, float x, float y) {
    const Rect& area = keys.area;
    // Both the geometry and the point must pass, so a NaN coordinate fails the range test and
    // plays nothing.
    if (!keys.usable() || !(x >= area.left && x <= area.right && y >= area.top && y <= area.bottom)) return std::nullopt;
    const float h = keys.height();
    // In the top BLACK_DEPTH of the height the black keys are tried first, because they lie over
    // the whites. The range 22..107 covers every black key, and a miss falls through to the white
    // key under x.
    if (y <= keys.top + BLACK_DEPTH * h) {
        for (unsigned key = LOWEST_KEY + 1; key < HIGHEST_KEY; ++key) {
            if (!is_black_key(static_cast<std::uint8_t>(key))) continue;
            const Rect black = black_key_rect(keys, static_cast<std::uint8_t>(key));
            // The black key's velocity is scaled to its shorter zone, so its bottom edge already
            // gives 120.
            if (x >= black.left && x <= black.right)
                return KeyHit{static_cast<std::uint8_t>(key), velocity_for((y - keys.top) / (BLACK_DEPTH * h))};
        }
    }
    // The white index is how many whole key widths x lies from the first key's edge, clamped to
    // 0..51. For example, x = left + 3.5·w gives index 3, which is key 26, and any x beyond the
    // block gives 51, which is C8.
    const long index = std::clamp(saturate<long>((x - keys.left) / keys.key_width), 0L, static_cast<long>(WHITE_KEYS - 1));
    return KeyHit{white_key(static_cast<std::size_t>(index)), velocity_for((y - keys.top) / h)};
}

// The key held before is let go only when it differs from the new one. Staying on 60 adds nothing,
// moving from 60 to 62 lets 60 go, and pressed none lets 60 go. Erasing the pressed key afterwards
// keeps a key pressed again from being hidden by its own pending note-off.
KeysView keys_sent(const KeysView& keys, std::optional<std::uint8_t> pressed) {
    KeysView now = keys;
    if (keys.mouse_key && keys.mouse_key != pressed) now.letting_go.push_back(*keys.mouse_key);
    if (pressed) std::erase(now.letting_go, *pressed);
    now.mouse_key = pressed;
    return now;
}

std::bitset<128> lit_keys(const KeysView& keys) {
    std::bitset<128> lit;
    for (unsigned key = 0; key < 128; ++key) lit[key] = keys.is_down(static_cast<std::uint8_t>(key));
    // Order matters here: keys let go override what is heard as down, and the mouse's key then
    // overrides both. The % 128 keeps any key number inside the bitset.
    for (const std::uint8_t key : keys.letting_go) lit[key % 128] = false;
    if (keys.mouse_key) lit[*keys.mouse_key % 128] = true;
    return lit;
}

void Gui::keyboard(const LiveView& view, const Rect& rect) {
    const KeyboardGeometry keys = keyboard_geometry(rect);
    // An unusable rectangle draws nothing and leaves the Gui's held flag untouched for a later
    // frame.
    if (!keys.usable()) return;

    // One area for the whole keyboard, sensing the held primary button.
    const ImGuiID id = ImGui::GetID("##keyboard");
    // The toolkit's hover test leaves out the right and bottom edges, which play
    // their keys too: the area reaches one point further.
    const bool held = sense_id(id, Rect{rect.left, rect.top, rect.right + 1.0f, rect.bottom + 1.0f}).held;
    bool changed = false;
    std::optional<std::uint8_t> pressed;  // the key pressed in this frame
    // mouse_key here is the Gui's own flag that it has sent a key-down. It is separate from the
    // view's mouse_key, which holds the key number.
    if (held) {
        // Outside the keyboard nothing changes: the key held stays held.
        const ImVec2 at = ImGui::GetIO().MousePos;
        const std::optional<KeyHit> hit = key_at(keys, at.x, at.y);
        // A key-down goes out when no key is held from here yet, or when the key under the pointer
        // is not the one the view shows held. So a drag sends one key-down per new key, and
        // holding still sends none.
        if (hit && (!mouse_key || view.keys.mouse_key != hit->key)) {
            app_->run_action(act::ScreenKeyDown{.key = hit->key, .velocity = hit->velocity});
            pressed = hit->key;
            mouse_key = changed = true;
        }
    } else if (mouse_key) {
        // Release sends one key-up, and only if this keyboard sent a key-down.
        app_->run_action(act::ScreenKeyUp{});
        mouse_key = false;
        changed = true;
    }
    // The key pressed or let go in this frame shows in it, whatever the render-ahead.
    const std::bitset<128> lit = lit_keys(changed ? keys_sent(view.keys, pressed) : view.keys);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // White keys are drawn before black keys so that the blacks lie on top of them, matching the
    // hit order in key_at.
    for (std::size_t i = 0; i < WHITE_KEYS; ++i) {
        const std::uint8_t key = WHITE[i];
        const Rect r = white_key_rect(keys, i);
        list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom),
                            faded(lit[key] ? palette::KEY_LIT : palette::KEY_WHITE), KEY_CORNER,
                            ImDrawFlags_RoundCornersBottom);
        // C keys get an octave number, key / 12 − 1: 24 gives 1, 60 gives 4 and 108 gives 8.
        if (key % 12 == 0)
            draw_text(list, std::to_string(key / 12 - 1), Family::words, 10.0f, Anchor::centre,
                      {r.left + keys.key_width / 2.0f, keys.bottom - 8.0f}, palette::OCTAVE_LABEL);
    }
    // Uses the same 22..107 range as key_at, so every black key drawn can also be hit.
    for (unsigned key = LOWEST_KEY + 1; key < HIGHEST_KEY; ++key) {
        if (!is_black_key(static_cast<std::uint8_t>(key))) continue;
        const Rect r = black_key_rect(keys, static_cast<std::uint8_t>(key));
        list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom),
                            faded(lit[key] ? palette::KEY_LIT : palette::KEY_BLACK), KEY_CORNER,
                            ImDrawFlags_RoundCornersBottom);
    }
}

}  // namespace tarnvik::live::gui

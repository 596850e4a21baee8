#pragma once
// The terminal as a keyboard: raw mode (keys one by one, no echo, no wait for
// Enter) while an object lives, and a wait for the next key; and as a full
// screen for the compare player: keys and mouse reports decoded, styled lines
// drawn with named and 24-bit colours (no curses library: its colour model
// would stand between the player's exact colours and the terminal).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnvik::platform::terminal {

// Raw mode on a terminal, left when the object goes (whatever way the caller
// leaves: return, exception, a signal turned into a stop). Output keeps its
// line endings, so lines printed meanwhile still start at the left edge.
class Raw {
public:
    // Raw mode on `fd`; the system's sentence when it is not a terminal or refuses.
    static std::expected<Raw, std::string> enter(int fd);
    Raw(Raw&& other) noexcept;
    Raw& operator=(Raw&&) = delete;
    ~Raw();

private:
    Raw() = default;
    int fd_ = -1;
    unsigned char saved_[128]{};  // the terminal's settings before, restored at the end
};

// For a failure hook: puts the terminal of the Raw object living now back in
// its ordinary mode and leaves the full screen, from wherever the program is
// ending. Does nothing when no Raw object lives.
void restore_on_failure() noexcept;

// Waits up to `timeout_ms` for input on `fd`; true when a key was pressed (its
// bytes are read and dropped). Errors and interruptions count as no key.
bool key_pressed(int fd, int timeout_ms) noexcept;

}  // namespace tarnvik::platform::terminal

// ---- The terminal as a full screen: keys and mouse in, styled lines out ----
//
//   bytes ─► Decoder (CSI, SS3, SGR-1006 mouse; unknown and overlong sequences
//            dropped) ─► Events
//   Lines (spans of text with colours) ─► frame_bytes ─► one write per frame
namespace tarnvik::platform::terminal {

enum class Key : std::uint8_t {
    Char,  // a printable ASCII character (letters, digits, "," "." ...)
    Up, Down, Left, Right, Tab, ShiftTab, PageUp, PageDown, Home, Enter, Esc, Space,
};

struct KeyEvent {
    Key key = Key::Char;
    char ch = 0;  // with Key::Char
    bool operator==(const KeyEvent&) const = default;
};

enum class MouseKind : std::uint8_t { Press, Drag, Release, Other };
enum class Button : std::uint8_t { Left, Middle, Right, None };

struct MouseEvent {
    MouseKind kind = MouseKind::Other;
    Button button = Button::None;
    std::uint16_t column = 0;  // from 0
    std::uint16_t row = 0;     // from 0
    bool operator==(const MouseEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent>;

// Terminal input bytes to events. A sequence longer than 32 bytes, or one that
// names no key this layer knows, is dropped whole; an Esc with nothing after it
// is a key once a wait has passed without more bytes (`flush`).
class Decoder {
public:
    static constexpr std::size_t MOST_SEQUENCE = 32;
    // Takes bytes and gives the events they complete.
    std::vector<Event> feed(std::span<const char> bytes);
    // After a wait with no input: a lone Esc held back becomes the Esc key.
    std::vector<Event> flush();

private:
    std::vector<char> pending_;
};

// Waits up to `timeout_ms` for input on `fd`: 1 readable, 0 none, −1 with errno set (EINTR counts as none).
int wait_input(int fd, int timeout_ms) noexcept;

// ---- Output ----
enum class Named : std::uint8_t { Black, Red, Green, Yellow, Blue, Cyan, White, DarkGray };
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
using Color = std::variant<Named, Rgb>;

struct Style {
    std::optional<Color> fg;  // the terminal's own when absent
    std::optional<Color> bg;
    bool bold = false;
    bool operator==(const Style&) const = default;
};

struct Span {
    std::string text;  // UTF-8; one column per character
    Style style;
};
using Line = std::vector<Span>;

// The characters of UTF-8 text (each ill-formed sequence one, as base/utf8
// reads it): its width in columns here.
std::size_t columns_of(std::string_view text);

// The bytes that draw `lines` over a screen of `rows` × `cols` from its top
// left: each line cut at `cols` characters and cleared to its end, the rows
// below the last line cleared, lines past `rows` left out.
std::string frame_bytes(const std::vector<Line>& lines, std::uint16_t rows, std::uint16_t cols);

inline constexpr std::string_view ENTER_SCREEN = "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
inline constexpr std::string_view LEAVE_SCREEN = "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l";

// The terminal's size (columns, rows), or the system's sentence.
std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> size(int fd);

// Writes all of `bytes` to `fd`; the system's sentence on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace tarnvik::platform::terminal

/*
 * Puts a terminal into raw mode and back, decodes its input bytes into key and mouse events, and
 * builds the bytes that draw one styled frame. Raw::enter keeps the earlier settings twice: inside
 * the returned object, for its destructor, and in a file-level copy with the descriptor in an
 * atomic, for restore_on_failure, which clears that descriptor so it acts at most once per enter.
 * Decoder::feed keeps unfinished bytes in pending_ between calls and takes events off the front
 * one by one through terminal_one, which hands each sequence's final byte to terminal_final_key or
 * terminal_mouse. frame_bytes produces a whole frame as one string, meant to be written with
 * write_all.
 */
#include "tarnvik/platform/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "tarnvik/base/utf8.hpp"

namespace tarnvik::platform::terminal {

// saved_ in Raw is 128 bytes and the settings are copied into it with memcpy, so a larger termios
// stops the build here.
static_assert(sizeof(termios) <= 128, "the saved settings fit their room");

namespace {
// The settings of the Raw object living now, for `restore_on_failure`.
std::atomic<int> raw_fd{-1};
// Written before raw_fd is stored, so a thread whose exchange reads that descriptor also sees
// these settings.
termios raw_before{};
}  // namespace

// Turns off input translation (CR to NL, flow control, break handling, bit stripping), echo, line
// mode, signal keys and extended processing; c_oflag is left alone, so output keeps its line
// endings. VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no timer.
std::expected<Raw, std::string> Raw::enter(int fd) {
    termios before{};
    if (::tcgetattr(fd, &before) != 0) return std::unexpected(std::string(std::strerror(errno)));
    termios raw = before;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // The settings are recorded only after tcsetattr succeeded, so a failed enter leaves the
    // shared copy and raw_fd as they were.
    Raw on;
    on.fd_ = fd;
    raw_before = before;
    raw_fd.store(fd);
    std::memcpy(on.saved_, &before, sizeof before);
    return on;
}

// The source's descriptor becomes -1, so only the new object restores the terminal.
Raw::Raw(Raw&& other) noexcept : fd_(other.fd_) {
    std::memcpy(saved_, other.saved_, sizeof saved_);
    other.fd_ = -1;
}

// Restores the settings saved in this object; the compare-exchange clears raw_fd only while it
// still names this descriptor, so a Raw on another descriptor stays registered.
Raw::~Raw() {
    if (fd_ < 0) return;
    termios before{};
    std::memcpy(&before, saved_, sizeof before);
    (void)::tcsetattr(fd_, TCSANOW, &before);
    int mine = fd_;
    raw_fd.compare_exchange_strong(mine, -1);
}

// Only tcsetattr and write are called, with no allocation. LEAVE_SCREEN goes to standard output
// even when the full screen was never entered.
void restore_on_failure() noexcept {
    const int fd = raw_fd.exchange(-1);
    if (fd < 0) return;
    (void)::tcsetattr(fd, TCSANOW, &raw_before);
    (void)!::write(STDOUT_FILENO, LEAVE_SCREEN.data(), LEAVE_SCREEN.size());
}

// A single read of up to 64 bytes drops a multi-byte key sequence together; end of input (read
// returns 0) counts as no key.
bool key_pressed(int fd, int timeout_ms) noexcept {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, timeout_ms) <= 0 || (watched.revents & POLLIN) == 0) return false;
    unsigned char bytes[64];
    return ::read(fd, bytes, sizeof bytes) > 0;
}

namespace {

enum class Parsed : std::uint8_t { Incomplete, Done };

// Reads "a;b;c" decimal parameters; false when one does not read.
bool terminal_numbers(std::string_view text, std::vector<unsigned>& out) {
    out.clear();
    std::size_t from = 0;
    // The `<=` also reads the field after a final ';', and an empty field reads as 0: "1;2" gives
    // [1, 2], "5;" gives [5, 0], "" gives [0]. A value too large for unsigned makes from_chars
    // fail, and so the whole read.
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find(';', from), text.size());
        unsigned value = 0;
        if (end > from) {
            const auto [ptr, error] = std::from_chars(text.data() + from, text.data() + end, value);
            if (error != std::errc() || ptr != text.data() + end) return false;
        }
        out.push_back(value);
        from = end + 1;
    }
    return true;
}

// Only 'M' and '~' look at the parameters: "5~" is PageUp, "1~" and "7~" are Home. 'M' is a key
// only with no parameters, which is how the SS3 path calls it.
std::optional<Event> terminal_final_key(char final, std::string_view params) {
    switch (final) {
        case 'A': return KeyEvent{Key::Up};
        case 'B': return KeyEvent{Key::Down};
        case 'C': return KeyEvent{Key::Right};
        case 'D': return KeyEvent{Key::Left};
        case 'H': return KeyEvent{Key::Home};
        case 'Z': return KeyEvent{Key::ShiftTab};
        case 'M': return params.empty() ? std::optional<Event>(KeyEvent{Key::Enter}) : std::nullopt;  // SS3 keypad Enter
        case '~': {
            std::vector<unsigned> n;
            if (!terminal_numbers(params, n) || n.empty()) return std::nullopt;
            if (n[0] == 1 || n[0] == 7) return KeyEvent{Key::Home};
            if (n[0] == 5) return KeyEvent{Key::PageUp};
            if (n[0] == 6) return KeyEvent{Key::PageDown};
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Expects "code;column;row" with 1-based positions, made 0-based and capped at 65535; a zero
// position drops the report. Bit 64 marks the wheel, bit 32 motion, and the low two bits the
// button, where 3 maps to Button::None. Example: "0;10;5" with final 'M' is a Left press at column
// 9, row 4; "35;10;5" is a drag with no button.
std::optional<Event> terminal_mouse(std::string_view params, char final) {
    std::vector<unsigned> n;
    if (!terminal_numbers(params, n) || n.size() != 3 || n[1] == 0 || n[2] == 0) return std::nullopt;
    MouseEvent mouse;
    const unsigned code = n[0];
    mouse.button = code & 64 ? Button::None : static_cast<Button>(code & 3);
    mouse.column = static_cast<std::uint16_t>(std::min(n[1] - 1, 65535u));
    mouse.row = static_cast<std::uint16_t>(std::min(n[2] - 1, 65535u));
    if (final == 'm') mouse.kind = MouseKind::Release;
    else if (code & 64) mouse.kind = MouseKind::Other;  // the wheel
    else if (code & 32) mouse.kind = MouseKind::Drag;
    else mouse.kind = MouseKind::Press;
    return mouse;
}

// One event from the front of `bytes`: how many bytes it took (0 when the
// sequence is not complete yet) and the event, if the bytes named one.
std::pair<std::size_t, std::optional<Event>> terminal_one(std::span<const char> bytes) {
    // The caller passes at least one byte.
    const char c = bytes[0];
    if (c != '\x1b') {
        if (c == '\r' || c == '\n') return {1, KeyEvent{Key::Enter}};
        if (c == '\t') return {1, KeyEvent{Key::Tab}};
        if (c == ' ') return {1, KeyEvent{Key::Space}};
        // Other control bytes and every non-ASCII byte, whether char is signed or not, take one
        // byte and give no event.
        if (c > ' ' && c < 0x7f) return {1, KeyEvent{Key::Char, c}};
        return {1, std::nullopt};
    }
    // A lone Esc takes nothing yet; flush decides later whether it was the Esc key.
    if (bytes.size() < 2) return {0, std::nullopt};
    if (bytes[1] == 'O') {
        if (bytes.size() < 3) return {0, std::nullopt};
        // SS3 is always three bytes: "\x1bOA" is Up, "\x1bOM" is the keypad's Enter.
        return {3, terminal_final_key(bytes[2], {})};
    }
    if (bytes[1] != '[') return {1, KeyEvent{Key::Esc}};  // Esc, then whatever follows on its own
    // Bytes 0x20 to 0x3f are parameters or intermediates; the first byte from 0x40 to 0x7e ends
    // the sequence.
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x40 && b <= 0x7e) {
            std::string_view params(bytes.data() + 2, i - 2);
            if (!params.empty() && params.front() == '<') {
                return {i + 1, (bytes[i] == 'M' || bytes[i] == 'm') ? terminal_mouse(params.substr(1), bytes[i]) : std::nullopt};
            }
            // Modifiers ("1;2A") are not looked at.
            std::string_view first = params.substr(0, params.find(';'));
            // For finals other than '~', a ';' means modifiers were given, so the parameters are
            // dropped ("1;5A" is still Up); for '~' only the first number is kept ("5;3~" is
            // PageUp).
            if (bytes[i] != '~' && params.find(';') != std::string_view::npos) params = {};
            else if (bytes[i] == '~') params = first;
            if (bytes[i] == 'M') return {i + 1, std::nullopt};  // an old-style mouse report, not asked for
            return {i + 1, terminal_final_key(bytes[i], params)};
        }
        // Returning i takes the Esc, the '[' and any parameters with no event; the stray byte is
        // then decoded as a sequence of its own.
        if (b < 0x20 || b > 0x3f) return {i, std::nullopt};  // not a CSI byte: drop what came before it
    }
    return {0, std::nullopt};
}

}  // namespace

// Between calls pending_ holds at most MOST_SEQUENCE bytes: the loop either consumes bytes, skips
// an overlong start, or stops with no more than that many left.
std::vector<Event> Decoder::feed(std::span<const char> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<Event> events;
    std::size_t at = 0;
    while (at < pending_.size()) {
        auto [taken, event] = terminal_one(std::span<const char>(pending_).subspan(at));
        if (taken == 0) {
            if (pending_.size() - at > MOST_SEQUENCE) {
                // Overlong: skip to the next Esc after its start.
                std::size_t next = at + 1;
                while (next < pending_.size() && pending_[next] != '\x1b') ++next;
                at = next;
                continue;
            }
            break;
        }
        // A complete sequence longer than MOST_SEQUENCE is consumed but gives no event.
        if (taken > MOST_SEQUENCE) event.reset();
        if (event) events.push_back(*event);
        at += taken;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return events;
}

// Only a pending_ that is exactly one Esc becomes a key; a partial sequence such as "\x1b[" is
// dropped without an event.
std::vector<Event> Decoder::flush() {
    std::vector<Event> events;
    if (pending_.size() == 1 && pending_[0] == '\x1b') events.push_back(KeyEvent{Key::Esc});
    pending_.clear();  // an unfinished sequence that stopped coming is dropped
    return events;
}

// A hang-up without error flags returns 1, so the caller's read then sees the end of input.
int wait_input(int fd, int timeout_ms) noexcept {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if ((watched.revents & (POLLERR | POLLNVAL)) != 0) {
        errno = EIO;
        return -1;
    }
    return 1;
}

std::size_t columns_of(std::string_view text) { return base::utf8_characters(text); }

namespace {

// SGR foreground codes; adding 10 gives the background code (31 to 41, 90 to 100). 39, the
// terminal's own foreground, is returned for any value outside the switch.
int terminal_named_code(Named named) {
    switch (named) {
        case Named::Black: return 30;
        case Named::Red: return 31;
        case Named::Green: return 32;
        case Named::Yellow: return 33;
        case Named::Blue: return 34;
        case Named::Cyan: return 36;
        case Named::White: return 37;
        case Named::DarkGray: return 90;
    }
    return 39;
}

// Each part begins with ';' because frame_bytes has already opened "\x1b[0". Example: Rgb{255, 0,
// 10} as foreground appends ";38;2;255;0;10".
void terminal_colour(std::string& out, const Color& color, bool background) {
    if (const auto* rgb = std::get_if<Rgb>(&color)) {
        out += background ? ";48;2;" : ";38;2;";
        out += std::to_string(rgb->r) + ";" + std::to_string(rgb->g) + ";" + std::to_string(rgb->b);
    } else {
        out += ";" + std::to_string(terminal_named_code(std::get<Named>(color)) + (background ? 10 : 0));
    }
}

}  // namespace

// Each span resets attributes with 0 before its own bold and colours, so no style leaks from the
// span before. Text is cut in characters and turned into a byte length by utf8_byte_at: with cols
// 10 and spans "abcdef" and "ghijkl", the second span gets "ghij" and later spans are skipped. The
// last row gets no "\r\n", so the screen does not scroll.
std::string frame_bytes(const std::vector<Line>& lines, std::uint16_t rows, std::uint16_t cols) {
    std::string out = "\x1b[H";
    for (std::size_t row = 0; row < rows; ++row) {
        if (row < lines.size()) {
            std::size_t left = cols;
            for (const Span& span : lines[row]) {
                if (left == 0) break;
                out += "\x1b[0";
                if (span.style.bold) out += ";1";
                if (span.style.fg) terminal_colour(out, *span.style.fg, false);
                if (span.style.bg) terminal_colour(out, *span.style.bg, true);
                out += 'm';
                const std::size_t taken = std::min(left, base::utf8_characters(span.text));
                out.append(span.text, 0, base::utf8_byte_at(span.text, taken));
                left -= taken;
            }
            out += "\x1b[0m";
        }
        out += "\x1b[K";
        if (row + 1 < rows) out += "\r\n";
    }
    return out;
}

// Columns come first, then rows, as the kernel reports them, zero included.
std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> size(int fd) {
    winsize window{};
    if (::ioctl(fd, TIOCGWINSZ, &window) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return std::pair<std::uint16_t, std::uint16_t>{window.ws_col, window.ws_row};
}

// A short write sends the rest on the next pass; an interrupted write is retried, any other error
// ends the loop with its text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

}  // namespace tarnvik::platform::terminal

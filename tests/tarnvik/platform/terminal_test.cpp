/*
 * Checks the terminal decoder and frame renderer. Decoder::feed turns raw input bytes into key and
 * mouse events, holds an unfinished escape sequence until a later feed completes it, and flush
 * hands over a lone Esc once the caller has waited in vain for more bytes. frame_bytes turns
 * styled lines into one string of escape codes that redraws the screen, cut to a given number of
 * rows and columns.
 */
#include "tarnvik/platform/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnvik::platform::terminal {
namespace {

// Adapts a string_view to the byte span that feed takes, so cases can be written as string
// literals.
std::vector<Event> decoded(Decoder& decoder, std::string_view bytes) { return decoder.feed({bytes.data(), bytes.size()}); }

TEST(Decoder, KeysInTheirCsiAndSs3Forms) {
    struct Case {
        std::string_view bytes;
        Event event;
    };
    // The mouse cases show the reported positions turned 0-based: "\x1b[<0;10;5M" gives column 9,
    // row 4. A final M is a press or drag, m a release, and code 64 maps to no button, so it
    // becomes Other with Button::None.
    const Case cases[] = {
        {"\x1b[A", KeyEvent{Key::Up}},         {"\x1bOA", KeyEvent{Key::Up}},
        {"\x1b[B", KeyEvent{Key::Down}},       {"\x1bOB", KeyEvent{Key::Down}},
        {"\x1b[C", KeyEvent{Key::Right}},      {"\x1bOC", KeyEvent{Key::Right}},
        {"\x1b[D", KeyEvent{Key::Left}},       {"\x1bOD", KeyEvent{Key::Left}},
        {"\x1b[1;2C", KeyEvent{Key::Right}},   {"\x1b[Z", KeyEvent{Key::ShiftTab}},
        {"\x1b[5~", KeyEvent{Key::PageUp}},    {"\x1b[6~", KeyEvent{Key::PageDown}},
        {"\x1b[H", KeyEvent{Key::Home}},       {"\x1bOH", KeyEvent{Key::Home}},
        {"\x1b[1~", KeyEvent{Key::Home}},      {"\x1b[7~", KeyEvent{Key::Home}},
        {"\r", KeyEvent{Key::Enter}},          {"\x1bOM", KeyEvent{Key::Enter}},
        {"\t", KeyEvent{Key::Tab}},            {" ", KeyEvent{Key::Space}},
        {"q", KeyEvent{Key::Char, 'q'}},       {"Q", KeyEvent{Key::Char, 'Q'}},
        {"0", KeyEvent{Key::Char, '0'}},       {",", KeyEvent{Key::Char, ','}},
        {".", KeyEvent{Key::Char, '.'}},
        {"\x1b[<0;10;5M", MouseEvent{MouseKind::Press, Button::Left, 9, 4}},
        {"\x1b[<32;11;5M", MouseEvent{MouseKind::Drag, Button::Left, 10, 4}},
        {"\x1b[<0;11;6m", MouseEvent{MouseKind::Release, Button::Left, 10, 5}},
        {"\x1b[<2;1;1M", MouseEvent{MouseKind::Press, Button::Right, 0, 0}},
        {"\x1b[<64;1;1M", MouseEvent{MouseKind::Other, Button::None, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh decoder, so no partial sequence held from one case can leak into
        // the next.
        Decoder decoder;
        const auto events = decoded(decoder, c.bytes);
        ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(events[0], c.event) << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Decoder, SplitSequencesALoneEscAndWhatIsDropped) {
    Decoder decoder;
    // "\x1b[" is incomplete, so it gives nothing yet; the "A" of the next feed completes it as Up.
    EXPECT_TRUE(decoded(decoder, "\x1b[").empty());
    EXPECT_EQ(decoded(decoder, "A"), (std::vector<Event>{KeyEvent{Key::Up}}));
    // A lone Esc waits for the next bytes, and is the key once a wait passes without them.
    EXPECT_TRUE(decoded(decoder, "\x1b").empty());
    // The second flush is empty because the first one already handed over the held Esc.
    EXPECT_EQ(decoder.flush(), (std::vector<Event>{KeyEvent{Key::Esc}}));
    EXPECT_TRUE(decoder.flush().empty());
    // Unknown sequences are dropped whole; so is one longer than 32 bytes.
    EXPECT_EQ(decoded(decoder, "\x1b[99xq"), (std::vector<Event>{KeyEvent{Key::Char, 'q'}}));
    // The sequence is 2 + 30 + 1 = 33 bytes, one past the 32-byte cap, so all of it is dropped and
    // only the 'r' after it comes through.
    const std::string long_one = "\x1b[" + std::string(30, '1') + "A";
    ASSERT_EQ(long_one.size(), 33u);
    EXPECT_EQ(decoded(decoder, long_one + "r"), (std::vector<Event>{KeyEvent{Key::Char, 'r'}}));
    // These 102 bytes have no final byte. The next line shows they did not swallow the sequence
    // that follows.
    const std::string endless = "\x1b[" + std::string(100, '1');
    EXPECT_TRUE(decoded(decoder, endless).empty());
    EXPECT_EQ(decoded(decoder, "\x1b[Bs"), (std::vector<Event>{KeyEvent{Key::Down}, KeyEvent{Key::Char, 's'}}));
    // DEL, the control byte 0x01 and the two-byte UTF-8 "é" give no events at all.
    EXPECT_EQ(decoded(decoder, "\x7f\x01\xc3\xa9"), std::vector<Event>{});
}

TEST(FrameBytes, StylesColoursAndCutLines) {
    const std::vector<Line> lines = {
        {{"ab", Style{Named::Black, Named::Green, true}}, {"cd", Style{Named::White, Rgb{50, 54, 66}, false}}},
        {{"\u2588\u2588\u2588", {}}},
    };
    // At 3 columns the first line is cut after "c". Each line opens with a reset plus its style's
    // codes and ends with a reset and erase-to-end-of-line. Lines are joined by "\r\n", and the
    // third row, which has no line, is only erased. The three block characters fill three columns,
    // though each is three bytes.
    EXPECT_EQ(frame_bytes(lines, 3, 3),
              "\x1b[H\x1b[0;1;30;42mab\x1b[0;37;48;2;50;54;66mc\x1b[0m\x1b[K\r\n"
              "\x1b[0m\u2588\u2588\u2588\x1b[0m\x1b[K\r\n\x1b[K");
    // With one row only the first line is drawn. It fits whole in 80 columns and has no trailing
    // "\r\n".
    EXPECT_EQ(frame_bytes(lines, 1, 80), "\x1b[H\x1b[0;1;30;42mab\x1b[0;37;48;2;50;54;66mcd\x1b[0m\x1b[K");
}

}  // namespace
}  // namespace tarnvik::platform::terminal

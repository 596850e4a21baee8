/*
 * Checks what draw returns for an App and what it stores back: the hit zones in app.hits and the
 * timeline rectangle that input handling reads later. timeline_width and timeline_cell are tested
 * on their own. Whole screens are then checked for one piece, for several pieces with a MIDI
 * version, for names holding escape bytes and for piece lists longer than the terminal. app_with
 * gives one version list per piece, a 48000-frame length, one flat overview and one gain.
 */
#include "tarnvik/compare/screen.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnvik::compare {
namespace {
namespace fs = std::filesystem;
using platform::terminal::Line;
using platform::terminal::Named;
using platform::terminal::Rgb;

std::string text_of(const Line& line) {
    std::string text;
    for (const auto& span : line) text += span.text;
    return text;
}

App app_with(std::vector<std::vector<std::string>> pieces, bool midi = false) {
    App app;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        Set set{"piece" + std::to_string(p), {}, std::nullopt};
        for (const std::string& name : pieces[p]) set.versions.push_back({name, fs::path("r") / (name + ".wav")});
        if (midi) set.midi = set.versions.back().file;
        app.pieces.push_back(set);
    }
    app.control.length = 48'000;
    app.overviews = {std::vector<float>(600, 0.5f)};
    app.gains_db = {1.25};
    return app;
}

// The width is the terminal's less 4, held between 20 and 240: 100 gives 96, 244 gives 240, and
// anything up to 24 gives 20.
TEST(Timeline, TwentyToTwoHundredFortyCells) {
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 20}, {3, 20}, {10, 20}, {100, 96}, {244, 240}, {300, 240}};
    for (const auto& [width, cells] : cases) EXPECT_EQ(timeline_width(width), cells) << width;
}

// A level 45 dB below the peak draws the lowest block and anything quieter draws a space. 0.5,
// about 6 dB down, draws the seventh block, and the peak draws the full one.
TEST(Timeline, CellsByTheirLevelBelowThePeak) {
    const float at_45 = std::pow(10.0f, -45.0f / 20.0f);
    const std::pair<float, std::string_view> cases[] = {
        {0.0f, " "}, {at_45 * 0.9f, " "}, {at_45, "\u2581"}, {0.5f, "\u2587"}, {1.0f, "\u2588"},
    };
    for (const auto& [m, cell] : cases) EXPECT_EQ(timeline_cell(m, 1.0f), cell) << m;
}

TEST(Screen, LinesZonesAndTheTimelineOfOnePiece) {
    App app = app_with({{"1 a", "b", "3 c"}});
    app.version = 1;
    const auto lines = draw(app, 80, 50, "bellowyn-cli", "null sink");
    EXPECT_EQ(text_of(lines[0]), " bellowyn-cli compare   null sink   loudness matched");
    EXPECT_EQ(text_of(lines[2]), "  1 a    2 b    3 c   ");
    // The chips are zones; the current one black on green and bold, the others white on (50, 54, 66).
    ASSERT_EQ(app.hits.size(), 3u);
    EXPECT_EQ(app.hits[0], (std::pair{Rect{1, 2, 5, 1}, Hit{Hit::Kind::Version, 0}}));
    EXPECT_EQ(app.hits[1], (std::pair{Rect{8, 2, 5, 1}, Hit{Hit::Kind::Version, 1}}));
    EXPECT_EQ(app.hits[2], (std::pair{Rect{15, 2, 5, 1}, Hit{Hit::Kind::Version, 2}}));
    EXPECT_EQ(lines[2][3].style, (platform::terminal::Style{Named::Black, Named::Green, true}));
    EXPECT_EQ(lines[2][1].style, (platform::terminal::Style{Named::White, Rgb{50, 54, 66}, false}));
    EXPECT_EQ(text_of(lines[3]), " r/b.wav   (+0.0 dB to match)");
    EXPECT_EQ(app.timeline, (Rect{2, 5, 76, 1}));
    EXPECT_EQ(text_of(lines[6]), "  0:00.0 / 0:01.0   no origin: switching keeps the position");
    EXPECT_EQ(lines.size(), 12u);  // four help lines, no fifth without a MIDI file
}

TEST(Screen, PiecesAsZonesTheMidiLineTheOriginAndTheStatus) {
    App app = app_with({{"1 a", "2 b"}, {"1 x", "2 y", "3 MIDI out"}}, true);
    app.piece = 1;
    app.version = 2;
    app.control.origin->store(24'000);
    app.control.paused->store(true);
    app.status = "marked: here";
    // At width 10 the timeline keeps its 20-cell minimum. The two pieces are zones of the full
    // width 10, and the current one is marked with ▶.
    const auto lines = draw(app, 10, 50, "t", "o");
    EXPECT_EQ(text_of(lines[2]), "    piece0 ");
    EXPECT_EQ(text_of(lines[3]), "  \u25b6 piece1 ");
    EXPECT_EQ(app.hits[1], (std::pair{Rect{1, 3, 10, 1}, Hit{Hit::Kind::Piece, 1}}));
    EXPECT_EQ(text_of(lines[6]), " r/3 MIDI out.wav sent to (not connected): the instrument listening there plays (its level is its own)");
    EXPECT_EQ(app.timeline, (Rect{2, 8, 20, 1}));
    EXPECT_EQ(text_of(lines[9]), "  0:00.0 / 0:01.0   paused   origin at 0:00.5: switching jumps back there");
    // The origin's cell, black on yellow, in the middle of 20 cells: round(0.5 × 19) = 10.
    std::size_t cell = 0;
    // Counts the printed columns of the spans before the yellow one, skipping span 0.
    for (std::size_t s = 1; s < lines[8].size(); ++s) {
        if (lines[8][s].style.bg == platform::terminal::Color{Named::Yellow}) break;
        cell += platform::terminal::columns_of(lines[8][s].text);
    }
    EXPECT_EQ(cell, 10u);
    EXPECT_EQ(text_of(lines[15]).substr(0, 14), " 0            ");
    EXPECT_EQ(text_of(lines.back()), " marked: here");
    EXPECT_EQ(lines.back()[0].style.fg, platform::terminal::Color{Named::Green});
}

TEST(Screen, AnOutsideNameIsDrawnEscapedAndItsZoneCountsThePrintedText) {
    App app = app_with({{"a\x1b[2Jb", "2 b"}});
    app.status = "cannot read \x1b]0;x";
    const auto lines = draw(app, 80, 50, "t", "o");
    EXPECT_EQ(text_of(lines[2]).substr(0, 16), "  1 a\\u{1b}[2Jb ");
    EXPECT_EQ(app.hits[0].first.width, 15);
    for (const auto& line : lines) EXPECT_EQ(text_of(line).find('\x1b'), std::string::npos);
    EXPECT_EQ(lines.back()[0].style.fg, platform::terminal::Color{Named::Red});
}

// With more pieces than fit, the list shows those around the current one and
// everything below it stays on the screen; when they fit, all are listed.
TEST(Screen, AListOfPiecesTooLongForTheTerminalScrollsAroundTheCurrentOne) {
    struct Case {
        std::size_t pieces, current;
        std::uint16_t rows;
        bool status;
        std::size_t first, shown;  // the pieces listed
    };
    // One version each, no MIDI file: 13 lines besides the pieces, 15 with a status.
    const Case cases[] = {
        {5, 4, 18, false, 0, 5},       // fits exactly: the layout as ever
        {40, 20, 60, true, 0, 40},
        {6, 5, 18, false, 1, 5},       // one too many: the last five
        {500, 0, 30, false, 0, 17},
        {500, 250, 30, false, 242, 17},
        {500, 499, 30, false, 483, 17},
        {500, 250, 30, true, 243, 15},
        {500, 7, 5, false, 7, 1},      // no room at all: the current piece alone
    };
    // With 30 rows, the 13 other lines leave 17 for the list. Around current 250 the list starts 8
    // before, at 242; near the end it stops at the last piece, so it starts at 499 − 16 = 483. A
    // status takes two more lines, leaving 15 rows that start at 243.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pieces << " pieces, " << c.rows << " rows, current " << c.current);
        App app = app_with(std::vector<std::vector<std::string>>(c.pieces, {"1 a"}));
        app.piece = c.current;
        if (c.status) app.status = "cannot read piece7_1_a.wav";
        const auto lines = draw(app, 80, c.rows, "t", "o");
        for (std::size_t k = 0; k < c.shown; ++k) {
            const std::size_t index = c.first + k;
            const std::string marker = index == c.current ? "\u25b6" : " ";
            EXPECT_EQ(text_of(lines[2 + k]), "  " + marker + " piece" + std::to_string(index) + " ");
            EXPECT_EQ(app.hits[k].second, (Hit{Hit::Kind::Piece, index}));
            EXPECT_EQ(app.hits[k].first.row, 2 + k);
        }
        // After the list: its empty line, then the chips, whose zone is on their row.
        const std::size_t chips = 2 + c.shown + 1;
        EXPECT_EQ(text_of(lines[chips]), "  1 a   ");
        EXPECT_EQ(app.hits[c.shown], (std::pair{Rect{1, static_cast<std::uint16_t>(chips), 5, 1}, Hit{Hit::Kind::Version, 0}}));
        // A scrolled list fills the screen exactly once more than the 13 other lines fit; a list
        // that fits may leave rows unused.
        if (c.shown < c.pieces && c.rows > 13) {
            EXPECT_EQ(lines.size(), c.rows) << "the whole screen, nothing cut";
        } else if (c.shown == c.pieces) {
            EXPECT_LE(lines.size(), c.rows);
        }
        // Without a status, the last line is the ninth after the chips.
        EXPECT_EQ(text_of(lines.back()), c.status ? " cannot read piece7_1_a.wav" : text_of(lines[chips + 9]));

        // A click on a listed piece chooses the piece drawn there.
        const std::size_t clicked = c.shown - 1;
        handle(app, platform::terminal::MouseEvent{platform::terminal::MouseKind::Press, platform::terminal::Button::Left,
                                                   3, static_cast<std::uint16_t>(2 + clicked)});
        const std::size_t index = c.first + clicked;
        EXPECT_EQ(app.switch_to, index == c.current ? std::nullopt : std::optional<std::size_t>(index));
    }
}

}  // namespace
}  // namespace tarnvik::compare

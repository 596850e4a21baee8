/*
 * Builds the compare player's screen as styled lines, and records where the clickable things land.
 * draw lays out the header, the piece list, the version chips, the file line, the timeline of
 * level blocks, the times, the help and the status. It rewrites app.hits and app.timeline on every
 * call, so the mouse handling always tests the frame last drawn. The helpers fit the piece list
 * into the rows and map frames and levels to timeline cells.
 */
#include "tarnvik/compare/screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "tarnvik/base/text.hpp"

namespace tarnvik::compare {
using platform::terminal::Line;
using platform::terminal::Named;
using platform::terminal::Rgb;
using platform::terminal::Span;
using platform::terminal::Style;

namespace {

constexpr std::uint16_t LEAST_CELLS = 20;
constexpr std::uint16_t MOST_CELLS = 240;
constexpr Rgb CHIP_BACK{50, 54, 66};
constexpr Rgb TIMELINE_BACK{30, 34, 44};

const Style DIM{Named::DarkGray, std::nullopt, false};
const Style BOLD{std::nullopt, std::nullopt, true};

std::uint16_t screen_count(std::string_view text) {
    // Capped so that a very wide text still fits the 16-bit rectangle width.
    return static_cast<std::uint16_t>(std::min<std::size_t>(platform::terminal::columns_of(text), 65535));
}

// The chip's text: the name alone when it starts with the version's number.
std::string screen_chip(std::size_t index, const std::string& name) {
    const std::string number = std::to_string(index + 1);
    // E.g. version 0 named "1 piano" gives " 1 piano "; named "mix" it gives " 1 mix ".
    if (!name.empty() && name[0] >= '0' && name[0] <= '9' && name.starts_with(number)) return " " + name + " ";
    return " " + number + " " + name + " ";
}

// The lines drawn besides the pieces' own: the header and the empty lines
// around the list, chips, detail, timeline, times, help, and the loading and
// status lines when they show.
std::size_t screen_rows_besides_pieces(const App& app) {
    std::size_t rows = 2 + 1 + 3 + 3 + 4;
    if (app.current().midi) ++rows;
    if (app.switch_to && *app.switch_to < app.pieces.size()) rows += 2;
    if (!app.status.empty()) rows += 2;
    return rows;
}

// The pieces listed: all of them when they fit in `rows` with the rest of the
// screen, else as many as leave room for the rest (at least one), with the
// current piece in the middle where the list's ends allow.
std::pair<std::size_t, std::size_t> screen_pieces_shown(const App& app, std::uint16_t rows) {
    const std::size_t count = app.pieces.size();
    const std::size_t besides = screen_rows_besides_pieces(app);
    if (count + besides <= rows) return {0, count};
    // E.g. 20 rows, 13 other lines, 30 pieces, piece 15: room 7, first min(12, 23) = 12, so pieces
    // 12 to 18 show with 15 in the middle; near either end the window stops at 0 or at count −
    // room.
    const std::size_t room = std::max<std::size_t>(rows > besides ? rows - besides : 0, 1);
    const std::size_t first = std::min(app.piece > room / 2 ? app.piece - room / 2 : 0, count - room);
    return {first, first + room};
}

std::uint64_t screen_cell_of(std::uint64_t frame, std::size_t length, std::uint16_t cells) {
    // The frame's share of the length, spread over cells − 1 so that the last frame lands on the
    // last cell; a zero length counts as 1. E.g. frame 24000 of 48000 on 61 cells gives cell 30.
    const double at = static_cast<double>(frame) / static_cast<double>(std::max<std::size_t>(length, 1)) * (cells - 1);
    return std::min<std::uint64_t>(cells - 1, static_cast<std::uint64_t>(std::round(at)));
}

}  // namespace

std::uint16_t timeline_width(std::uint16_t width) noexcept {
    // Four columns fewer than the screen, kept between 20 and 240: 80 columns give 76 cells, 10
    // give 20.
    const int cells = width >= 4 ? width - 4 : 0;
    return static_cast<std::uint16_t>(std::clamp<int>(cells, LEAST_CELLS, MOST_CELLS));
}

std::string_view timeline_cell(float m, float peak) noexcept {
    static constexpr std::string_view BLOCKS[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584",
                                                  "\u2585", "\u2586", "\u2587", "\u2588"};
    // Floored at 1e-6, so an empty cell comes to −120 dB instead of the log of 0.
    const float level = std::max(m / peak, 1e-6f);
    const float d = 20.0f * std::log10(level);
    // Levels from 48 dB below the peak up to the peak map onto blocks 0 to 8: half the peak is
    // −6.02 dB, and (41.98 / 48)·8 ≈ 7.0 gives block 7.
    const float k = std::round(std::clamp((d + 48.0f) / 48.0f, 0.0f, 1.0f) * 8.0f);
    return BLOCKS[static_cast<int>(k)];
}

std::vector<Line> draw(App& app, std::uint16_t width, std::uint16_t rows, std::string_view tool,
                       std::string_view output) {
    // Cleared first, because every rectangle below is pushed as its line is built.
    app.hits.clear();
    std::vector<Line> lines;
    // row is the index the next line will get, so it must be taken before that line is pushed.
    const auto row = [&lines] { return static_cast<std::uint16_t>(std::min<std::size_t>(lines.size(), 65535)); };
    const Set& set = app.current();

    lines.push_back({{fmt::format(" {} compare ", tool), BOLD},
                     {fmt::format("  {}   {}", base::printable(output),
                                  app.matched ? "loudness matched" : "levels as in the files"),
                      DIM}});
    lines.emplace_back();
    // A single piece gets no list.
    if (app.pieces.size() >= 2) {
        const auto [first, end] = screen_pieces_shown(app, rows);
        for (std::size_t i = first; i < end; ++i) {
            const bool here = i == app.piece;
            const std::string text = fmt::format(" {} {} ", here ? "\u25b6" : " ", base::printable(app.pieces[i].name));
            app.hits.push_back({Rect{1, row(), screen_count(text), 1}, Hit{Hit::Kind::Piece, i}});
            lines.push_back({{" ", {}}, {text, here ? BOLD : DIM}});
        }
        lines.emplace_back();
    }

    Line chips{{" ", {}}};
    std::uint16_t column = 1;
    for (std::size_t i = 0; i < set.versions.size(); ++i) {
        const std::string text = screen_chip(i, base::printable(set.versions[i].name));
        const bool here = i == app.version;
        const Style style = here ? Style{Named::Black, Named::Green, true} : Style{Named::White, CHIP_BACK, false};
        const std::uint16_t wide = screen_count(text);
        app.hits.push_back({Rect{column, row(), wide, 1}, Hit{Hit::Kind::Version, i}});
        chips.push_back({text, style});
        chips.push_back({"  ", {}});
        // Each chip is followed by two spaces, so the next one starts its width + 2 columns on,
        // capped at 65535.
        column = static_cast<std::uint16_t>(std::min(column + wide + 2, 65535));
    }
    lines.push_back(std::move(chips));

    // When the piece has MIDI, its last version is the MIDI one, and this line names the port
    // instead of a gain.
    const bool on_midi = set.midi && !set.versions.empty() && app.version == set.versions.size() - 1;
    if (on_midi) {
        const std::string port = app.midi_out ? base::printable(app.midi_out->second) : "(not connected)";
        lines.push_back({{fmt::format(" {} sent to {}: the instrument listening there plays (its level is its own)",
                                      base::printable(set.versions.back().file.string()), port),
                          DIM}});
    } else {
        const std::string file = app.version < set.versions.size() ? set.versions[app.version].file.string() : "";
        const double gain = app.version < app.gains_db.size() ? app.gains_db[app.version] : 0.0;
        const std::string to_match = app.matched ? fmt::format("   ({:+.1f} dB to match)", gain) : "";
        lines.push_back({{fmt::format(" {}{}", base::printable(file), to_match), DIM}});
    }
    lines.emplace_back();

    // The timeline.
    const std::uint16_t cells = timeline_width(width);
    // One peak across all versions draws them to one scale; the small floor keeps the division in
    // timeline_cell finite.
    float peak = 1e-9f;
    for (const auto& overview : app.overviews) {
        for (float v : overview) {
            if (!std::isnan(v)) peak = std::max(peak, v);
        }
    }
    static const std::vector<float> NO_OVERVIEW;
    const std::vector<float>& shown =
        app.overviews.empty() ? NO_OVERVIEW : app.overviews[std::min(app.version, app.overviews.size() - 1)];
    const std::uint64_t heard = app.position();
    const auto origin = app.origin();
    const std::uint64_t cursor = screen_cell_of(heard, app.control.length, cells);
    // Past every cell when there is no origin.
    const std::uint64_t origin_cell = origin ? screen_cell_of(*origin, app.control.length, cells) : cells;
    Line timeline{{"  ", {}}};
    const std::size_t n = shown.size();
    for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t from = std::min(c * n / cells, n);
        // Each cell reads samples c·n/cells up to (c+1)·n/cells, and at least one: with 10 samples
        // over 20 cells, cell 3 reads sample 1 alone.
        const std::size_t to = std::min(std::max((c + 1) * n / cells, c * n / cells + 1), n);
        float m = 0.0f;
        for (std::size_t i = from; i < to; ++i) {
            if (!std::isnan(shown[i])) m = std::max(m, shown[i]);
        }
        Style style{Named::Cyan, TIMELINE_BACK, false};
        // The origin's cell wins over the cursor when both fall on one cell.
        if (c == origin_cell) style = {Named::Black, Named::Yellow, false};
        else if (c == cursor) style = {Named::White, Named::Blue, false};
        std::string cell(timeline_cell(m, peak));
        // Neighbouring cells of one style share a span.
        if (!timeline.empty() && timeline.back().style == style && c > 0) timeline.back().text += cell;
        else timeline.push_back({std::move(cell), style});
    }
    // Column 2 matches the two-space lead, so a click's column maps straight onto the cells.
    app.timeline = Rect{2, row(), cells, 1};
    lines.push_back(std::move(timeline));

    Line times{{fmt::format("  {} / {}", frames_time(heard, app.rate), frames_time(app.control.length, app.rate)), BOLD}};
    if (app.paused()) times.push_back({"   paused", Style{Named::Yellow, std::nullopt, false}});
    times.push_back({origin ? fmt::format("   origin at {}: switching jumps back there", frames_time(*origin, app.rate))
                            : std::string("   no origin: switching keeps the position"),
                     DIM});
    lines.push_back(std::move(times));
    lines.emplace_back();

    for (std::string_view help :
         {" 1-9 or \u2190 \u2192   switch version            click / drag the timeline   set the origin and play from it",
          " \u2191 \u2193          another piece             o   origin here      c   clear the origin",
          " Space        pause / resume            Enter   play from the origin again",
          " , .          back / forward 5 s        m   mark this spot (written to compare_marks.txt)     q   quit"}) {
        lines.push_back({{std::string(help), DIM}});
    }
    if (set.midi) {
        lines.push_back({{" 0            MIDI out: the piece's MIDI goes to the MIDI port from the same spot (held notes "
                          "start at their next strike)",
                          DIM}});
    }
    // Shown in the pass before the loop loads the piece.
    if (app.switch_to && *app.switch_to < app.pieces.size()) {
        lines.emplace_back();
        lines.push_back({{fmt::format(" loading {} ...", base::printable(app.pieces[*app.switch_to].name)),
                          Style{Named::Yellow, std::nullopt, false}}});
    }
    if (!app.status.empty()) {
        lines.emplace_back();
        // A status from a successful mark shows green; any other shows red.
        const bool marked = app.status.starts_with("marked");
        lines.push_back({{" " + base::printable(app.status), Style{marked ? Named::Green : Named::Red, std::nullopt, false}}});
    }
    return lines;
}

}  // namespace tarnvik::compare

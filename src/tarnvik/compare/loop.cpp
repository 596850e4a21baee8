/*
 * Runs the compare player's terminal loop and swaps pieces. Each pass sizes the screen, draws the
 * App and sends the frame only when it changed. It then loads a piece that a key or click asked
 * for, waits up to 50 ms for input and hands each decoded event to handle. switch_piece hands the
 * loaded engine to the player and takes over its controls.
 */
#include "tarnvik/compare/loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarnvik/compare/screen.hpp"

namespace tarnvik::compare {
namespace terminal = platform::terminal;

namespace {
constexpr int INPUT_WAIT_MS = 50;
constexpr std::uint16_t FALLBACK_COLUMNS = 80;
constexpr std::uint16_t FALLBACK_ROWS = 24;
}  // namespace

void switch_piece(App& app, std::size_t index) {
    auto loaded = load(app.pieces[index], app.rate, app.matched);
    if (!loaded) {
        app.status = loaded.error();
        return;
    }
    // This pauses the old engine through the old control; the App then takes the new piece's
    // control, so that pause does not carry over to the new engine.
    app.control.paused->store(true);  // the old engine falls silent at once and goes idle
    if (app.player) (void)app.player->cmd.send(player::Cmd{player::Cmd::Swap{std::move(loaded->engine)}});
    app.piece = index;
    // The same version index when the new piece has it, else its last version.
    app.version = std::min(app.version, app.pieces[index].versions.size() - 1);
    app.control = loaded->control;
    app.control.version->store(app.version);
    app.overviews = std::move(loaded->overviews);
    app.gains_db = std::move(loaded->gains_db);
    app.status.clear();
    // The MIDI sender restarts for the new piece, or stops when the piece has no MIDI.
    app.start_midi();
}

std::expected<void, std::string> run_loop(App& app, Terminal term, std::string_view tool,
                                          const std::function<bool()>& stop) {
    app.hold_marks_folders();  // the folders as they are now, for every mark to come
    terminal::Decoder decoder;
    std::string shown;
    const std::string output = app.player ? app.player->output_name() : std::string("silent output");
    while (!app.quit && !stop()) {
        auto size = terminal::size(term.out);
        const std::uint16_t cols = size && size->first > 0 ? size->first : FALLBACK_COLUMNS;
        const std::uint16_t rows = size && size->second > 0 ? size->second : FALLBACK_ROWS;
        // A frame like the one before is not sent again: an idle screen costs the terminal nothing.
        std::string frame = terminal::frame_bytes(draw(app, cols, rows, tool, output), rows, cols);
        if (frame != shown) {
            if (auto wrote = terminal::write_all(term.out, frame); !wrote) return std::unexpected(wrote.error());
            shown = std::move(frame);
        }
        // Taken after drawing, so the frame with the loading line is on screen while the piece
        // loads.
        if (app.switch_to) {
            const std::size_t index = *app.switch_to;
            app.switch_to.reset();
            switch_piece(app, index);
        }
        const int ready = terminal::wait_input(term.in, INPUT_WAIT_MS);
        if (ready < 0) return std::unexpected(std::string(std::strerror(errno)));
        std::vector<terminal::Event> events;
        if (ready == 0) {
            // No input within the wait: the decoder gives up what it held back.
            events = decoder.flush();
        } else {
            char bytes[256];
            const ssize_t got = ::read(term.in, bytes, sizeof bytes);
            // An interrupted read, or one with nothing to read, is not an error; the loop goes
            // round again.
            if (got < 0 && errno != EINTR && errno != EAGAIN) return std::unexpected(std::string(std::strerror(errno)));
            if (got == 0) return {};  // the terminal is gone: nobody to play to
            if (got > 0) events = decoder.feed(std::span<const char>(bytes, static_cast<std::size_t>(got)));
        }
        for (const terminal::Event& event : events) {
            handle(app, event);
            // Events after a quit in the same read are not handled.
            if (app.quit) break;
        }
    }
    return {};
}

}  // namespace tarnvik::compare

#pragma once
// The compare player's state, owned by the main thread, and what keys, clicks
// and the loop do to it. The render thread and the MIDI thread see only the
// control's atomics; the player is absent in checks that drive the state alone.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik/clips.hpp"
#include "tarnvik/compare/versions.hpp"
#include "tarnvik/midiout/sender.hpp"
#include "tarnvik/platform/claim.hpp"
#include "tarnvik/platform/terminal.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::compare {

struct Rect {
    std::uint16_t column = 0, row = 0, width = 0, height = 0;
    bool contains(std::uint16_t c, std::uint16_t r) const noexcept {
        return c >= column && c - column < width && r >= row && r - row < height;
    }
    bool operator==(const Rect&) const = default;
};

struct Hit {
    enum class Kind : std::uint8_t { Version, Piece } kind;
    std::size_t index;
    bool operator==(const Hit&) const = default;
};

// The frame heard now: the engine's `position` less what the player rendered
// ahead of its clock, on the loop of `length` + `tail` frames (before the cut at `length`).
std::uint64_t loop_frame(std::uint64_t rendered, std::uint64_t now, std::uint64_t position, std::size_t length,
                         std::size_t tail) noexcept;

// What the MIDI version's thread is told: playing while the MIDI version is
// heard, unpaused, outside the loop's tail.
midiout::SongAt midi_at(std::size_t version, std::size_t midi_version, bool paused, std::uint64_t frame,
                        std::size_t length, double rate) noexcept;

class App {
public:
    std::unique_ptr<player::Player> player;  // absent in checks
    std::vector<Set> pieces;
    std::vector<std::vector<float>> overviews;
    std::vector<double> gains_db;
    std::vector<std::pair<Rect, Hit>> hits;
    std::string status;
    std::optional<std::string> midi_port;
    std::optional<std::pair<midiout::Sender, std::string>> midi_out;
    clips::ClipControl control;
    std::size_t piece = 0;
    std::size_t version = 0;
    double rate = 48000.0;
    std::optional<Rect> timeline;
    bool matched = true;
    bool dragging = false;
    bool quit = false;
    std::optional<std::size_t> switch_to;
    // Each piece's folder (its first version's) held open for its marks, or
    // why it could not be opened; one per piece once held.
    std::vector<std::expected<platform::HeldFolder, int>> marks_folders;

    // The heard position in frames.
    std::uint64_t position() const;
    // Moves playback by `seconds`, within the piece.
    void jump(double seconds);
    // Makes version `index` current when the piece has it.
    void select(std::size_t index);
    // Opens every piece's folder for its marks, at the start: a mark then goes
    // into the folder the pieces were read from, whatever its path leads to later.
    void hold_marks_folders();
    // Appends a mark line to "compare_marks.txt" in the piece's held folder
    // (held now when they were not) and sets the status.
    void mark();
    // (Re)starts the MIDI version's sender for the current piece; problems go to the status.
    void start_midi();

    // Enter and `r`: play from the origin, or from the start.
    void play_from_origin();
    // `o`: the origin at the heard position.
    void origin_here();
    // A press or drag on the timeline at `column`: the origin there, and play from it.
    void origin_at_column(std::uint16_t column);

    bool paused() const { return control.paused->load(); }
    std::optional<std::uint64_t> origin() const {
        const std::uint64_t at = control.origin->load();
        return at == clips::NONE ? std::nullopt : std::optional<std::uint64_t>(at);
    }
    const Set& current() const { return pieces[piece]; }
};

// One key or mouse event's changes to the App.
void handle(App& app, const platform::terminal::Event& event);

// "m:ss.t" of a frame count at the App's rate.
std::string frames_time(std::uint64_t frames, double rate);

}  // namespace tarnvik::compare

// Feeds any bytes to the MIDI-file reader. A file is either refused with the
// reader's sentence or read into events that keep the reader's promises, and
// what was read writes out as a file that reads again with the same notes.
#include "tarnvik_core/midi.hpp"
#include "require.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

namespace {

using fuzz::require;

using namespace tarnvik_core::midi;

void check(const Performance& p, std::optional<std::uint8_t> channel) {
    double previous = 0.0;
    std::uint64_t off_piano = 0;
    for (const Event& e : p.events) {
        require(!std::isnan(e.at) && e.at >= previous, "times start at 0 and never go back");
        previous = e.at;
        require(e.channel < 16, "channels are 0..15");
        if (auto* tempo = e.kind.get_if<EventKind::Tempo>()) {
            require(e.channel == 0 && std::isfinite(tempo->bpm) && tempo->bpm > 0, "tempos are positive, on channel 0");
            continue;
        }
        require(!channel || e.channel == *channel, "only the asked channel");
        if (auto* on = e.kind.get_if<EventKind::NoteOn>()) {
            require(on->key <= 127 && on->velocity >= 1 && on->velocity <= 127, "note-ons are in range");
            if (on->key < 21 || on->key > 108) ++off_piano;
        }
        require(!e.kind.is<EventKind::Level>() && !e.kind.is<EventKind::NoteArt>() &&
                    !e.kind.is<EventKind::NoteBend>(),
                "files carry no levels, articulations or per-note bends");
    }
    require(off_piano == p.out_of_range, "out-of-range notes are counted once each");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto all = parse(bytes);
    if (!all) {
        require(all.error().starts_with("invalid MIDI file: ") && all.error().size() > 19, "a refusal says why");
        return 0;
    }
    check(*all, std::nullopt);

    // Asking for one channel never reads more, and never refuses what reads whole.
    const auto channel = static_cast<std::uint8_t>(size % 16);
    const auto one = parse(bytes, channel);
    require(one.has_value(), "a channel does not make a file invalid");
    check(*one, channel);
    require(one->note_count() <= all->note_count() && one->ignored <= all->ignored, "a channel reads less");

    const auto again = parse(to_smf(all->events));
    require(again.has_value(), "what was read writes as a readable file");
    require(again->note_count() == all->note_count(), "writing keeps every note");
    return 0;
}

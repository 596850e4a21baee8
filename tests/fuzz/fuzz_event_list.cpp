// Feeds any bytes to the event-list reader. A text is either refused with one
// line's sentence or read into events that keep the reader's promises: in time
// order, within the hour an event list may last, on channels 0..15.
#include "tarnvik/osc/asks.hpp"
#include "require.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

using fuzz::require;

using namespace tarnvik_core::midi;

std::size_t lines_in(std::span<const std::uint8_t> bytes) {
    std::size_t lines = 1;
    for (std::uint8_t b : bytes) lines += b == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto read = tarnvik::osc::parse_events(bytes);
    if (!read) {
        const std::string& why = read.error();
        require(why.starts_with("line "), "a refusal names its line");
        const std::size_t line = std::strtoull(why.c_str() + 5, nullptr, 10);
        require(line >= 1 && line <= lines_in(bytes), "the line named is in the text");
        for (char c : why)
            require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a refusal holds no control character");
        return 0;
    }
    double previous = 0.0;
    for (const Event& e : read->events) {
        require(std::isfinite(e.at) && e.at >= previous, "times start at 0 and never go back");
        require(e.at <= 3600.0, "times lie within the hour");
        previous = e.at;
        require(e.channel < 16, "channels are 0..15");
        if (auto* tempo = e.kind.get_if<EventKind::Tempo>())
            require(std::isfinite(tempo->bpm) && tempo->bpm > 0, "tempos are positive");
        if (auto* on = e.kind.get_if<EventKind::NoteOn>())
            require(on->key <= 127 && on->velocity >= 1 && on->velocity <= 127, "note-ons are in range");
    }
    require(read->ignored <= lines_in(bytes), "at most one ignored message a line");
    return 0;
}

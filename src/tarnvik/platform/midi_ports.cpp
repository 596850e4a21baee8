/*
 * Chooses and holds this process's MIDI backend, tells whether any port layer can be found, and
 * turns the chunks a backend reads into whole MIDI messages. `backend` picks once under a mutex:
 * JACK when a server answers, else ALSA, else JACK again. `replace_backend` swaps it under the
 * same mutex. `Assembler::feed` keeps system exclusive state across chunks, and `finish_sysex`
 * ends each such message, either delivered or dropped and counted. `numbered` and `choose_port`
 * work on the name lists the backends return.
 */
#include "tarnvik/platform/midi_ports.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "tarnvik/base/text.hpp"
#include "tarnvik/platform/midi_alsa.hpp"
#include "tarnvik/platform/midi_jack.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::platform::midi {

namespace {

std::mutex backend_mutex;
std::shared_ptr<Backend> current;  // never destroyed before exit's end: held by the leaked holder below

std::shared_ptr<Backend> choose() {
    if (jack_server_runs()) return make_jack_backend();
    if (auto alsa = make_alsa_backend()) return alsa;
    // Reached only when the ALSA sequencer could not be opened either.
    return make_jack_backend();
}

}  // namespace

Backend& backend() {
    std::lock_guard lock(backend_mutex);
    if (!current) {
        // Kept for the whole process (an open port may outlive main's objects).
        static auto* holder = new std::shared_ptr<Backend>(choose());
        current = *holder;
    }
    return *current;
}

std::expected<void, std::string> port_layer_found() {
    if (jack_server_runs()) return {};
    // The sequencer is opened only as a probe; its client is released when the function returns.
    auto sequencer = open_alsa_sequencer(INPUT_CLIENT);
    if (sequencer) return {};
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    return std::unexpected(fmt::format("no JACK server '{}' is running, and the ALSA sequencer cannot be opened ({})",
                                       base::printable(server != nullptr && *server != '\0' ? server : "default"),
                                       sequencer.error()));
}

std::shared_ptr<Backend> replace_backend(std::shared_ptr<Backend> replacement) {
    std::lock_guard lock(backend_mutex);
    return std::exchange(current, std::move(replacement));
}

std::vector<std::string> numbered(std::vector<std::string> names) {
    std::map<std::string, int> seen;
    for (auto& name : names) {
        // Counts are per exact name, in listing order: ["a:b", "a:b", "c:d", "a:b"] becomes
        // ["a:b", "a:b #2", "c:d", "a:b #3"].
        const int n = ++seen[name];
        if (n > 1) name += fmt::format(" #{}", n);
    }
    return names;
}

void Assembler::finish_sysex(const OnMessage& deliver) {
    in_sysex_ = false;
    if (too_long_) {
        too_long_ = false;
        ++dropped_;
        tarnvik_core::realtime::error_line(fmt::format(
            "MIDI input '{}': dropped a system exclusive message longer than {} bytes ({} so far)",
            base::printable(port_name_), SYSEX_LIMIT, dropped_));
    } else {
        deliver(sysex_);
    }
    // The buffer is emptied in both branches, so the next 0xF0 starts from nothing.
    sysex_.clear();
}

void Assembler::feed(std::span<const std::uint8_t> chunk, const OnMessage& deliver) {
    std::size_t i = 0;
    while (i < chunk.size()) {
        const std::uint8_t b = chunk[i];
        if (in_sysex_) {
            ++i;
            if (b >= 0xF8) {  // real-time bytes may fall inside a system exclusive message
                deliver(std::span(&b, 1));
                continue;
            }
            if (b >= 0x80 && b != 0xF7) {  // another status cuts the message short: it goes as it came
                // `i` steps back so the status byte that ended the message is read again as the
                // start of the next one, in this same loop.
                --i;
                finish_sysex(deliver);
                continue;
            }
            // Once SYSEX_LIMIT bytes are held, the buffer is emptied and nothing more is stored
            // until the end byte or another status; `finish_sysex` then drops and counts the
            // message.
            if (sysex_.size() >= SYSEX_LIMIT) {
                too_long_ = true;
                sysex_.clear();
            }
            if (!too_long_) sysex_.push_back(b);
            if (b == 0xF7) finish_sysex(deliver);
            continue;
        }
        if (b == 0xF0) {
            in_sysex_ = true;
            sysex_.assign(1, b);
            ++i;
            continue;
        }
        // Any other chunk is one whole message (the backends read them so).
        message_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(i), chunk.end());
        // Index 0, the status byte, keeps its high bit; for example 0x90 0xBC 0x40 goes out as
        // 0x90 0x3C 0x40.
        for (std::size_t k = 1; k < message_.size(); ++k) message_[k] &= 0x7F;
        deliver(message_);
        return;
    }
}

std::string lowered(std::string_view name) {
    // Only ASCII capitals change, so bytes of multi-byte UTF-8 characters pass through unchanged.
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::size_t> choose_port(const std::vector<std::string>& names, std::string_view wanted,
                                       bool exact_first) {
    // Names ["Synth:in", "synth"] with wanted "SYNTH" give index 1 with `exact_first`, and index 0
    // without it, through the substring pass.
    const std::string want = lowered(wanted);
    if (exact_first)
        for (std::size_t i = 0; i < names.size(); ++i)
            if (lowered(names[i]) == want) return i;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lowered(names[i]).find(want) != std::string::npos) return i;
    return std::nullopt;
}

}  // namespace tarnvik::platform::midi

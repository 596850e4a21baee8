// Feeds any bytes to the OSC datagram road as the listener takes it: decoded
// into messages, each given its meaning, a render request built from it. The
// promises: addresses start with "/", every text is UTF-8 (so no sender's
// bytes reach a JSON writer), a message encodes back into itself, and every
// meaning lies in its ranges.
#include "tarnvik/osc/asks.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/osc/requests.hpp"
#include "require.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

using fuzz::require;
using namespace tarnvik::osc;

// Checks strict UTF-8: lead bytes 0xC0, 0xC1 and 0xF5 up are refused, as are overlong three- and
// four-byte forms, surrogates and code points past 0x10FFFF. For "\xE2\x82\xAC" the code builds as
// 0x2, then 0x82, then 0x20AC, which passes.
bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            more = 0, code = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1, code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2, code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3, code = b & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte, at i + more, must lie inside the text; a lone 0xC3 as the
        // whole text gives 0 + 1 >= 1 and is refused.
        if (i + more >= text.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds its low six bits below what is gathered so far.
            code = code << 6 | (c & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// Floats match when equal or when both are NaN, since NaN never equals itself and a NaN argument
// would otherwise fail its own round trip; every other kind uses the variant's own equality.
bool same(const Arg& a, const Arg& b) {
    if (auto* x = std::get_if<float>(&a)) {
        auto* y = std::get_if<float>(&b);
        return y != nullptr && (*x == *y || (std::isnan(*x) && std::isnan(*y)));
    }
    return a == b;
}

// Asks the message's meaning and checks only the fields of whichever kind it turns out to be; a
// message of any other kind passes unchecked.
void check_meaning(const Message& message) {
    const Ask meaning = ask(message);
    if (auto* midi = std::get_if<asks::Midi>(&meaning)) {
        require(midi->channel < 16 && midi->data1 <= 127 && midi->data2 <= 127, "MIDI bytes are in range");
        require(midi->status == 0x80 || midi->status == 0x90 || midi->status == 0xB0, "a note or a controller");
    } else if (auto* level = std::get_if<asks::Level>(&meaning)) {
        require(level->db >= -60.0f && level->db <= 12.0f && level->channel < 16, "levels are in range");
    } else if (auto* tempo = std::get_if<asks::Tempo>(&meaning)) {
        require(tempo->bpm >= 20.0f && tempo->bpm <= 400.0f, "tempos are 20..400");
    } else if (auto* events = std::get_if<asks::Events>(&meaning)) {
        require(events->channel < 16 && !events->kinds.empty() && events->kinds.size() <= 2, "one or two events");
    } else if (auto* preset = std::get_if<asks::Preset>(&meaning)) {
        require(preset->channel <= 16, "preset channels are 0..16");
    } else if (auto* render = std::get_if<asks::Render>(&meaning)) {
        // A render ask is built into a request here; a rate or level left unset passes, a set one
        // must lie in its range.
        const RenderAsk built = render_ask(render->args, Address{});
        require(!built.rate || (*built.rate >= 8000.0 && *built.rate <= 192000.0), "render rates are 8000..192000");
        require(!built.level || (*built.level >= -60.0f && *built.level <= 12.0f), "render levels are -60..12");
    }
}

}  // namespace

// One datagram may decode to no messages or to several, each checked in turn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Message> messages = decode(std::span<const std::uint8_t>(data, size));
    for (const Message& message : messages) {
        require(message.address.starts_with("/") && is_utf8(message.address), "addresses are UTF-8 from /");
        // Only arguments other than Other are expected back from a round trip, in order, so they
        // are gathered here for comparison.
        std::vector<Arg> kept;
        for (const Arg& arg : message.args) {
            if (auto* text = std::get_if<std::string>(&arg)) require(is_utf8(*text), "texts are UTF-8");
            if (!std::holds_alternative<Other>(arg)) kept.push_back(arg);
        }
        // Encoding a message and decoding it again must give exactly one message with the same
        // address.
        const std::vector<Message> again = decode(encode(message.address, message.args));
        require(again.size() == 1 && again[0].address == message.address && again[0].args.size() == kept.size(),
                "a message encodes back into itself");
        for (std::size_t i = 0; i < kept.size(); ++i) require(same(again[0].args[i], kept[i]), "arguments round-trip");
        check_meaning(message);
    }
    return 0;
}

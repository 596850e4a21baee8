// The room command: the impulse responses of one reverb setting as a 32-bit
// float WAV file, for measuring them with outside tools.
#include <charconv>
#include <fmt/format.h>

#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/responses.hpp"
#include "tarnvik_core/reverb/settings.hpp"
#include "tarnvik_core/reverb/types.hpp"

namespace tarnvik {
namespace {

// The float reader's texts for a value that does not read.
std::expected<double, std::string> read_float(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse float from empty string");
    auto value = tarnvik_core::params::read_number(text);
    if (!value) return std::unexpected("invalid float literal");
    return *value;
}

// The rates the responses can be made at (those the instrument plays at).
constexpr std::uint32_t LOWEST_RATE = 8000;
constexpr std::uint32_t HIGHEST_RATE = 768000;

std::expected<void, std::string> room_file(const RoomArgs& args) {
    tarnvik_core::params::Params params;
    if (auto set = params.set("reverb_amount", 0.3); !set) return std::unexpected(set.error());
    if (args.kind) {
        const auto types = tarnvik_core::dsp::reverb_types();
        const auto* found = static_cast<const tarnvik_core::dsp::ReverbTypeEntry*>(nullptr);
        for (const auto& type : types)
            if (base::ascii_iequal(type.name, *args.kind)) {
                found = &type;
                break;
            }
        if (!found) {
            std::string names;
            for (const auto& type : types) names += (names.empty() ? "" : ", ") + std::string(type.name);
            return std::unexpected(fmt::format("unknown reverb type '{}' (one of: {})", base::echoed(*args.kind), names));
        }
        const auto& knobs = tarnvik_core::dsp::REVERB_TYPE_KNOBS;
        for (std::size_t i = 0; i < knobs.size(); ++i)
            if (auto set = params.set(knobs[i], found->values[i]); !set) return std::unexpected(set.error());
    }
    for (const std::string& text : args.sets) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            return std::unexpected(fmt::format("expected key=value, got '{}'", base::echoed(text)));
        auto value = read_float(std::string_view(text).substr(equals + 1));
        if (!value) return std::unexpected(base::echoed(text) + ": " + value.error());
        if (auto set = params.set(std::string_view(text).substr(0, equals), *value); !set)
            return std::unexpected(set.error());
    }
    const auto spec = tarnvik_core::dsp::ReverbSpec::from_params(params);
    if (!spec) return std::unexpected("the reverb is off (reverb_amount 0)");
    // A rate of 0 or far beyond any device would make no response or an endless one.
    if (args.rate < LOWEST_RATE || args.rate > HIGHEST_RATE)
        return std::unexpected(fmt::format("unsupported sample rate {} (use {} to {})", args.rate, LOWEST_RATE, HIGHEST_RATE));
    const auto irs = tarnvik_core::reverb::irs(*spec, static_cast<double>(args.rate), args.seed);
    std::size_t longest = 0;
    for (const auto& channel : irs->channels) longest = std::max(longest, channel.size());
    std::vector<std::vector<float>> padded = irs->channels;
    for (auto& channel : padded) channel.resize(longest, 0.0f);
    std::vector<std::span<const float>> channels(padded.begin(), padded.end());
    auto bytes = audio_out::wav_file(channels, args.rate, audio_out::Format::F32);
    if (!bytes) return std::unexpected(bytes.error());
    return platform::write_whole(args.output, *bytes);
}

}  // namespace

std::expected<void, std::string> write_room(RoomArgs args) {
    // Type names, keys and file names come from outside: no control character is echoed.
    auto written = room_file(args);
    if (!written) return std::unexpected(base::printable(written.error()));
    return written;
}

}  // namespace tarnvik

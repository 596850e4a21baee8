// A part render, from the part file to the answer:
//
//   read (16 MiB at most, regular files only, no link) ─► events (event list or MIDI file)
//   ─► touch curve ─► a layer mix of the heard layers ─► offline render (1024-frame blocks)
//   ─► silent-end trim ─► band level (when asked) ─► WAV encoder ─► part file beside the output
//
// The sound is never held whole: a part whose one note lies an hour away
// takes no more memory than a short one.
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/base/utf8.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/band_level.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/osc/asks.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::live {

namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::Performance;

constexpr double TAIL_S = 15.0;
// The data a WAV file's 32-bit sizes can hold beside its extensible header.
constexpr double MOST_WAV_DATA_BYTES = 4294967295.0 - 68.0;

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

// An event list is named "<something>.tqevents" in any case; anything else is a MIDI file.
bool is_event_list(const fs::path& part) {
    const std::string name = part.filename().string();
    return name.size() > 9 && ends_with_ignoring_case(name, ".tqevents");
}

// The part as a peer named it, read as itself (a link there is refused). The
// answer goes back to the peer, so it never tells a missing file from one it
// may not read or one that is not a regular file, and never quotes the text.
std::expected<Performance, std::string> read_part(const fs::path& part) {
    using tarnvik_core::audio::MOST_TEXT_BYTES;
    auto bytes = tarnvik_core::audio::read_whole(part, MOST_TEXT_BYTES, tarnvik_core::audio::Links::Refuse);
    if (!bytes) {
        const std::string shown = base::lossy(part.string());
        if (bytes.error() == "the file is larger than " + tarnvik_core::audio::limit_text(MOST_TEXT_BYTES))
            return std::unexpected(fmt::format("cannot read {}: {}", shown, bytes.error()));
        return std::unexpected(fmt::format("cannot read {}: it is missing, not readable or not a regular file", shown));
    }
    if (is_event_list(part)) return osc::parse_events(*bytes, {}, osc::Quote::NumberOnly);
    return tarnvik_core::midi::parse(*bytes);
}

// Seconds rounded to a tenth, halves away from zero, in the shortest form.
std::string tenths(double seconds) { return fmt::format("{}", std::round(seconds * 10.0) / 10.0); }

}  // namespace

std::expected<std::unique_ptr<tarnvik_core::stream::layers::LayerMix>, std::string> heard_mix(
    const Heard& heard, const EngineSpec& spec, const EngineBuilder& build, double rate_hz) {
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(rate_hz);
    for (const LayerPreset& layer : heard.layers) {
        auto engine = build(spec, layer.params, rate_hz);
        if (!engine) return std::unexpected(std::move(engine.error()));
        mix->set(layer.slot, std::move(*engine),
                 {.level_db = layer.level_db, .delay_ms = layer.delay_ms, .channels = layer.channels, .octave = layer.octave});
    }
    mix->room_mask = heard.room_mask;
    mix->room_slot = heard.room_slot;
    // The room slot's layer lends its room and is not heard itself.
    if (heard.room_added) mix->silence(heard.room_slot, true);
    return mix;
}

void apply_touch(const std::optional<touch::Touch>& touch, std::vector<Event>& events) {
    if (touch) touch::shape_render(*touch, events);
}

std::optional<std::string> refuse_output(const fs::path& out) {
    const std::string shown = base::lossy(out.string());
    if (!out.is_absolute()) return fmt::format("{} could not be written: the path is not absolute", shown);
    if (!ends_with_ignoring_case(out.filename().string(), ".wav"))
        return fmt::format("{} could not be written: the name does not end in .wav", shown);
    std::error_code error;
    if (!fs::is_directory(out.parent_path(), error))
        return fmt::format("{} could not be written: its folder does not exist", shown);
    return std::nullopt;
}

PartAnswer render_part(const PartJob& job, const base::JobControl& control) {
    auto fail = [](std::string text) { return PartAnswer{"error", std::move(text)}; };
    const osc::RenderAsk& ask = job.ask;
    if (auto refused = refuse_output(ask.out)) return fail(*refused);
    // The part as it is now: the output may never be it, neither here nor when
    // the file is written (a link re-pointed at it meanwhile).
    const std::vector<platform::FileIdentity> part = platform::identities_of(std::span(&ask.part, 1));
    const std::string shown = base::lossy(ask.out.string());
    if (const auto out = platform::identity_of(ask.out); out && std::ranges::find(part, *out) != part.end())
        return fail(platform::overwrites_input(shown));
    auto performance = read_part(ask.part);
    if (!performance) return fail(fmt::format("the part could not be read: {}", performance.error()));
    std::vector<Event>& events = performance->events;
    const double last_s = events.empty() ? 0.0 : events.back().at;
    if (auto length = tarnvik_core::stream::check_render_length(last_s, TAIL_S); !length)
        return fail(fmt::format("the part could not be rendered: {}", length.error()));
    // The file keeps at least up to the last event: when that alone outgrows the
    // WAV format's 32-bit sizes, the render is refused before it holds the memory.
    if (last_s * job.rate_hz * 8.0 > MOST_WAV_DATA_BYTES)
        return fail(fmt::format("{} could not be written: {} s of sound at {} Hz are more than a WAV file holds",
                                shown, tenths(last_s), job.rate_hz));
    apply_touch(job.touch, events);
    auto mix = heard_mix(job.heard, job.spec, job.build, job.rate_hz);
    if (!mix) return fail(std::move(mix.error()));

    // Straight into the part file beside the output, a block at a time: only a
    // regular file or nothing is replaced (a link or device there is refused),
    // and never the part.
    const auto rate = static_cast<std::uint32_t>(std::lround(job.rate_hz));
    auto cannot_write = [&](const std::string& why) {
        if (why == platform::overwrites_input(ask.out)) return fail(platform::overwrites_input(shown));
        return fail(fmt::format("{} could not be written: {}", shown, why));
    };
    auto opened = platform::PartFile::open(ask.out, platform::WriteMode::RegularOnly, {}, part);
    if (!opened) return cannot_write(opened.error());
    audio_out::EncodedFile file(std::move(*opened));
    auto encoder = audio_out::wav_encoder(file, rate, audio_out::Format::F32);
    if (!encoder) {
        file.abandon();
        return cannot_write(encoder.error());
    }
    std::optional<BandLevel> level;
    if (ask.level) level.emplace(rate, *ask.level, **encoder);
    tarnvik_core::stream::SilentEndTrim trim(last_s, rate,
                                             level ? static_cast<tarnvik_core::stream::BlockSink&>(*level) : **encoder);
    tarnvik_core::stream::render_offline_blocks(**mix, events, job.rate_hz, TAIL_S, nullptr,
                                                [&](double) { return !control.cancelled(); }, trim);
    mix->reset();
    if (control.cancelled()) {
        file.abandon();
        return fail("the render was stopped");
    }
    // A refused block ends the render early; the encoder says why.
    if (trim.finish() && level) level->finish();
    auto finished = (*encoder)->finish();
    if (finished) finished = file.finish();
    if (!finished) {
        file.abandon();
        return cannot_write(finished.error());
    }
    std::string band;
    if (level) {
        band = fmt::format(", band level {:+.1f} dB, limited {:.1f} dB at most", *ask.level,
                           -20.0 * std::log10(std::max(static_cast<double>(level->smallest()), 0.000001)));
    }
    const std::size_t layers = job.heard.layers.size();
    return {"done", fmt::format("{} s, {} layer{}{}", tenths(static_cast<double>(trim.frames()) / job.rate_hz), layers,
                                layers == 1 ? "" : "s", band)};
}

RunningPart start_part_render(PartJob job) {
    osc::RenderAsk ask = job.ask;
    return RunningPart{std::move(ask), base::Job<PartAnswer>::start("part render", [job = std::move(job)](
                                                                                       base::JobControl& control) {
                           tarnvik_core::stream::run_sound_thread_start();
                           return render_part(job, control);
                       })};
}

bool answer_when_ended(RunningPart& running) {
    std::optional<base::Job<PartAnswer>::End> end = running.job.poll();
    if (!end) return false;
    // Whatever ended the render (even memory running out), the asker is answered.
    const PartAnswer answer = end->value_or(PartAnswer{"error", "the part could not be rendered"});
    running.ask.answer(answer.kind, answer.text);
    return true;
}

}  // namespace tarnvik::live

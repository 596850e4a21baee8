// The render command: a MIDI file or an event-list text in, finished audio out.
//
//   read ─► events ─► sound options ─► engine ─► offline render (1024-frame blocks)
//     plain:    ─► [queue to the encoder thread] ─► silent-end trim ─► FLAC / WAV encoder ─► part file
//     levelled: ─► [queue] ─► silent-end trim ─► one 32-bit buffer ─► [band level] ─► [peak normalise]
//               ─► [loudness] ─► FLAC / WAV encoder ─► part file
//   ─► [report]
//
// A plain render holds no more than a block or two of sound at any length, so
// its memory does not grow with the piece; levelling needs the whole piece.
// With two or more threads the encoder runs beside the engine; the bytes are
// the same either way. Status 1 for everything up to and including building
// the sound, 2 for the writing of its files, 130 or 143 when SIGINT or SIGTERM
// stopped it. Every file is written beside its target and renamed, so a failed
// or stopped write leaves the old file as it was.
//
// Sections: [section] input · [section] level steps · [section] watching · [section] writing ·
//           [section] the command
#include <oneapi/tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_stream.hpp"
#include "tarnvik/band_level.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/inputs.hpp"
#include "tarnvik/cli/report.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/platform/stop_signals.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/loudness_file.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/block_queue.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik {
namespace {

using tarnvik_core::midi::Performance;

// Every sentence may hold outside text (names, keys, values): none reaches the
// terminal with its control characters.
std::unexpected<RenderFailure> fail(std::uint8_t status, const std::string& message) {
    return std::unexpected(RenderFailure{status, base::printable(message)});
}

// The extension with its dot; a name whose only dot is its first character has none.
bool has_extension(const std::filesystem::path& path, std::string_view dotted) {
    return base::ascii_iequal(path.filename().extension().string(), dotted);
}

// [section] watching

// One line on a terminal showing how far the render is, redrawn at most ten
// times a second and cleared at the end. Silent when standard error is not a
// terminal, so that scripts and logs see only the command's own lines.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, double total_s, double rate)
        : err_(err),
          shown_(err.rdbuf() == std::cerr.rdbuf() && ::isatty(STDERR_FILENO) == 1),
          total_s_(total_s),
          block_s_(1024.0 / rate) {}
    ~ProgressLine() {
        if (drawn_) err_ << "\r\x1b[K" << std::flush;
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Called once a block; answers whether to go on.
    bool block() {
        ++blocks_;
        if (platform::StopOnSignals::asked()) return false;
        if (!shown_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return true;
        last_ = now;
        const double done_s = std::min(static_cast<double>(blocks_) * block_s_, total_s_);
        const double took_s = std::chrono::duration<double>(now - started_).count();
        err_ << fmt::format("\r{:.1f} s of {:.1f} s ({:.0f} %), {:.1f}x real time\x1b[K", done_s, total_s_,
                            total_s_ > 0.0 ? 100.0 * done_s / total_s_ : 100.0, done_s / std::max(took_s, 1e-9))
             << std::flush;
        drawn_ = true;
        return true;
    }

private:
    std::ostream& err_;
    bool shown_;
    double total_s_, block_s_;
    std::uint64_t blocks_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = started_;
};

// Renders into `sink`, through the encoder thread's queue when there are two
// or more threads. Answers whether the sink took every block.
bool render_into(tarnvik_core::stream::Engine& engine, std::span<const tarnvik_core::midi::Event> events,
                 std::uint32_t rate, double tail_s, std::vector<tarnvik_core::stream::BlockCost>* costs,
                 ProgressLine& progress, tarnvik_core::stream::BlockSink& sink, std::size_t threads) {
    const tarnvik_core::stream::Progress go_on = [&progress](double) { return progress.block(); };
    if (threads < 2) {
        tarnvik_core::stream::render_offline_blocks(engine, events, static_cast<double>(rate), tail_s, costs, go_on,
                                                    sink);
        return true;
    }
    tarnvik_core::stream::BlockQueue queue(sink);
    tarnvik_core::stream::render_offline_blocks(engine, events, static_cast<double>(rate), tail_s, costs, go_on, queue);
    return queue.finish();
}

// [section] writing

std::string quality_word(Quality quality) {
    switch (quality) {
        case Quality::Draft: return "draft";
        case Quality::Regular: return "regular";
        case Quality::Final: break;
    }
    return "final";
}

// The audio file being written. The encoder writes into the file, so both stay where they were made.
struct AudioOut {
    std::unique_ptr<audio_out::EncodedFile> file;
    std::unique_ptr<audio_out::AudioEncoder> encoder;
};

// Opens the part file of the output and the encoder its extension chooses;
// never over one of `inputs`. A FIFO's reader is waited for until a signal asks
// the render to stop.
std::expected<AudioOut, std::string> open_audio(const RenderArgs& args, std::uint32_t rate,
                                                std::span<const platform::FileIdentity> inputs) {
    auto part = platform::PartFile::open(args.output, platform::WriteMode::Replace,
                                         [] { return platform::StopOnSignals::asked(); }, inputs);
    if (!part) return std::unexpected(part.error());
    AudioOut out{std::make_unique<audio_out::EncodedFile>(std::move(*part)), nullptr};
    auto encoder = has_extension(args.output, ".flac")
                       ? audio_out::flac_encoder(*out.file, rate, args.format == audio_out::Format::S16 ? 16 : 24)
                       : audio_out::wav_encoder(*out.file, rate, args.format);
    if (!encoder) {
        out.file->abandon();
        return std::unexpected(encoder.error());
    }
    out.encoder = std::move(*encoder);
    return out;
}

// Ends the stream and the file, or removes the part file on failure; never
// over one of `untouchable` either.
std::expected<void, std::string> finish_audio(AudioOut& out, std::span<const platform::FileIdentity> untouchable) {
    auto finished = out.encoder->finish();
    if (finished) finished = out.file->finish(untouchable);
    if (!finished) out.file->abandon();
    return finished;
}

// Collects a levelled render's blocks in one 32-bit buffer per channel, grown
// in large fixed steps as the render goes rather than reserved for its limit.
class Collect final : public tarnvik_core::stream::BlockSink {
public:
    explicit Collect(tarnvik_core::render::Rendered& signal) : signal_(signal) {}
    bool take(std::span<const float> left, std::span<const float> right) override {
        constexpr std::size_t GROW_FRAMES = std::size_t{1} << 22;  // 16 MiB a channel, 87 s at 48 kHz
        if (signal_.left.size() + left.size() > signal_.left.capacity()) {
            signal_.left.reserve(signal_.left.capacity() + GROW_FRAMES);
            signal_.right.reserve(signal_.right.capacity() + GROW_FRAMES);
        }
        signal_.left.insert(signal_.left.end(), left.begin(), left.end());
        signal_.right.insert(signal_.right.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(left.size()));
        return true;
    }

private:
    tarnvik_core::render::Rendered& signal_;
};

// What a file written after the sound must not replace: the inputs as they
// were at the start and as their names lead now (a song an editor saved anew
// during the render is a new file), the outputs this run has written, and,
// for an output whose name leads elsewhere than at the start (a link
// re-pointed), what the run's other outputs name, then or now, written or
// still to come. An output that still leads where it did keeps its place; the
// other, re-pointed onto it, is refused when its turn comes.
class LateWrites {
public:
    LateWrites(std::vector<std::filesystem::path> inputs, std::vector<std::filesystem::path> outputs)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs)), at_start_(platform::identities_of(inputs_)) {
        for (const auto& output : outputs_) output_places_.push_back(place_of(output));
    }

    // The inputs as they were at the start, for the outputs opened before the sound.
    std::span<const platform::FileIdentity> at_start() const { return at_start_; }

    // Everything a write of `output` beginning or ending now must leave alone.
    std::vector<platform::FileIdentity> untouchable(const std::filesystem::path& output) const {
        std::vector<platform::FileIdentity> all = at_start_;
        const std::vector<platform::FileIdentity> now = platform::identities_of(inputs_);
        all.insert(all.end(), now.begin(), now.end());
        all.insert(all.end(), written_.begin(), written_.end());
        if (moved(output, place_of(output)))
            for (const Place& other : other_places(output))
                if (other.file) all.push_back(*other.file);
        return all;
    }

    void wrote(const std::filesystem::path& output) {
        if (const auto file = platform::identity_of(output)) written_.push_back(*file);
    }

    // Whether `output` leads now to a file this run has written, or, moved, to
    // what another output names: the same file, or where a missing one is to be made.
    bool is_another_output(const std::filesystem::path& output) const {
        const Place here = place_of(output);
        if (here.file && std::ranges::find(written_, *here.file) != written_.end()) return true;
        return moved(output, here) && std::ranges::any_of(other_places(output), [&](const Place& other) {
                   return same(here, other);
               });
    }

private:
    // Where a write of a name lands: the file there, if any, and its name after links.
    struct Place {
        std::optional<platform::FileIdentity> file;
        std::filesystem::path landing;
    };

    static Place place_of(const std::filesystem::path& path) {
        const auto target = platform::write_target(path);
        std::error_code ignored;
        return {platform::identity_of(path),
                std::filesystem::weakly_canonical(std::filesystem::absolute(target ? target->path : path, ignored),
                                                  ignored)};
    }

    static bool same(const Place& a, const Place& b) {
        return (a.file && b.file && *a.file == *b.file) || a.landing == b.landing;
    }

    // Whether `output`, now at `now`, leads elsewhere than at the start.
    bool moved(const std::filesystem::path& output, const Place& now) const {
        const auto at = std::ranges::find(outputs_, output);
        if (at == outputs_.end()) return true;
        return !same(now, output_places_[static_cast<std::size_t>(at - outputs_.begin())]);
    }

    // The other outputs' places, as they were at the start and as they are now.
    std::vector<Place> other_places(const std::filesystem::path& output) const {
        std::vector<Place> places;
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            if (outputs_[i] == output) continue;
            places.push_back(output_places_[i]);
            places.push_back(place_of(outputs_[i]));
        }
        return places;
    }

    std::vector<std::filesystem::path> inputs_;
    std::vector<std::filesystem::path> outputs_;
    std::vector<Place> output_places_;  // where each output led at the start
    std::vector<platform::FileIdentity> at_start_;
    std::vector<platform::FileIdentity> written_;
};

void make_worker_pool(std::size_t threads) {
    // Once per process, kept until the process ends: later renders change nothing.
    static const tbb::global_control pool(tbb::global_control::max_allowed_parallelism,
                                          std::max<std::size_t>(threads, 1));
}

}  // namespace

// [section] the command

std::expected<void, RenderFailure> render_with(RenderArgs args, Streams streams) {
    return render_with(std::move(args), streams, {});
}

std::expected<void, RenderFailure> render_with(RenderArgs args, Streams streams, RenderTestSettings test) {
    const std::uint32_t rate = args.rate;
    if (rate != 44100 && rate != 48000 && rate != 96000)
        return fail(1, fmt::format("unsupported sample rate {} (use 44100, 48000 or 96000)", rate));

    std::vector<std::filesystem::path> outputs{args.output};
    for (const auto* extra : {&args.load_report, &args.report})
        if (*extra) outputs.push_back(**extra);
    std::vector<std::filesystem::path> inputs{args.input};
    if (args.sound.preset_file) inputs.push_back(*args.sound.preset_file);
    if (auto distinct = cli::check_outputs(inputs, outputs); !distinct) return fail(1, distinct.error());
    // Who the inputs are now: every file written after the render is checked
    // against them again, and against what their names and this run's outputs lead to then.
    LateWrites late(inputs, outputs);
    std::expected<Performance, std::string> performance = cli::read_song(args.input, args.channel);
    if (!performance) return fail(1, performance.error());
    const auto& events = performance->events;
    const double last_event_s = events.empty() ? 0.0 : events.back().at;
    const double tail_s = std::isnan(args.max_tail) ? 0.0 : std::max(args.max_tail, 0.0);
    if (auto length = tarnvik_core::stream::check_render_length(last_event_s, tail_s); !length)
        return fail(1, length.error());

    auto params = args.sound.params();
    if (!params) return fail(1, params.error());
    make_worker_pool(args.threads);

    std::vector<std::string> warnings;
    const std::uint64_t notes = performance->note_count();
    if (performance->out_of_range > 0)
        warnings.push_back(fmt::format("{} notes outside A0-C8 play beyond the piano's keys", performance->out_of_range));
    if (notes == 0) warnings.emplace_back("no notes in input");
    if (args.sound.verbose && performance->ignored > 0)
        streams.err << fmt::format("ignored {} MIDI events the sound takes no notice of\n", performance->ignored);

    const platform::StopOnSignals stop_on_signals;
    const auto started = std::chrono::steady_clock::now();
    auto engine = args.sound.engine(*params, static_cast<double>(rate));
    if (!engine) return fail(1, engine.error());
    // One thread: a layered sound renders its layers one after another.
    if (auto* mix = (*engine)->layers(); mix != nullptr && args.threads < 2) mix->render_blocks_on_pool(false);
    const bool plain = !args.band_level_db && !args.normalize && !args.loudness;
    // An output that became an input or another output during the render is
    // refused in the words of the check before it. Each late write asks first,
    // so that a name leading where another output is still to be made is
    // refused too; the writer's own check of the identities, at the open and
    // again at the rename, closes the gap after the question.
    auto refused_late = [&](const std::filesystem::path& path) {
        return fail(2, late.is_another_output(path) ? cli::already_an_output(path) : cli::would_overwrite_input(path));
    };
    auto cannot_write = [&](const std::string& why) {
        if (why == platform::overwrites_input(args.output)) return refused_late(args.output);
        // The writer's sentences begin with the path; the encoders' do not.
        const std::string path = args.output.string() + ": ";
        const std::string reason = why.starts_with(path) ? why.substr(path.size()) : why;
        return fail(2, "cannot write " + tarnvik_core::audio::path_text(args.output) + ": " + reason);
    };
    auto cannot_write_report = [&](std::string_view what, const std::filesystem::path& path, const std::string& why) {
        if (why == platform::overwrites_input(path)) return refused_late(path);
        return fail(2, fmt::format("cannot write {}: {}", what, why));
    };
    auto stopped = [] { return fail(platform::StopOnSignals::status(), "the render was stopped"); };

    // A plain render goes straight into its file; a levelled one into memory first.
    std::optional<AudioOut> audio;
    if (plain) {
        auto opened = open_audio(args, rate, late.at_start());
        if (!opened && platform::StopOnSignals::asked()) return stopped();
        if (!opened) return cannot_write(opened.error());
        audio = std::move(*opened);
    }
    tarnvik_core::render::Rendered signal;
    signal.notes = notes;
    signal.rate = rate;
    Collect collect(signal);
    tarnvik_core::stream::SilentEndTrim trim(last_event_s, rate,
                                             plain ? static_cast<tarnvik_core::stream::BlockSink&>(*audio->encoder)
                                                   : collect);
    std::vector<tarnvik_core::stream::BlockCost> costs;
    {
        ProgressLine progress(streams.err, last_event_s + tail_s, static_cast<double>(rate));
        const bool taken = render_into(**engine, events, rate, tail_s, args.load_report ? &costs : nullptr, progress,
                                       trim, args.threads);
        if (platform::StopOnSignals::asked()) return stopped();  // the part file goes with `audio`
        if (!taken || !trim.finish()) {
            // Collecting in memory never refuses a block; only running out of memory can end it.
            if (!audio) tarnvik_core::fatal("out of memory while collecting the render");
            return cannot_write(finish_audio(*audio, late.untouchable(args.output)).error());
        }
    }
    if (test.before_writes) test.before_writes();
    if (args.load_report) {
        if (late.is_another_output(*args.load_report)) return refused_late(*args.load_report);
        const std::string text = load_report_json(costs, rate);
        if (auto saved = platform::write_whole(*args.load_report, text, platform::WriteMode::Replace,
                                               late.untouchable(*args.load_report));
            !saved)
            return cannot_write_report("load report", *args.load_report, saved.error());
        late.wrote(*args.load_report);
    }
    signal.seconds = trim.seconds();
    signal.peak_db = trim.peak_db();
    engine->reset();
    if (plain) {
        if (platform::StopOnSignals::asked()) return stopped();
        if (late.is_another_output(args.output)) return refused_late(args.output);
        if (auto written = finish_audio(*audio, late.untouchable(args.output)); !written) return cannot_write(written.error());
        late.wrote(args.output);
    }
    const double render_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (args.band_level_db) {
        const float smallest = band_level(signal, *args.band_level_db);
        if (args.sound.verbose)
            streams.err << fmt::format("band level {:+.1f} dB, the live limiter took at most {:.1f} dB\n",
                                       *args.band_level_db, -20.0f * std::log10(std::max(smallest, 0.000001f)));
    }
    std::optional<double> normalized_gain_db;
    if (args.normalize) {
        const float peak = sample_peak(signal);
        if (peak > 0.0f) {
            const double gain = std::pow(10.0, *args.normalize / 20.0) / static_cast<double>(peak);
            for (auto* channel : {&signal.left, &signal.right})
                for (float& s : *channel) s = static_cast<float>(static_cast<double>(s) * gain);
            normalized_gain_db = 20.0 * std::log10(gain);
            signal.peak_db = *args.normalize;
        }
    }
    if (args.loudness) {
        auto levelled = tarnvik_core::loudness::level_to(signal.left, signal.right, static_cast<double>(rate),
                                                         *args.loudness, -1.0);
        if (!levelled) {
            warnings.emplace_back("silence: no loudness to bring anywhere");
        } else {
            signal.peak_db = levelled->true_peak;
            normalized_gain_db = levelled->gain_db;
            streams.err << levelled->says() << "\n";
        }
    }
    const bool integer_file = args.format != audio_out::Format::F32 || has_extension(args.output, ".flac");
    if (integer_file && signal.peak_db > 0.0)
        warnings.push_back(fmt::format("output clips (peak {:+.1f} dBFS); consider --normalize -1", signal.peak_db));

    if (!plain) {
        if (late.is_another_output(args.output)) return refused_late(args.output);
        auto opened = open_audio(args, rate, late.untouchable(args.output));
        if (!opened && platform::StopOnSignals::asked()) return stopped();
        if (!opened) return cannot_write(opened.error());
        audio_out::encode(signal, *opened->encoder);  // a refused block is the encoder's to report when it ends
        if (platform::StopOnSignals::asked()) return stopped();
        if (late.is_another_output(args.output)) return refused_late(args.output);
        if (auto written = finish_audio(*opened, late.untouchable(args.output)); !written) return cannot_write(written.error());
        late.wrote(args.output);
    }

    for (const std::string& warning : warnings) streams.err << "warning: " << warning << "\n";
    const double realtime_factor = signal.seconds / std::max(render_seconds, 1e-9);
    if (args.sound.verbose)
        streams.err << fmt::format("{} notes, {} oscillators, {:.1f}s audio in {:.2f}s ({:.1f}x realtime), peak {:.1f} dBFS\n",
                                   notes, signal.oscillators, signal.seconds, render_seconds, realtime_factor,
                                   signal.peak_db);
    if (args.report) {
        if (late.is_another_output(*args.report)) return refused_late(*args.report);
        Report report;
        report.input = args.input.string();
        report.output = args.output.string();
        report.preset = args.sound.preset;
        report.quality = quality_word(args.sound.quality);
        report.sample_rate = rate;
        for (const auto& entry : params->iter()) report.params.emplace_back(std::string(entry.name), entry.value);
        report.notes = notes;
        report.oscillators = signal.oscillators;
        report.duration_seconds = signal.seconds;
        report.peak_dbfs = signal.peak_db;
        report.render_seconds = render_seconds;
        report.realtime_factor = realtime_factor;
        report.normalized_gain_db = normalized_gain_db;
        report.warnings = warnings;
        if (auto saved = platform::write_whole(*args.report, report_json(report), platform::WriteMode::Replace,
                                               late.untouchable(*args.report));
            !saved)
            return cannot_write_report("report", *args.report, saved.error());
    }
    return {};
}

}  // namespace tarnvik

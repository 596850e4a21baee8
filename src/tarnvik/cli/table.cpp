// The command tables: every subcommand and option of the tool, and the window
// program's command line (window.hpp), declared once for the command-line
// parser. This is the only file of the two programs that includes the parser:
// it compiles slowly, so it is compiled once for both. The sound options
// declare themselves in sound_options_parser.hpp and are taken in here.
//
// Sections: [section] value checks · [section] subcommands · [section] reading a command line ·
//           [section] the window's value checks · [section] the window's options ·
//           [section] make-video options · [section] the window's command
#include "tarnvik/cli/table.hpp"

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>

#include "tarnvik/base/command_line.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/cli/window.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options_parser.hpp"
#include "tarnvik/version.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik {

// [section] value checks

std::expected<float, std::string> band_level_db(std::string_view text) {
    // The text is trimmed of leading and trailing whitespace before it is read, so " -6 " reads as
    // -6; the byte is cast to unsigned char because std::isspace takes a negative char value only
    // as EOF. A refusal quotes the text as typed, not the trimmed one.
    std::string_view trimmed = text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    const std::optional<double> read = tarnvik_core::params::read_number(trimmed);
    if (!read) return std::unexpected(base::quoted(text) + " is not a number of dB");
    const auto value = static_cast<float>(*read);
    // The check is written negated so that a NaN, for which both comparisons are false, is refused
    // too. It runs on the value already narrowed to float, so a double a hair above 12 that rounds
    // to 12.0f (12.0000001, say) passes.
    if (!(value >= -60.0f && value <= 12.0f))
        return std::unexpected(tarnvik_core::numbers::text(value) + " dB is outside -60 to +12");
    return value;
}

}  // namespace tarnvik

namespace tarnvik::cli {
namespace {

using base::add_number;
using base::add_whole;

// Passed as the bounds -ANY and ANY to add_number for play's --delay, --duration and --volume; no
// finite number lies outside them.
constexpr double ANY = INFINITY;

// The same function decides here and again in command_of, so the text that passes this check is
// the text that is converted there. CLI11 takes an empty string from a validator as acceptance and
// any other text as the error to report.
const CLI::Validator BAND_LEVEL(
    [](std::string& text) -> std::string {
        auto value = band_level_db(text);
        return value ? std::string() : value.error();
    },
    "");

// Options whose value may not begin with a minus sign unless joined with "=":
// a negative number after them is taken as an option the command does not have.
struct NoHyphenValues {
    std::string_view subcommand;
    std::vector<std::string_view> options;
};
// Read by hyphen_value before CLI11 sees the words. Each list must name the options of that
// subcommand that take a value. An option left out gets CLI11's own treatment of a value that
// begins with '-', which takes it for an option.
const NoHyphenValues NO_HYPHEN[] = {
    {"render", {"-o", "--output", "--threads", "--rate", "--format", "--channel", "--max-tail", "--report",
                "--load-report", "-p", "--preset", "--preset-file", "--space", "--set", "-q", "--quality", "--seed"}},
    {"play", {"--midi-in", "--osc-in", "--delay", "--duration", "-p", "--preset", "--preset-file", "--space",
              "--set", "-q", "--quality", "--seed"}},
    {"room", {"--type", "-o", "--output", "--rate", "--seed"}},
};

// [section] subcommands

// Every record the command line may fill; parsing writes into them.
struct Records {
    // The parser writes straight into these members through references, so the record must outlive
    // app.parse; parse keeps it as a local until command_of has taken the values out.
    RenderArgs render;
    // Kept as text and turned into an audio_out::Format only in command_of. The initial "f32" is
    // the value used when --format is left out.
    std::string render_format = "f32";
    // Kept as text so that the option's count, not an empty string, tells whether it was given. It
    // is converted by band_level_db once parsing has passed.
    std::string render_band_level;
    // Plain strings: optional_path turns each into a path only when its option was counted, so an
    // empty text given on purpose stays apart from an option left out.
    std::string render_report, render_load_report;
    video::VideoArgs video;
    // Copied into the optional fields of video::VideoArgs only when their option was given (see
    // command_of).
    std::string video_output, video_title, video_picture, video_note_color;
    play::PlayArgs play;
    std::string play_file, play_midi_in;
    compare::CompareArgs compare;
    std::vector<std::string> compare_paths;
    std::string compare_origin;
    midiout::SendArgs send;
    std::string send_input;
    RoomArgs room;
    // room_kind becomes RoomArgs::kind only when --type was given; without it room_file keeps the
    // default preset's reverb knobs.
    std::string room_kind, room_output;
    PresetsArgs presets;
    ParamsArgs params;
    LoudnessArgs loudness;
    std::vector<std::string> loudness_files;
    SelectionsArgs selections;
    std::vector<std::string> help_topics;
    std::string render_input, render_output;
};

// The type's largest value is used as the upper bound of add_whole, so the only limit left is what
// the field's type can hold.
constexpr auto SIZE_MOST = std::numeric_limits<std::size_t>::max();
constexpr auto RATE_MOST = std::numeric_limits<std::uint32_t>::max();
constexpr auto SEED_MOST = std::numeric_limits<std::uint64_t>::max();

// The about text is set last, replacing the description the sound options give.
void about(CLI::App* command, const std::string& text) { command->description(text); }

// The render options after the sound options, under a heading of their own so
// that the sound options stay right after --output.
constexpr const char* RENDERING = "Rendering";

// The order of the add_* calls is the order of the help: INPUT, --output, the sound options, then
// the rendering options under their own group.
void declare_render(CLI::App& app, Records& r) {
    CLI::App* c = app.add_subcommand("render");
    c->add_option("INPUT", r.render_input,
                  "Input: a MIDI file, or a part as Scribbane sends it live written down (.tqevents: one OSC "
                  "message a line, `SECONDS ADDRESS ARG ...`, docs/osc.md)")
        ->required();
    c->add_option("-o,--output", r.render_output, "Output file: .flac (lossless, about half the size) or .wav")
        ->type_name("OUTPUT")
        ->required();
    // Called right after --output so the sound options sit there in the help. Their description is
    // replaced by the about call at the end.
    SoundArgs::augment_args(*c, r.render.sound);
    // default_str only sets the text the help shows. When the option is left out, the value is
    // whatever r.render.threads already holds.
    add_whole<std::size_t>(c, "--threads", r.render.threads, "Worker threads for offline work", 0, SIZE_MOST)
        ->type_name("THREADS")
        ->default_str("2")
        ->group(RENDERING);
    // Any rate from 1 upwards is accepted here; this table does not narrow it further for render.
    add_whole<std::uint32_t>(c, "--rate", r.render.rate, "Sample rate in Hz", 1, RATE_MOST)
        ->type_name("RATE")
        ->default_str("48000")
        ->group(RENDERING);
    // The check accepts only the three exact lowercase words. command_of maps "s24" and "s16", and
    // anything else becomes F32.
    c->add_option("--format", r.render_format,
                  "Sample format: f32 (32-bit float), s24 or s16 (24 or 16 bits) in a WAV file; a FLAC file has 16 "
                  "bits with s16, else 24")
        ->type_name("FORMAT")
        ->default_str("f32")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "f32" || text == "s24" || text == "s16" ? std::string()
                                                                       : std::string("--format takes f32, s24 or s16");
            },
            ""))
        ->group(RENDERING);
    // A MIDI channel counted from 1, bounded to 1..16 by add_whole.
    add_whole<std::uint8_t>(c, "--channel", r.render.channel, "Render only this MIDI channel (1-16)", 1, 16)
        ->type_name("CHANNEL")
        ->group(RENDERING);
    add_number(c, "--max-tail", r.render.max_tail, "Maximum decay tail after the last event, seconds", 0.0, 3600.0,
               "seconds")
        ->type_name("MAX_TAIL")
        ->default_str("15")
        ->group(RENDERING);
    add_number(c, "--normalize", r.render.normalize, "Peak-normalize the output to this level (dBFS)", -100.0, 24.0,
               "dB")
        ->type_name("NORMALIZE")
        ->group(RENDERING);
    // The target is bounded to -100..0 LUFS, the same range the loudness command's --to takes.
    add_number(c, "--loudness", r.render.loudness,
               "Bring the output to this loudness (LUFS; -14 is what the streaming services play at): one gain for "
               "the whole file, the peaks held under -1 dB true peak by a limiter",
               -100.0, 0.0, "LUFS")
        ->type_name("LOUDNESS")
        ->group(RENDERING);
    // Stored as text and checked by BAND_LEVEL, which shares band_level_db with the conversion in
    // command_of.
    c->add_option("--band-level-db", r.render_band_level,
                  "A band's part: its level in the band, dB (-60 to +12, Scribbane's). The part is limited as the "
                  "program limits it live at that level, and keeps the level in it")
        ->type_name("BAND_LEVEL_DB")
        ->check(BAND_LEVEL)
        ->group(RENDERING);
    c->add_option("--report", r.render_report, "Write a JSON render report")->type_name("REPORT")->group(RENDERING);
    c->add_option("--load-report", r.render_load_report,
                  "Write what each block cost to compute (JSON; synth and built-in samples): the load the live "
                  "player would see, block by block")
        ->type_name("LOAD_REPORT")
        ->group(RENDERING);
    about(c, "Render a MIDI file to FLAC or WAV");
}

void declare_video(CLI::App& app, Records& r) {
    CLI::App* c = app.add_subcommand("video");
    c->add_option("INPUT", r.video.input, "Input MIDI file")->required();
    c->add_option("--output", r.video_output,
                  "The video file to write (.mp4); else into the videos folder, named from the title and date")
        ->type_name("OUTPUT");
    SoundArgs::augment_args(*c, r.video.sound);
    c->add_option("--title", r.video_title, "The title at the top (else the file's name)")->type_name("TITLE");
    c->add_option("--second-line", r.video.second_line, "The line under the title")->type_name("SECOND_LINE");
    c->add_option("--theme", r.video.theme, "The colours: quillo, warm or light")
        ->type_name("THEME")
        ->default_str("quillo");
    c->add_flag("--landscape", r.video.landscape, "Landscape 1920x1080 instead of vertical 1080x1920");
    c->add_flag("--no-tag", r.video.no_tag, "Leave out the \"Made with\" line along the bottom");
    c->add_flag("--no-end-card", r.video.no_end_card, "Leave out the end card");
    c->add_flag("--no-progress-bar", r.video.no_progress_bar, "Leave out the progress bar under the title");
    c->add_flag("--scribbane", r.video.scribbane,
                "The song came from Scribbane: \"Made with Scribbane + Tarnvik\"");
    c->add_flag("--software", r.video.software, "Encode on the system's own encoder, not the graphics hardware's");
    // The pointer is kept so that --picture-look and --note-color can call needs(picture). CLI11
    // then refuses either of them unless --picture is also given.
    CLI::Option* picture =
        c->add_option("--picture", r.video_picture, "A JPEG or PNG picture behind the falling notes")
            ->type_name("FILE");
    c->add_option("--picture-look", r.video.picture_look,
                  "How the picture is shown: as-is, dimmed or blurred (blurred and dimmed)")
        ->type_name("PICTURE_LOOK")
        ->default_str("as-is")
        ->needs(picture);
    // The whole int64 range is taken, so an out-of-range position raises no parse error. The help
    // says such a value is clamped, which happens later.
    add_whole<std::int64_t>(c, "--picture-position", r.video.picture_position,
                            "Which part of the picture the video shows: 0 to 1000 along the cropped direction (0 the "
                            "left or top edge, 500 the middle; out of range, clamped)",
                            std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
        ->type_name("0..1000")
        ->default_str("500");
    c->add_option("--note-color", r.video_note_color,
                  "The falling notes' and lit keys' colour with the picture: #RRGGBB, or colors (the theme's); left "
                  "out, the picture's own colour, as the video box starts")
        ->type_name("colors|#RRGGBB")
        ->needs(picture);
    about(c,
          "Make a song video of a MIDI file (.mp4: falling notes, the sound at -14 LUFS, the level Render writes at "
          "first; #116)");
}

// FILE is optional here. command_of sets PlayArgs::file only when it was counted, and the play
// runner chooses between file and port input.
void declare_play(CLI::App& app, Records& r) {
    CLI::App* c = app.add_subcommand("play");
    c->add_option("FILE", r.play_file, "MIDI file to play (streamed in real time, as if it arrived live)");
    c->add_option("--midi-in", r.play_midi_in, "MIDI input port to listen to (case-insensitive substring of its name)")
        ->type_name("MIDI_IN");
    // An OSC port number; add_whole limits it to the 16-bit range of UDP ports.
    add_whole<std::uint16_t>(c, "--osc-in", r.play.osc_in,
                             "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md)", 0, 65535)
        ->type_name("OSC_IN");
    c->add_flag("--list", r.play.list, "List MIDI input ports, then exit");
    // Unbounded, like --duration and --volume below.
    add_number(c, "--delay", r.play.delay, "Seconds between a note arriving and being heard (render-ahead buffer)",
               -ANY, ANY, "seconds")
        ->type_name("DELAY")
        ->default_str("0.02");
    add_number(c, "--duration", r.play.duration,
               "Stop after this many seconds (MIDI input mode runs until closed otherwise)", -ANY, ANY, "seconds")
        ->type_name("DURATION");
    add_number<float>(c, "--volume", r.play.volume,
                      "Output volume in dB ahead of the limiter (0 = as the engine renders; the limiter keeps raised "
                      "peaks from clipping)",
                      -ANY, ANY, "dB")
        ->type_name("VOLUME")
        ->default_str("0");
    c->add_flag("--silent", r.play.silent, "Render but send the audio nowhere (testing)");
    c->add_flag("--exclusive", r.play.exclusive,
                "Take the sound card for this program alone (the system's exclusive mode): a shorter delay, and no "
                "other program sounds on it meanwhile");
    SoundArgs::augment_args(*c, r.play.sound);
    about(c, "Stream to the sound card: MIDI from a port (e.g. a virtual cable) or a file");
}

void declare_compare(CLI::App& app, Records& r) {
    CLI::App* c = app.add_subcommand("compare");
    c->add_option("PATHS", r.compare_paths, "Audio files (.flac, .wav) or folders of them");
    c->add_flag("--no-match", r.compare.no_match, "Play the files at their own levels instead of matching their loudness");
    c->add_flag("--list", r.compare.list,
                "List the pieces and versions (length, gain applied to match loudness) and exit");
    c->add_option("--origin", r.compare_origin,
                  "Start with the origin at this time (seconds, or minutes:seconds such as 1:04.2)")
        ->type_name("ORIGIN");
    // The help's default names midiout::THROUGH_PORT; the value itself comes from CompareArgs's
    // own initial state.
    c->add_option("--midi-out", r.compare.midi_out,
                  "MIDI output port (part of its name) for the \"MIDI out\" version of pieces whose MIDI file lies "
                  "beside the renders")
        ->type_name("MIDI_OUT")
        ->default_str(midiout::THROUGH_PORT);
    c->add_flag("--no-midi", r.compare.no_midi, "No \"MIDI out\" version");
    about(c, "Compare rendered audio files: switch between versions instantly, at the same spot or from an origin");
}

void declare_send(CLI::App& app, Records& r) {
    CLI::App* c = app.add_subcommand("send");
    c->add_option("INPUT", r.send_input, "MIDI file")->required();
    c->add_option("--port", r.send.port, "MIDI output port (part of its name)")
        ->type_name("PORT")
        ->default_str(midiout::THROUGH_PORT);
    // Kept as text. send_song reads it with midiout::parse_time and reports "--from: cannot read
    // ..." when it does not read.
    c->add_option("--from", r.send.from, "Start at this time (seconds, or minutes:seconds such as 0:35.8)")
        ->type_name("FROM")
        ->default_str("0");
    c->add_flag("--list", r.send.list, "List the MIDI output ports and exit");
    about(c, "Play a MIDI file to a MIDI output port, for any instrument listening there");
}

void declare_room(CLI::App& app, Records& r) {
    CLI::App* c = app.add_subcommand("room");
    c->add_option("--type", r.room_kind,
                  "Reverb type by name (see the player's list); the default preset's reverb knobs otherwise")
        ->type_name("KIND");
    // expected(1) takes one value per occurrence, allow_extra_args(false) keeps a following word
    // from joining it, and TakeAll keeps every occurrence. So "--set a=1 --set b=2" gives both, in
    // order, and room_file applies them in that order after the --type knobs.
    c->add_option("--set", r.room.sets, "Override a reverb knob (key=value); repeatable")
        ->type_name("KEY=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The channel count described in the help comes from the responses themselves: room_file pads
    // every channel to the longest one and writes them all.
    c->add_option("-o,--output", r.room_output,
                  "Output WAV: four channels for a room (the sound's left side at the left and right microphone, "
                  "then its right side at the two), two for the first generator")
        ->type_name("OUTPUT")
        ->required();
    // Only 1 and up is refused here. room_file further refuses any rate outside 8000 to 768000
    // before making the responses.
    add_whole<std::uint32_t>(c, "--rate", r.room.rate, "Sample rate in Hz", 1, RATE_MOST)
        ->type_name("RATE")
        ->default_str("48000");
    // Any 64-bit seed is taken; room_file passes it unchanged to tarnvik_core::reverb::irs.
    add_whole<std::uint64_t>(c, "--seed", r.room.seed, "Seed of the room's random reflections", 0, SEED_MOST)
        ->type_name("SEED")
        ->default_str("1");
    about(c, "Write a reverb type's responses to a WAV file, for measuring (tools/reverbcheck.py)");
}

void declare_listings(CLI::App& app, Records& r) {
    CLI::App* presets = app.add_subcommand("presets");
    presets->add_flag("--json", r.presets.json, "Machine-readable output, including every parameter value");
    about(presets, "List built-in presets");

    CLI::App* params = app.add_subcommand("params");
    params->add_flag("--json", r.params.json, "Machine-readable output");
    about(params,
          "List tweakable parameters with ranges and defaults (--json: also each one's label and panel on the "
          "screen, its hint line, Zizazid Azerur's value and curve)");

    CLI::App* loudness = app.add_subcommand("loudness");
    loudness->add_option("FILES", r.loudness_files, "Audio files (.flac, .wav)");
    add_number(loudness, "--to", r.loudness.to,
               "Also say what bringing each to this loudness (LUFS) would take: the gain, and how far the limiter "
               "would have to turn the peaks down to keep them under -1 dB",
               -100.0, 0.0, "LUFS")
        ->type_name("TO");
    loudness->add_flag("--json", r.loudness.json, "Machine-readable output");
    about(loudness, "Measure audio files as the streaming services do: integrated loudness (LUFS) and true peak");

    CLI::App* selections = app.add_subcommand("selections");
    selections->add_flag("--json", r.selections.json, "Machine-readable output, with every knob each choice sets");
    about(selections, "List the Space choices (the player's Space list)");
}

// [section] reading a command line

std::optional<std::filesystem::path> optional_path(const CLI::App& command, const char* option, const std::string& text) {
    // Absence is decided by the option's count, not by the text, so "--report ''" gives an empty
    // path rather than nullopt. CLI11's get_option throws when no option has that name, so the
    // names must match the declarations.
    if (command.get_option(option)->count() == 0) return std::nullopt;
    return std::filesystem::path(text);
}

// The record of the chosen subcommand, with the values the parser kept aside.
Command command_of(const CLI::App& chosen, Records& r) {
    const std::string name = chosen.get_name();
    if (name == "render") {
        RenderArgs args = std::move(r.render);
        args.input = r.render_input;
        args.output = r.render_output;
        // The --format check has already limited the text to three words; the F32 fallback also
        // covers the unchanged default "f32".
        args.format = r.render_format == "s24" ? audio_out::Format::S24 : r.render_format == "s16" ? audio_out::Format::S16 : audio_out::Format::F32;
        // BAND_LEVEL accepted this same text during parsing, so this call gives a value, not an
        // error.
        if (chosen.get_option("--band-level-db")->count() > 0) args.band_level_db = *band_level_db(r.render_band_level);
        args.report = optional_path(chosen, "--report", r.render_report);
        args.load_report = optional_path(chosen, "--load-report", r.render_load_report);
        return args;
    }
    if (name == "video") {
        video::VideoArgs args = std::move(r.video);
        args.output = optional_path(chosen, "--output", r.video_output);
        if (chosen.get_option("--title")->count() > 0) args.title = r.video_title;
        args.picture = optional_path(chosen, "--picture", r.video_picture);
        if (chosen.get_option("--note-color")->count() > 0) args.note_color = r.video_note_color;
        return args;
    }
    if (name == "play") {
        play::PlayArgs args = std::move(r.play);
        // PlayArgs::file stays empty unless the positional FILE was given.
        if (chosen.get_option("FILE")->count() > 0) args.file = std::filesystem::path(r.play_file);
        if (chosen.get_option("--midi-in")->count() > 0) args.midi_in = r.play_midi_in;
        return args;
    }
    if (name == "compare") {
        compare::CompareArgs args = std::move(r.compare);
        for (const std::string& path : r.compare_paths) args.paths.emplace_back(path);
        if (chosen.get_option("--origin")->count() > 0) args.origin = r.compare_origin;
        return args;
    }
    if (name == "send") {
        midiout::SendArgs args = std::move(r.send);
        args.input = r.send_input;
        return args;
    }
    if (name == "room") {
        RoomArgs args = std::move(r.room);
        if (chosen.get_option("--type")->count() > 0) args.kind = r.room_kind;
        args.output = r.room_output;
        return args;
    }
    if (name == "presets") return r.presets;
    if (name == "params") return r.params;
    if (name == "loudness") {
        LoudnessArgs args = std::move(r.loudness);
        for (const std::string& file : r.loudness_files) args.files.emplace_back(file);
        return args;
    }
    // help never reaches this point and every other name has returned above, so the one name left
    // is "selections".
    return r.selections;
}

// A value after an option that may not take one beginning with "-".
std::optional<std::string> hyphen_value(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto rule = std::find_if(std::begin(NO_HYPHEN), std::end(NO_HYPHEN),
                                       [&](const NoHyphenValues& r) { return r.subcommand == args[i]; });
        if (rule == std::end(NO_HYPHEN)) {
            if (!args[i].starts_with("-")) return std::nullopt;  // another subcommand, or none
            continue;
        }
        // The condition j + 1 < size keeps a following word in reach, and "--" ends the options.
        // For "tool render in.mid --rate -5", --rate is listed and "-5" is two characters starting
        // with '-', so the refusal suggests "--rate=-5". A lone "-" (size 1) is let through.
        for (std::size_t j = i + 1; j + 1 < args.size(); ++j) {
            if (args[j] == "--") break;
            const bool takes = std::find(rule->options.begin(), rule->options.end(), args[j]) != rule->options.end();
            if (takes && args[j + 1].size() > 1 && args[j + 1].starts_with("-"))
                return "unexpected argument '" + base::printable(args[j + 1]) + "' after " + args[j] +
                       ": a value that begins with '-' must be joined to it, as " + args[j] + "=" +
                       base::printable(args[j + 1]);
        }
        // Only the first subcommand word is examined; the return here ends the outer loop as well.
        return std::nullopt;
    }
    return std::nullopt;
}

// The command being read when the parser stopped: the subcommand chosen, else the top command.
const CLI::App& concerned_of(const CLI::App& app) {
    // get_subcommands() lists the subcommands that were parsed. With require_subcommand(1) there
    // is at most one, and when there is none the top command stays.
    const CLI::App* concerned = &app;
    for (const CLI::App* sub : app.get_subcommands()) concerned = sub;
    return *concerned;
}

// A subcommand's usage is headed "NAME SUBCOMMAND", the top command's by the name alone.
std::string usage_of(const CLI::App& app, const std::string& usage_name) {
    const CLI::App* concerned = &concerned_of(app);
    std::string name = concerned == &app ? usage_name : usage_name + " " + concerned->get_name();
    return base::usage_line(*concerned, name);
}

// The number of single-letter insertions, deletions and replacements that
// make `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replaced = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({replaced, row[j] + 1, row[j - 1] + 1});
        }
    }
    return row[b.size()];
}

// "no command 'rendr' (did you mean 'render'?)": the closest command within
// two edits, else the list of commands.
std::string no_command(const CLI::App& app, std::string_view word) {
    std::string closest, names;
    // A starting best of 3 lets only distances 0 to 2 count as close. The strict < keeps the first
    // subcommand in declaration order when two are equally close.
    std::size_t best = 3;
    for (const CLI::App* sub : app.get_subcommands({})) {
        const std::string& name = sub->get_name();
        names += (names.empty() ? "" : ", ") + name;
        const std::size_t distance = edit_distance(word, name);
        if (distance < best) best = distance, closest = name;
    }
    const std::string said = "no command '" + base::printable(word) + "'";
    if (!closest.empty()) return said + " (did you mean '" + closest + "'?)";
    return said + " (the commands: " + names + ")";
}

// The first word, when it is meant as a command and names none.
std::optional<std::string> unknown_command(const CLI::App& app, const std::vector<std::string>& args) {
    // A first word that begins with '-' is an option and left to CLI11. Names are compared
    // exactly, so "Render" is reported as unknown (with "render" suggested).
    if (args.size() < 2 || args[1].starts_with("-")) return std::nullopt;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == args[1]) return std::nullopt;
    return no_command(app, args[1]);
}

}  // namespace

Parsed parse(const std::vector<std::string>& args, std::string_view tool_name) {
    // The name shown in usage lines: the file name the program was started as.
    std::string usage_name(tool_name);
    // usage_name starts as tool_name and is replaced by the file-name part of args[0] when that
    // part is not empty, so a program started through a renamed link shows its own name.
    if (!args.empty()) {
        const std::string file = std::filesystem::path(args[0]).filename().string();
        if (!file.empty()) usage_name = file;
    }
    Records records;
    // The CLI::App holds references into `records`, so both stay alive until command_of runs at
    // the end.
    CLI::App app("MIDI in, audio out (offline render or live streaming)", usage_name);
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(version_line(tool_name)), "Print version");
    declare_render(app, records);
    declare_video(app, records);
    declare_play(app, records);
    declare_compare(app, records);
    declare_send(app, records);
    declare_room(app, records);
    declare_listings(app, records);
    CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("SUBCOMMAND", records.help_topics, "The subcommand(s) to show the help of");
    // CLI11's require_subcommand(1) sets both the least and the most subcommands to one.
    app.require_subcommand(1);
    // As the window's parser notes for the same call, each option may then be given at most once.
    base::flags_once(app);

    Parsed parsed;
    // With only the program path, the whole help goes to the error stream with status 2.
    if (args.size() <= 1) {
        parsed.status = 2;
        parsed.err = app.help();
        return parsed;
    }
    // Checked before CLI11 parses, so a misspelled first word gets the closest-command suggestion
    // instead of CLI11's generic refusal.
    if (std::optional<std::string> unknown = unknown_command(app, args)) {
        parsed.status = 2;
        parsed.err = "error: " + *unknown + "\n";
        return parsed;
    }
    // Also runs before CLI11, whose own parse would take a value such as "-5" for an unknown
    // option.
    if (std::optional<std::string> refused = hyphen_value(args)) {
        parsed.status = 2;
        parsed.err = "error: " + *refused + "\n\nFor more information, try '--help'.\n";
        return parsed;
    }
    // CLI11's vector overload of parse expects the words in reverse order and pops them from the
    // back. rend() - 1 leaves out args[0], which the size check above keeps present:
    // {"tool","room","-o","x.wav"} becomes {"x.wav","-o","room"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        parsed.out = app.help();
        return parsed;
    } catch (const CLI::CallForAllHelp&) {
        parsed.out = app.help("", CLI::AppFormatMode::All);
        return parsed;
    } catch (const CLI::CallForVersion& e) {
        parsed.out = std::string(e.what()) + "\n";
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.status = 2;
        parsed.err = "error: " + base::sentence_of(e, concerned_of(app), std::string(tool_name)) + "\n\n" +
                     usage_of(app, usage_name) +
                     "\n\nFor more information, try '--help'.\n";
        return parsed;
    }
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    if (chosen.empty()) {
        parsed.status = 2;
        parsed.err = "error: " + base::no_command_given(app) + "\n";
        return parsed;
    }
    // "help" alone prints the top help. Each topic appends that subcommand's help with the same
    // usage name.
    if (chosen.front() == help) {
        if (records.help_topics.empty()) {
            parsed.out = app.help();
            return parsed;
        }
        for (const std::string& topic : records.help_topics) {
            CLI::App* sub = nullptr;
            try {
                // CLI11's get_subcommand(name) throws OptionNotFound for a name it does not have;
                // that is caught and leaves sub null.
                sub = app.get_subcommand(topic);
            } catch (const CLI::OptionNotFound&) {
            }
            // An unknown topic, or "help" itself, throws away any help already gathered (parsed =
            // {}) and gives the no-command error with status 2.
            if (sub == nullptr || sub == help) {
                parsed = {};
                parsed.status = 2;
                parsed.err = "error: " + no_command(app, topic) + "\n";
                return parsed;
            }
            parsed.out += sub->help(usage_name);
        }
        return parsed;
    }
    parsed.command = command_of(*chosen.front(), records);
    return parsed;
}

}  // namespace tarnvik::cli

namespace tarnvik {
namespace {

using base::add_number;
using base::add_whole;

// [section] the window's value checks

// A text option: refused when it is not UTF-8 (port names and words are texts;
// paths need not be).
CLI::Option* add_text(CLI::App* command, const std::string& name, std::optional<std::string>& into,
                      const std::string& help) {
    // add_option_function writes into `into` only when the option is given, so `into` stays
    // nullopt when it is left out. The validator below runs on the value before this callback, so
    // text that is not UTF-8 is never stored.
    CLI::Option* option =
        command->add_option_function<std::string>(name, [&into](const std::string& text) { into = text; }, help);
    const std::string sentence = name + " takes UTF-8 text";
    option->check(CLI::Validator(
        [sentence](std::string& text) { return base::valid_utf8(text) ? std::string() : sentence; }, ""));
    return option;
}

// A path option; `may_be_empty` false refuses "".
CLI::Option* add_path(CLI::App* command, const std::string& name, std::optional<std::filesystem::path>& into,
                      const std::string& help, bool may_be_empty) {
    // No UTF-8 check here: a path is kept as given. Only the empty text can be refused, and only
    // when may_be_empty is false.
    CLI::Option* option = command->add_option_function<std::string>(
        name, [&into](const std::string& text) { into = std::filesystem::path(text); }, help);
    if (!may_be_empty) {
        const std::string sentence = name + " takes a path, not an empty text";
        option->check(CLI::Validator(
            [sentence](std::string& text) { return text.empty() ? sentence : std::string(); }, ""));
    }
    return option;
}

// [section] the window's options

void augment_video_args(CLI::App& command, video::hand::MakeVideoArgs& into);

// The live state's options on `command`, in their help order (WindowCli::augment_args).
void augment_live_args(CLI::App& command, live::LiveArgs& into) {
    // The edition's OSC port is set before the options are declared, so it stays when --osc-in is
    // left out. The default_str at --osc-in only shows it.
    into.osc_in = product::get().osc_port;
    CLI::App* c = &command;
    // The FILE positional may be empty (true), unlike the make-video paths.
    add_path(c, "FILE", into.file, "MIDI file to start playing", true)->type_name("FILE");
    add_text(c, "--midi-in", into.midi_in,
             "MIDI input port to listen to at start (substring of its name); `m` changes it")
        ->type_name("MIDI_IN");
    // Bounded to 0..2 s here, while the play command's --delay has no bound. The help shows
    // live::DEFAULT_DELAY as the default.
    add_number(c, "--delay", into.delay,
               "Seconds between a note arriving and being heard (render-ahead buffer); 20 ms, the shortest the player "
               "takes through the system's mixer (no gaps there on busy songs)",
               0.0, 2.0, "seconds")
        ->type_name("DELAY")
        ->default_str(tarnvik_core::numbers::text(live::DEFAULT_DELAY));
    add_whole<std::uint16_t>(c, "--osc-in", into.osc_in,
                             "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md); 0 = off",
                             0, 65535)
        ->type_name("OSC_IN")
        ->default_str(std::to_string(product::get().osc_port));
    c->add_flag("--silent", into.silent, "Render but send the audio nowhere (testing)");
    c->add_flag("--exclusive", into.exclusive,
                "Take the sound card for this program alone (the system's exclusive mode): what is played is heard "
                "sooner and the delay goes down to 15 ms, but no other program sounds on that device while the "
                "player runs");
    add_text(c, "--midi-out", into.midi_out,
             "MIDI output port (its name, or part of it) chosen first in the MIDI out list, where a file's notes go "
             "instead of to the engine, for another instrument to play (else the one chosen last time)")
        ->type_name("MIDI_OUT");
    SoundArgs::augment_args(command, into.sound);
    add_path(c, "--settings", into.settings,
             fmt::format("Keep the choices made between runs (MIDI in and out, the output, the delay, the volume, the "
                         "preset) in this file instead of the usual one (`~/.config/{}/{}/settings.json`, under "
                         "`$XDG_CONFIG_HOME` when it is set): a test copy started beside the installed one then leaves "
                         "the installed one's choices as they were (a test build once put a tester's preset back to "
                         "the default). None in a host",
                         MAKER_FOLDER, product::get().name),
             true)
        ->type_name("FILE");
    // The make-video options come last, after the sound options and --settings, in the help.
    augment_video_args(command, into.video);
}

}  // namespace

// [section] make-video options

namespace {

// The thirteen make-video options on `command`, after whatever it holds;
// parsing writes the values into `into`, which must outlive the parse.
void augment_video_args(CLI::App& command, video::hand::MakeVideoArgs& into) {
    CLI::App* c = &command;
    // The option is kept so that the lambda below can make the other video options depend on it.
    CLI::Option* make =
        add_path(c, "--make-video", into.make_video,
                 "Make a song video of this MIDI file (Scribbane's Make video\u2026)", false)
            ->type_name("FILE");
    // Taken only together with --make-video.
    const auto with_video = [make](CLI::Option* option) { option->needs(make); };
    with_video(add_text(c, "--title", into.title, "The video's title (with --make-video)")->type_name("TITLE"));
    with_video(add_text(c, "--second-line", into.second_line, "The line under the title (with --make-video)")
                   ->type_name("SECOND_LINE"));
    with_video(add_text(c, "--colors", into.colors, "The colors: Quillo, Warm or Light (with --make-video)")
                   ->type_name("COLORS"));
    // --shape is declared without with_video, so it is accepted without --make-video.
    add_text(c, "--shape", into.shape, "vertical or landscape (with --make-video or --picture-color)")
        ->type_name("SHAPE");
    with_video(add_text(c, "--folder", into.folder,
                        "Where the video is saved: scribbane (Documents/Scribbane/videos) or tarnvik "
                        "(Documents/Tarnvik/videos, the first) (with --make-video)")
                   ->type_name("FOLDER"));
    with_video(add_text(c, "--tag", into.tag,
                        "The \"Made with\" line along the bottom: on or off (with --make-video)")
                   ->type_name("TAG"));
    with_video(add_text(c, "--end-card", into.end_card, "The end card: on or off (with --make-video)")
                   ->type_name("END_CARD"));
    with_video(add_text(c, "--progress-bar", into.progress_bar,
                        "The progress bar under the title: on or off (with --make-video)")
                   ->type_name("PROGRESS_BAR"));
    with_video(add_path(c, "--picture", into.picture,
                        "A JPEG or PNG picture behind the falling notes, by its whole path (with --make-video)", false)
                   ->type_name("FILE"));
    // As in the video command, any int64 is taken and the help leaves clamping to later.
    with_video(add_whole<std::int64_t>(
                   c, "--picture-position", into.picture_position,
                   "Which part of the picture the video shows, 0 to 1000 along the cropped direction (0 the left or "
                   "top edge, 500 the middle, as when left out; out of range: clamped) (with --make-video)",
                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
                   ->type_name("0..1000"));
    with_video(add_text(c, "--note-color", into.note_color,
                        "The falling notes' and lit keys' colour with a picture: #RRGGBB, or colors (the theme's, as "
                        "when left out) (with --make-video)")
                   ->type_name("#RRGGBB"));
    // Not wrapped in with_video either, so the reply port is accepted on its own.
    add_whole<std::uint16_t>(c, "--reply-port", into.reply_port,
                             "Send the video's news (/tq/video), or the picture's colour (/tq/picture_color), to this "
                             "UDP port on 127.0.0.1 (with --make-video or --picture-color)",
                             0, 65535)
        ->type_name("REPLY_PORT");
}

}  // namespace

// [section] the window's command

void WindowCli::augment_args(CLI::App& command, WindowCli& into) {
    // The live options are added first. The version flag, the emptied footer and the description
    // are set after them, so they replace what the sound options set on the way.
    augment_live_args(command, into.args);
    command.set_version_flag("-V,--version", std::string(version_line(product::get().name)), "Print version");
    // Replaces the description the sound options gave on the way.
    command.footer("");
    command.description("The player in a window of its own");
}

// Gives the parsed live arguments, or as the error the full text to show. That text is the help or
// the version line when those were asked for, so the unexpected branch does not always mean a
// failure.
std::expected<live::LiveArgs, std::string> WindowCli::parse(const std::vector<std::string>& words) {
    const std::string program(product::get().name);
    WindowCli into;
    // The usage name is always the edition's name here, whatever path the program was started
    // from.
    CLI::App command("", program);
    command.set_help_flag("-h,--help", "Print help");
    augment_args(command, into);
    base::flags_once(command);  // every option is given at most once
    // The preset as typed, before it becomes a preset id.
    std::string typed_preset;
    // The validator only records the value it is handed and returns an empty string, so it neither
    // changes nor refuses it.
    command.get_option("--preset")->transform(CLI::Validator(
        [&typed_preset](std::string& value) {
            typed_preset = value;
            return std::string();
        },
        ""));
    // Unlike cli::parse, `words` may be empty here. The vector is reversed for CLI11 and the
    // program path, now last, is removed only when present.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    if (!reversed.empty()) reversed.pop_back();
    try {
        command.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(command.help());
    } catch (const CLI::CallForAllHelp&) {
        return std::unexpected(command.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion& e) {
        return std::unexpected(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError& e) {
        return std::unexpected("error: " + base::sentence_of(e, command, program) + "\n\n" +
                               base::usage_line(command, program) + "\n\nFor more information, try '--help'.\n");
    }
    // A video made at start gets the preset the command line names, while the
    // window starts on the edition's own sound.
    if (into.args.video.make_video && command.count("--preset") > 0) {
        into.args.video.preset = typed_preset;
        into.args.sound.preset = "default";
    }
    return std::move(into.args);
}

}  // namespace tarnvik

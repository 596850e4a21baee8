// The window program's command line, declared once for the command-line
// parser: the window's own options, the make-video options and the command
// around them. This is the window's only file that includes the parser (it
// compiles slowly); the shared sound options declare themselves in
// sound_options_parser.hpp and are taken in here.
//
// Sections: [section] value checks · [section] the window's options · [section] make-video options ·
//           [section] the command
#include "tarnvik/live/args.hpp"

#include <limits>

#include "tarnvik/base/command_line.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options_parser.hpp"
#include "tarnvik/version.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik {
namespace {

using base::add_number;
using base::add_whole;

// [section] value checks

// A text option: refused when it is not UTF-8 (port names and words are texts;
// paths need not be).
CLI::Option* add_text(CLI::App* command, const std::string& name, std::optional<std::string>& into,
                      const std::string& help) {
    // The callback holds `into` by reference, so the optional must outlive the parse; it is set
    // only when the option is given and stays empty otherwise.
    CLI::Option* option =
        command->add_option_function<std::string>(name, [&into](const std::string& text) { into = text; }, help);
    // The refusal sentence is built once and copied into the check, so the error names the option
    // that was refused.
    const std::string sentence = name + " takes UTF-8 text";
    // A CLI11 check accepts a value by returning an empty string and refuses it by returning the
    // message. CLI11 runs it on the value before the function above, so a refused text never
    // reaches `into`.
    option->check(CLI::Validator(
        [sentence](std::string& text) { return base::valid_utf8(text) ? std::string() : sentence; }, ""));
    return option;
}

// A path option; `may_be_empty` false refuses "".
CLI::Option* add_path(CLI::App* command, const std::string& name, std::optional<std::filesystem::path>& into,
                      const std::string& help, bool may_be_empty) {
    // Unlike `add_text`, there is no UTF-8 check: the text becomes a path as it stands.
    CLI::Option* option = command->add_option_function<std::string>(
        name, [&into](const std::string& text) { into = std::filesystem::path(text); }, help);
    // When "" is allowed, it becomes an empty path held in the optional, which is not the same as
    // the option being left out.
    if (!may_be_empty) {
        const std::string sentence = name + " takes a path, not an empty text";
        option->check(CLI::Validator(
            [sentence](std::string& text) { return text.empty() ? sentence : std::string(); }, ""));
    }
    return option;
}

}  // namespace

// [section] the window's options

void live::LiveArgs::augment_args(CLI::App& command, LiveArgs& into) {
    // This is set before the options are declared, so the edition's port stands when `--osc-in` is
    // left out; `--osc-in 0` still turns listening off.
    into.osc_in = product::get().osc_port;
    CLI::App* c = &command;
    // A name without dashes makes a positional argument in CLI11. `may_be_empty` is true here, so
    // an empty FILE is taken.
    add_path(c, "FILE", into.file, "MIDI file to start playing", true)->type_name("FILE");
    add_text(c, "--midi-in", into.midi_in,
             "MIDI input port to listen to at start (substring of its name); `m` changes it")
        ->type_name("MIDI_IN");
    // The value is refused outside 0 to 2 seconds. `default_str` only changes what help shows; the
    // value itself starts from the struct's `DEFAULT_DELAY`.
    add_number(c, "--delay", into.delay,
               "Seconds between a note arriving and being heard (render-ahead buffer); 20 ms, the shortest the player "
               "takes through the system's mixer (no gaps there on busy songs)",
               0.0, 2.0, "seconds")
        ->type_name("DELAY")
        ->default_str(tarnvik_core::numbers::text(DEFAULT_DELAY));
    // The bounds 0..65535 are the whole `uint16_t` range, so only text that is not a whole number,
    // or is out of that range, is refused.
    add_whole<std::uint16_t>(c, "--osc-in", into.osc_in,
                             "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md); 0 = off",
                             0, 65535)
        ->type_name("OSC_IN")
        ->default_str(std::to_string(product::get().osc_port));
    // A flag turns its bool true when it is present and leaves it false otherwise.
    c->add_flag("--silent", into.silent, "Render but send the audio nowhere (testing)");
    c->add_flag("--exclusive", into.exclusive,
                "Take the sound card for this program alone (the system's exclusive mode): what is played is heard "
                "sooner and the delay goes down to 15 ms, but no other program sounds on that device while the "
                "player runs");
    add_text(c, "--midi-out", into.midi_out,
             "MIDI output port (its name, or part of it) chosen first in the MIDI out list, where a file's notes go "
             "instead of to the engine, for another instrument to play (else the one chosen last time)")
        ->type_name("MIDI_OUT");
    // The sound options go onto this same command rather than a subcommand, so they are typed
    // alongside the window's own. `WindowCli::augment_args` later replaces the description and
    // footer they set.
    SoundArgs::augment_args(command, into.sound);
    // `may_be_empty` is true, so `--settings ""` gives an empty path rather than an error.
    add_path(c, "--settings", into.settings,
             fmt::format("Keep the choices made between runs (MIDI in and out, the output, the delay, the volume, the "
                         "preset) in this file instead of the usual one (`~/.config/{}/{}/settings.json`, under "
                         "`$XDG_CONFIG_HOME` when it is set): a test copy started beside the installed one then leaves "
                         "the installed one's choices as they were (a test build once put a tester's preset back to "
                         "the default). None in a host",
                         MAKER_FOLDER, product::get().name),
             true)
        ->type_name("FILE");
    // The make-video options join the same command last. Their `needs` links refer to
    // `--make-video`, which is declared inside that call.
    video::hand::MakeVideoArgs::augment_args(command, into.video);
}

// [section] make-video options

void video::hand::MakeVideoArgs::augment_args(CLI::App& command, MakeVideoArgs& into) {
    CLI::App* c = &command;
    // `--make-video` refuses an empty path. Its option pointer is kept so the other options below
    // can require it.
    CLI::Option* make =
        add_path(c, "--make-video", into.make_video,
                 "Make a song video of this MIDI file (Scribbane's Make video\u2026)", false)
            ->type_name("FILE");
    // Taken only together with --make-video.
    const auto with_video = [make](CLI::Option* option) { option->needs(make); };
    // Through `needs`, CLI11 refuses `--title` given without `--make-video` and reports a parse
    // error.
    with_video(add_text(c, "--title", into.title, "The video's title (with --make-video)")->type_name("TITLE"));
    with_video(add_text(c, "--second-line", into.second_line, "The line under the title (with --make-video)")
                   ->type_name("SECOND_LINE"));
    with_video(add_text(c, "--colors", into.colors, "The colors: Quillo, Warm or Light (with --make-video)")
                   ->type_name("COLORS"));
    // `--shape` is not tied to `--make-video`, so it is taken on its own as well.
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
    // The bounds are the whole `int64_t` range, so this declaration refuses no whole number; the
    // 0..1000 range in the help text is not enforced here.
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
    // Like `--shape`, `--reply-port` is not tied to `--make-video` and is taken alone.
    add_whole<std::uint16_t>(c, "--reply-port", into.reply_port,
                             "Send the video's news (/tq/video), or the picture's colour (/tq/picture_color), to this "
                             "UDP port on 127.0.0.1 (with --make-video or --picture-color)",
                             0, 65535)
        ->type_name("REPLY_PORT");
}

// [section] the command

void WindowCli::augment_args(CLI::App& command, WindowCli& into) {
    // The live options, and through them the sound and video options, are declared before the
    // version flag and the text that overrides theirs.
    live::LiveArgs::augment_args(command, into.args);
    // With a string given, CLI11 prints nothing itself: it throws `CallForVersion` carrying that
    // line, which `parse` catches.
    command.set_version_flag("-V,--version", std::string(version_line(product::get().name)), "Print version");
    // Replaces the description the sound options gave on the way.
    command.footer("");
    command.description("The player in a window of its own");
}

// Help, version and errors all come back as the unexpected string, ready to print. Only a
// successful parse gives `LiveArgs`.
std::expected<live::LiveArgs, std::string> WindowCli::parse(const std::vector<std::string>& words) {
    const std::string program(product::get().name);
    WindowCli into;
    // The description starts empty and the name is the product's, which usage and error lines
    // show.
    CLI::App command("", program);
    command.set_help_flag("-h,--help", "Print help");
    augment_args(command, into);
    // Called after every option is declared, so it reaches all of them, the sound and video
    // options included.
    base::flags_once(command);  // every option is given at most once
    // The preset as typed, before it becomes a preset id.
    std::string typed_preset;
    // `get_option` throws in CLI11 when no option has that name, so this relies on the sound
    // options declaring `--preset`. The lambda copies the value it sees and returns an empty
    // string, so it neither changes nor refuses it.
    command.get_option("--preset")->transform(CLI::Validator(
        [&typed_preset](std::string& value) {
            typed_preset = value;
            return std::string();
        },
        ""));
    // CLI11's `parse` on a vector takes the words last-first. For example, {"tarnvik", "--silent",
    // "a.mid"} becomes {"a.mid", "--silent", "tarnvik"}, and `pop_back` then drops the program
    // name, which is now last.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    if (!reversed.empty()) reversed.pop_back();
    try {
        // CLI11 reports help, version and every bad word by throwing; the handlers below turn each
        // into the returned text.
        command.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(command.help());
    } catch (const CLI::CallForAllHelp&) {
        return std::unexpected(command.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion& e) {
        // The exception's text is the version line given to `set_version_flag`.
        return std::unexpected(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError& e) {
        // The message reads "error: " followed by the sentence, then a blank line, the usage line,
        // and a pointer to `--help`.
        return std::unexpected("error: " + base::sentence_of(e, command, program) + "\n\n" +
                               base::usage_line(command, program) + "\n\nFor more information, try '--help'.\n");
    }
    // A video made at start gets the preset the command line names, while the
    // window starts on the edition's own sound.
    if (into.args.video.make_video && command.count("--preset") > 0) {
        // Only a `--preset` typed on this command line counts. Its raw text goes to the video, and
        // the window's sound is set back to "default".
        into.args.video.preset = typed_preset;
        into.args.sound.preset = "default";
    }
    // `into` is local, so its args are moved out rather than copied.
    return std::move(into.args);
}

}  // namespace tarnvik

// The video side: requests checked and answered, the make-video box's
// answers, the job started with copies of the heard sound, and the tick that
// follows it without waiting.
#include "tarnvik/live/video_side.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/base/maker.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/file_side.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/platform/shell.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sentence.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/choices.hpp"
#include "tarnvik/video/replies.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::live {

namespace {

namespace fs = std::filesystem;
namespace hand = video::hand;
using namespace std::chrono_literals;

// The companion's name in what the user and the videos read.
constexpr std::string_view VIDEO_COMPANION = "Scribbane";
// The job makes its sound at this rate.
constexpr double VIDEO_RATE_HZ = 48000.0;
// "progress" answers go out at most this often.
constexpr auto VIDEO_REPLY_EVERY = 1s;
// The largest crop position along a picture.
constexpr std::int64_t VIDEO_MOST_POSITION = 1000;

// `text` without ASCII white space at either end.
std::string video_trimmed(std::string_view text) {
    // The cast to unsigned char keeps std::isspace defined for bytes above 127.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The "Made with" line: the organ edition's name, else the synthesizer's; the
// companion's first when the song came from it.
std::string video_caption(bool from_companion) {
    // Which of the two names the caption uses follows only from this comparison of the product's
    // name.
    const bool organ = product::get().name == "Bellowyn";
    return fmt::format("Made with {}{}", from_companion ? "Scribbane + " : "", organ ? "Bellowyn" : "Quorzel");
}

// What the video looks like, from the box's title and choices.
video::draw::Look video_look(const hand::VideoBox& box) {
    const hand::Choices& choices = box.choices;
    video::draw::Look look;
    look.title = video_trimmed(box.title);
    look.second = video_trimmed(choices.second);
    look.caption = video_caption(box.request.scribbane.has_value());
    look.theme = choices.theme;
    look.landscape = choices.landscape;
    look.tag = choices.tag;
    look.card = choices.card;
    look.bar = choices.bar;
    if (choices.picture) {
        look.picture = choices.picture;
        // Position 0 is used in portrait and 1 in landscape, clamped to 0..1000 and scaled to
        // 0..1: 250 gives 0.25, -5 gives 0 and 1500 gives 1.0.
        const std::int64_t position = choices.position[choices.landscape ? 1 : 0];
        look.position = static_cast<double>(std::clamp<std::int64_t>(position, 0, VIDEO_MOST_POSITION)) /
                        static_cast<double>(VIDEO_MOST_POSITION);
        // The note colour is set only together with a picture, and only when the note's way is not
        // Theme.
        if (choices.note && choices.note->way != hand::Way::Theme) look.note_colour = choices.note->colour;
    }
    return look;
}

// The song's seconds, when its file reads as a song.
std::optional<double> video_song_length(const fs::path& midi) {
    // A file that cannot be read or does not parse as a song gives no length, and the box then has
    // none to show.
    auto bytes = tarnvik_core::audio::read_whole(midi, tarnvik_core::audio::MOST_MIDI_BYTES);
    if (!bytes) return std::nullopt;
    auto song = video::song::Song::read(*bytes);
    if (!song) return std::nullopt;
    return song->length;
}

}  // namespace

std::string saved_report(const video::make::Made& made) {
    // Rounded and kept non-negative: 125.6 s gives 126 and shows as "2:06".
    const auto seconds = static_cast<std::uint64_t>(std::max(0.0, std::round(made.seconds)));
    return fmt::format("Saved the video {} ({}:{:02}, made in {:.0f} s).{}", base::lossy(made.path.string()),
                       seconds / 60, seconds % 60, made.took,
                       made.software ? " The graphics hardware's encoder failed, so the system's own encoder made it."
                                     : "");
}

// The Own folder sits beside the recordings folder. Otherwise, in order: Documents, the local
// app-data folder under the maker's folder, then the temporary folder, or "/tmp" when even that
// cannot be found.
fs::path videos_folder(hand::Folder folder, const fs::path& recordings) {
    if (folder == hand::Folder::Own) return recordings.parent_path() / "videos";
    if (auto documents = desktop::known_folder(desktop::Known::Documents))
        return *documents / VIDEO_COMPANION / "videos";
    const fs::path beside = fs::path(MAKER_FOLDER) / VIDEO_COMPANION / "videos";
    if (auto local = desktop::known_folder(desktop::Known::LocalAppData)) return *local / beside;
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    return (error ? fs::path("/tmp") : temporary) / beside;
}

// A layered preset gives its layers as they are, each with its parameters adjusted, and the first
// adjustment that fails is returned. Any other sound becomes one layer carrying the room. The room
// goes to the first layer flagged for it, else to the first layer.
std::expected<Heard, std::string> preset_heard(const SoundArgs& sound) {
    auto chosen = sound.chosen();
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    Heard heard;
    if (*chosen && (*chosen)->layered && !(*chosen)->layers.empty()) {
        std::vector<LayerPreset>& layers = (*chosen)->layers;
        std::uint8_t mask = 0;
        for (LayerPreset& layer : layers) {
            if (auto adjusted = sound.adjust(layer.params); !adjusted) return std::unexpected(std::move(adjusted.error()));
            layer.slot = std::min(layer.slot, SLOT_COUNT - 1);
            // The mask has one bit per slot used. Slots 0 and 2 give a mask of 0b101, which has
            // two bits and is kept; two layers both in slot 1 give 0b10, one bit, so room_mask is
            // 0.
            mask = static_cast<std::uint8_t>(mask | (1u << layer.slot));
        }
        const auto room = std::ranges::find_if(layers, [](const LayerPreset& layer) { return layer.room; });
        heard.room_slot = room != layers.end() ? room->slot : layers.front().slot;
        heard.room_mask = std::popcount(mask) >= 2 ? mask : 0;
        heard.layers = std::move(layers);
        return heard;
    }
    auto params = sound.params();
    if (!params) return std::unexpected(std::move(params.error()));
    heard.layers.push_back(LayerPreset{.params = std::move(*params), .room = true});
    return heard;
}

VideoSide::VideoSide(Context ctx, const SlotBank& bank, const MidiSide& midi, const FileSide& file)
    : ctx_(ctx), bank_(bank), midi_(midi), file_(file) {}

// [section] requests

void VideoSide::make_video() {
    // While a video runs, Make video only reopens a box that was put aside, or says the
    // companion's job is running; it never starts a second one.
    if (running_) {
        if (aside_) {
            ctx_.box.open<dialog::Video>(std::move(*aside_));
            aside_.reset();
        } else if (running_->running.reply_to()) {
            ctx_.report.set("A video is being made for Scribbane; Scribbane shows how far it is.");
        }
        return;
    }
    const FilePlay* loaded = file_.loaded();
    if (loaded == nullptr) {
        ctx_.report.set("Open a MIDI file first. Make video then makes a video of it with the sound as it is.");
        return;
    }
    std::error_code error;
    // If the path cannot be made absolute, it is used as given.
    fs::path midi = fs::absolute(loaded->path, error);
    if (error) midi = loaded->path;
    hand::Request request;
    request.title = video::song::title_of(midi);
    request.midi = std::move(midi);
    open_video(std::move(request));
}

void VideoSide::refuse(const std::optional<platform::udp::Address>& to, const std::string& sentence) {
    hand::reply(to, "failed", 0, sentence);
    ctx_.report.set(sentence);
}

void VideoSide::open_video(hand::Request request, std::optional<SoundArgs> sound) {
    const bool users = std::holds_alternative<hand::FromTheBox>(request.choices);
    // 1. One video at a time; the user's box only once.
    if (running_ || (users && open_box() != nullptr)) {
        hand::reply(request.reply, "busy", 0, "");
        if (!request.reply) ctx_.report.set("A video is already being made. Make video shows how far it is.");
        return;
    }
    // 2. The MIDI file; 3. the words.
    if (auto refused = video::make::midi_refused(request.midi, product::get().name)) return refuse(request.reply, *refused);
    if (const auto* refused = std::get_if<hand::Refused>(&request.choices)) return refuse(request.reply, refused->message);
    if (!request.folder) return refuse(request.reply, request.folder.error());

    // 4.-7. The box: the song's length, the choices, a picture that may no longer be used.
    hand::VideoBox box;
    box.length = video_song_length(request.midi);
    if (auto* given = std::get_if<hand::Choices>(&request.choices)) {
        box.choices = std::move(*given);
    } else {
        box.choices = hand::Choices::for_box(hand::choices_file());
    }
    // A picture that may no longer be used is dropped, and the reason is kept for the box to show.
    if (box.choices.picture) {
        if (auto allowed = video::backdrop::allowed(*box.choices.picture); !allowed) {
            box.choices.picture.reset();
            box.picture_problem = std::move(allowed.error());
        }
    }
    box.title = request.title;
    // Absolute, so that the box can name it; the job writes where it is named.
    std::error_code error;
    box.folder = fs::absolute(videos_folder(*request.folder, ctx_.core.recordings), error);
    if (error) box.folder = videos_folder(*request.folder, ctx_.core.recordings);
    box.home = desktop::home_folder();
    box.request = std::move(request);
    box.stage = hand::stage::Editing{};

    // 8. The user chooses in the box; any other request is made at once.
    if (users) {
        ctx_.box.open<dialog::Video>(std::move(box));
        return;
    }
    if (start_with(box, sound)) ctx_.report.set("Making a video for Scribbane.");
}

bool VideoSide::start_video(hand::VideoBox& box) { return start_with(box, std::nullopt); }

// With sound arguments, the named preset is heard; without them, the bank's unmuted layers are
// heard, and having none is refused.
std::expected<Heard, std::string> VideoSide::layers_for(const std::optional<SoundArgs>& sound) const {
    if (sound) return preset_heard(*sound);
    Heard heard = bank_.heard_layers();
    if (heard.layers.empty()) return std::unexpected("Nothing is heard: every layer is muted, so there's no sound for a video.");
    return heard;
}

bool VideoSide::start_with(hand::VideoBox& box, const std::optional<SoundArgs>& sound) {
    const std::optional<platform::udp::Address>& reply_to = box.request.reply;
    // 1. The sound, copied: the job's factory builds it on its own thread.
    auto heard = layers_for(sound);
    if (!heard) {
        refuse(reply_to, heard.error());
        return false;
    }
    video::make::Job job;
    job.midi = box.request.midi;
    job.folder = box.folder;
    // The lambda holds copies of the layers, the engine spec and the builder, so the job's thread
    // builds its engine at its own rate without touching the bank.
    job.engine = [heard = std::move(*heard), spec = bank_.engine_spec(),
                  build = ctx_.seams.build_engine](double rate_hz) -> video::make::BuiltEngine {
        auto mix = heard_mix(heard, spec, build, rate_hz);
        if (!mix) return std::unexpected(std::move(mix.error()));
        return std::unique_ptr<tarnvik_core::stream::Engine>(std::move(*mix));
    };
    job.look = video_look(box);
    // The curve as a part render takes it: only while an input is connected.
    if (!midi_.touch_input().empty()) job.touch = midi_.touch();
    job.hardware = true;

    const Instant now = ctx_.now();
    // last_reply starts at now, so the first "progress" answer goes out a second after the start.
    running_.emplace(RunningVideo{
        .running = hand::Running::start(std::move(job), reply_to),
        .started = now,
        .last_reply = now,
        .from_box = std::holds_alternative<hand::FromTheBox>(box.request.choices),
    });
    return true;
}

void VideoSide::video_box(std::uint8_t answer) {
    // In Host output mode the box's answers are ignored.
    if (ctx_.output.mode == player::OutputMode::Host) return;
    hand::VideoBox* box = editable_box();
    if (box == nullptr) return;
    auto close = [&] { ctx_.box.close(); };
    auto said_failure = [&](const std::string& failure, const fs::path& path) {
        ctx_.report.set(fmt::format("{}. The video is {}.", without_full_stops(failure), base::lossy(path.string())));
    };
    if (std::holds_alternative<hand::stage::Editing>(box->stage)) {
        if (answer == video_answer::MAKE) {
            box->choices.keep();
            // A start that fails has already put its reason on the status line, so the box just
            // closes.
            if (start_video(*box)) {
                box->stage = hand::stage::Making{};
                ctx_.report.set("Making the video.");
            } else {
                close();
            }
        } else if (answer == video_answer::CANCEL) {
            // Cancel keeps the choices for next time; Close in the same stage does not.
            box->choices.keep();
            close();
        } else if (answer == video_answer::CLOSE) {
            close();
        }
        return;
    }
    if (std::holds_alternative<hand::stage::Making>(box->stage)) {
        if (answer == video_answer::STOP && running_) {
            running_->running.cancel();
        } else if (answer == video_answer::CLOSE) {
            // Closing while making puts the box aside; make_video reopens it, and take_result
            // drops it at the end.
            aside_ = std::move(*box);
            close();
        }
        return;
    }
    if (answer == video_answer::CLOSE) return close();
    if (const auto* saved = std::get_if<hand::stage::Saved>(&box->stage)) {
        const fs::path path = saved->path;
        if (answer == video_answer::OPEN) {
            if (auto opened = desktop::open(path.string()); !opened) said_failure(opened.error(), path);
        } else if (answer == video_answer::SHOW) {
            if (auto shown = desktop::show_in_folder(path); !shown) said_failure(shown.error(), path);
        }
    }
}

void VideoSide::show_saved_video() {
    // Acts only when saved_ yields a path for the current status line.
    const std::optional<fs::path> path = saved_.shown(ctx_.report.line());
    if (!path) return;
    if (auto shown = desktop::show_in_folder(*path); !shown) {
        ctx_.report.set(
            fmt::format("{}. The video is {}.", without_full_stops(shown.error()), base::lossy(path->string())));
    }
}

void VideoSide::ask_video(hand::MakeVideoArgs args, std::optional<SoundArgs> sound) {
    waiting_ = Waiting{std::move(args), std::move(sound)};
}

// [section] the tick's stages

void VideoSide::open_waiting_request() {
    if (!waiting_) return;
    // The waiting request is taken out before it is opened; arguments that form no request are
    // dropped.
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    if (std::optional<hand::Request> request = waiting.args.request())
        open_video(std::move(*request), std::move(waiting.sound));
}

void VideoSide::answer_video_request(const osc::VideoAsk& ask) {
    // A cancel stops whatever video runs, whoever asked for it; its end then answers "cancelled".
    if (ask.cancel) {
        // Whichever request started it; its end answers "cancelled".
        if (running_) running_->running.cancel();
        return;
    }
    open_video(hand::request_sent(ask.args, ask.from));
}

void VideoSide::follow_video_job() {
    if (!running_) return;
    RunningVideo& job = *running_;
    const video::make::Watch& watch = job.running.progress();
    // Permille is capped at 1000 and shown as a percent: 999 shows as 99%.
    const std::uint32_t done = std::min(watch.permille.load(std::memory_order_relaxed), 1000u);
    const Instant now = ctx_.now();
    const std::string left =
        hand::time_left(done, watch.seconds_left.load(std::memory_order_relaxed), now - job.started);
    const std::optional<platform::udp::Address>& reply_to = job.running.reply_to();
    job.percent = done / 10;

    // 1.-2. How far it is, where the requester looks.
    if (reply_to) {
        // A companion's job reports on the status line; a user's job updates the box only while it
        // is open and in Making.
        ctx_.report.set(
            fmt::format("Making a video for Scribbane: {}%{}.", done / 10, left.empty() ? "" : ", " + left));
    } else if (hand::VideoBox* box = editable_box()) {
        if (auto* making = std::get_if<hand::stage::Making>(&box->stage)) *making = hand::stage::Making{left, done / 10};
    }
    // 3. The requester hears it once a second.
    if (now - job.last_reply >= VIDEO_REPLY_EVERY) {
        job.last_reply = now;
        hand::reply(reply_to, "progress", done / 10, left);
    }
    // 4. The result, without waiting.
    if (auto end = job.running.poll()) take_result(std::move(*end));
}

void VideoSide::take_result(std::expected<video::make::Made, std::string> end) {
    // The reply address and the box flag are copied first, because resetting running_ destroys
    // them.
    const std::optional<platform::udp::Address> reply_to = running_->running.reply_to();
    const bool from_box = running_->from_box;
    running_.reset();  // its thread has ended: the job handed its result over
    // 5. The answer.
    if (!end) {
        if (end.error() == video::make::CANCELLED) hand::reply(reply_to, "cancelled", 0, "");
        else hand::reply(reply_to, "failed", 0, end.error());
    } else {
        hand::reply(reply_to, "done", 100, base::lossy(end->path.string()));
    }
    // 6. The report, or the error, on the status line.
    std::string said = end ? saved_report(*end) : end.error();
    // Only a saved video is remembered for show_saved_video; a failure only goes on the status
    // line.
    if (end) saved_ = hand::Saved{end->path, said};
    ctx_.report.set(said);
    // 7. The user's box: put aside, it goes; open, it shows the end.
    if (!from_box) return;
    aside_.reset();
    hand::VideoBox* box = editable_box();
    // A box that is closed, or has left the Making stage, is not changed.
    if (box == nullptr || !std::holds_alternative<hand::stage::Making>(box->stage)) return;
    if (end) box->stage = hand::stage::Saved{end->path, std::move(said)};
    else box->stage = hand::stage::Failed{std::move(end.error())};
}

// [section] queries

hand::VideoBox* VideoSide::editable_box() {
    auto* open = ctx_.box.open_as<dialog::Video>();
    return open != nullptr ? &open->box : nullptr;
}

void VideoSide::edit_video(hand::BoxEdit edit) {
    hand::VideoBox* box = editable_box();
    // Edits count only while the box is still being edited.
    if (box == nullptr || !std::holds_alternative<hand::stage::Editing>(box->stage)) return;
    box->take(std::move(edit));
}

void VideoSide::path_copied(std::optional<std::string> failure) {
    hand::VideoBox* box = editable_box();
    // Copying the path is reported only on a box showing a saved video.
    if (box == nullptr || !std::holds_alternative<hand::stage::Saved>(box->stage)) return;
    box->copied = hand::PathCopy{ctx_.now(), std::move(failure)};
}

const hand::VideoBox* VideoSide::open_box() const {
    const auto* open = std::as_const(ctx_.box).open_as<dialog::Video>();
    return open != nullptr ? &open->box : nullptr;
}

void VideoSide::add_view(LiveView& view) const {
    VideoView& shown = view.video;
    if (running_) {
        shown.making_percent = running_->percent;
        shown.for_companion = !running_->from_box;
    }
    shown.box_aside = aside_.has_value();
    shown.saved_shown = saved_.shown(ctx_.report.line()).has_value();
    // ORed in, so a busy flag set by another side stays set.
    view.pacing.busy = view.pacing.busy || making();
}

}  // namespace tarnvik::live

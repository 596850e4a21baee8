#pragma once
// The video side of the live state: song videos made from the loaded file
// with the sound heard now. Requests come from the Make video action (which
// opens the make-video box), from the companion program ("/tq/make_video",
// "/tq/cancel_video") and from the window program's make-video options, held
// until the tick's first chance. One video job runs at a time; the tick
// follows it without waiting and answers its requester with "/tq/video".
//
//   request ─► open_video: busy? the MIDI file, the words ─► the box (the user's)
//                                                        └► start_video (any other)
//   the window's edits (EditVideo ─► edit_video, only while editing)
//   the box's answers 0..5 (VideoAnswer ─► video_box) ─► Make ─► start_video ─► Running (the job "video")
//   tick 15: progress ─► status line / the box / "progress" once a second
//            result ─► "done", "failed" or "cancelled"; the report; the box Saved or Failed
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/osc/requests.hpp"
#include "tarnvik/sound_options.hpp"
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/make.hpp"
#include "tarnvik/video/request.hpp"
#include "tarnvik/video/running.hpp"
#include "tarnvik/video/video_box.hpp"

namespace tarnvik::live {

class FileSide;
class MidiSide;
class SlotBank;

// The box's answers (`VideoSide::video_box`), as the box and the keys send them.
namespace video_answer {
inline constexpr std::uint8_t MAKE = 0;    // Make; Enter or OK while editing
inline constexpr std::uint8_t CANCEL = 1;  // Esc or close while editing: the choices are kept
inline constexpr std::uint8_t STOP = 2;    // "Cancel video" while making
inline constexpr std::uint8_t CLOSE = 3;   // Close; Esc or close in any other stage
inline constexpr std::uint8_t OPEN = 4;    // the saved video opened
inline constexpr std::uint8_t SHOW = 5;    // the saved video shown in the file manager
}  // namespace video_answer

// "Saved the video {} ({}:{:02}, made in {:.0} s).{}": the report of a made video.
std::string saved_report(const video::make::Made& made);

// Where a video goes: the companion's videos folder (Documents/Scribbane/videos,
// else the local application-data folder's Mirelund/Scribbane/videos, else the
// temporary folder's), or the program's own beside the recordings folder.
std::filesystem::path videos_folder(video::hand::Folder folder, const std::filesystem::path& recordings);

// The layers a preset named on the command line sounds with, read as the
// live state reads its starting sound: a layered preset's layers (each
// adjusted by the sound options) in their slots and the flagged layer's room,
// else the options' parameters in slot A; or the refusal's sentence.
std::expected<Heard, std::string> preset_heard(const SoundArgs& sound);

class VideoSide {
public:
    // `bank` gives the heard layers and the engine recipe, `midi` the touch
    // curve, `file` the loaded file; each is read when a video starts.
    VideoSide(Context ctx, const SlotBank& bank, const MidiSide& midi, const FileSide& file);

    // [section] requests

    // The Make video action: the box again for the user's video made with its
    // box put aside, or the box for the loaded file, or why not.
    void make_video();
    // Checks a request and answers it, opens the box for it or starts it.
    // `sound`: the command line's preset to make the video with, in place of the heard layers.
    void open_video(video::hand::Request request, std::optional<SoundArgs> sound = std::nullopt);
    // Starts the job for `box`; false (answered, and said) when it did not start.
    bool start_video(video::hand::VideoBox& box);
    // Carries out the open box's answer (`video_answer`); an answer that does
    // not fit the box's stage leaves it as it is.
    void video_box(std::uint8_t answer);
    // ShowSavedVideo: the last saved video in the file manager, while the
    // status line still announces it.
    void show_saved_video();
    // The command line's make-video options, held until the tick hands them
    // over; `sound` is the sound options with the typed --preset, when one was typed.
    void ask_video(video::hand::MakeVideoArgs args, std::optional<SoundArgs> sound);

    // EditVideo: the window's edit of the open make-video box's title,
    // choices and picture sentence, taken while the box is edited; nothing in
    // any other stage, or while another box or none is open.
    void edit_video(video::hand::BoxEdit edit);
    // PathCopied: the saved video's path went to the clipboard now (`failure`:
    // why not), while the open box shows the saved video.
    void path_copied(std::optional<std::string> failure);

    // [section] the tick's stages

    // 13. The command line's request, once no render of the loaded file runs.
    void open_waiting_request();
    // 14. One request of the companion: a video, or the running video's cancel.
    void answer_video_request(const osc::VideoAsk& ask);
    // 15. Progress and result of the running video job.
    void follow_video_job();
    // The live state closes: a video still being made is cancelled and waited for.
    void close() { running_.reset(); }

    // [section] queries

    // The open make-video box, for the live state's own readers (the view
    // copies it for the window); null while another box or none is open.
    const video::hand::VideoBox* open_box() const;
    // A video job runs.
    bool making() const { return running_.has_value(); }
    // A request from the command line waits for the tick.
    bool waiting() const { return waiting_.has_value(); }
    // The last saved video (none before the first).
    const video::hand::Saved& saved() const { return saved_; }
    // Its part of the window's view: the running video and the last saved one,
    // and a running video for the pacing.
    void add_view(LiveView& view) const;

private:
    // The command line's options and the sound its --preset asked for.
    struct Waiting {
        video::hand::MakeVideoArgs args;
        std::optional<SoundArgs> sound;
    };
    // The running job and what the tick needs to follow it.
    struct RunningVideo {
        video::hand::Running running;
        Instant started{};      // on the live state's clock, for the time left
        Instant last_reply{};   // the last "progress" answer (or the start)
        bool from_box = false;  // the user's own video, made from the box
        std::uint32_t percent = 0;  // as the tick last read it: the box and the view show one figure
    };

    // The open make-video box, which this side changes (`open_box` for the others).
    video::hand::VideoBox* editable_box();
    bool start_with(video::hand::VideoBox& box, const std::optional<SoundArgs>& sound);
    // The heard layers, or those of the command line's preset; or the refusal's sentence.
    std::expected<Heard, std::string> layers_for(const std::optional<SoundArgs>& sound) const;
    // A refusal: "failed" to the requester, and the sentence on the status line.
    void refuse(const std::optional<platform::udp::Address>& to, const std::string& sentence);
    void take_result(std::expected<video::make::Made, std::string> end);

    Context ctx_;
    const SlotBank& bank_;
    const MidiSide& midi_;
    const FileSide& file_;

    std::optional<Waiting> waiting_;
    std::optional<video::hand::VideoBox> aside_;  // the user's box, closed while its video is made
    video::hand::Saved saved_;
    std::optional<RunningVideo> running_;  // last: a job still running is cancelled and waited for first
};

}  // namespace tarnvik::live

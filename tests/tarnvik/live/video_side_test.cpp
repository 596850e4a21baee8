// The video side of the live state: requests of the companion, of the
// command line and of the make-video box, each made into real videos of short
// songs with fake engines (or refused, or stopped), with the answers a peer
// hears and what the box and the status line show.
#include "tarnvik/live/video_side.hpp"

#include <lo/lo.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_opener.hpp"
#include "support/video_probe.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/liblo_peer.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/choices.hpp"
#include "tarnvik/video/picture_files.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik/video/work_files.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
namespace hand = video::hand;
using namespace std::chrono_literals;
using osc::Arg;
using testing::FakeBuilds;
using testing::LiveHarness;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// One "/tq/video" answer as the peer heard it, and when on the live state's clock.
struct VideoReply {
    std::string kind;
    std::int32_t number = -1;
    std::string text;
    Instant at{};
};

// The longest a real video of a short song may take on a loaded machine.
constexpr auto MOST_FOR_A_VIDEO = 240s;

class VideoSideTest : public LiveHarness {
protected:
    fs::path home;
    std::uint16_t port = 0;  // the live state's OSC port; 0: none
    std::vector<VideoReply> heard;

    void SetUp() override {
        LiveHarness::SetUp();
        home = scratch / "home";
        fs::create_directories(home);
        fakes = std::make_shared<FakeBuilds>();
    }

    LiveArgs options(bool osc) {
        LiveArgs given = args();
        given.home = home;
        if (osc) {
            port = testing::free_udp_port();
            given.osc_in = port;
        }
        return given;
    }
    void begin(LiveArgs given) {
        ASSERT_TRUE(start(std::move(given)));
        settle();
    }

    // A song of `seconds` with a note every quarter second.
    fs::path song(const std::string& name = "First_Song.mid", double seconds = 1.0) const {
        std::vector<Event> events;
        for (double at = 0.0; at + 0.2 <= seconds; at += 0.25) {
            events.push_back({EventKind::NoteOn{60, 100}, at, 0});
            events.push_back({EventKind::NoteOff{60}, at + 0.2, 0});
        }
        return write_song(name, events);
    }

    // What the peer has been sent so far, kept in `heard`.
    void listen(osc::testing::LibloPeer& peer) {
        while (auto got = peer.next(0)) {
            EXPECT_EQ(got->path, "/tq/video");
            if (got->texts.size() != 2 || got->ints.size() != 1) continue;
            heard.push_back(VideoReply{got->texts[0], got->ints[0], got->texts[1], clock->now()});
        }
    }
    // Ticks until the peer heard `kind` (the longest a video takes at most).
    bool tick_until_heard(osc::testing::LibloPeer& peer, std::string_view kind,
                          std::chrono::milliseconds most = MOST_FOR_A_VIDEO) {
        return tick_until(
            [&] {
                listen(peer);
                return std::ranges::any_of(heard, [&](const VideoReply& h) { return h.kind == kind; });
            },
            most);
    }
    std::size_t count(std::string_view kind) const {
        return static_cast<std::size_t>(std::ranges::count_if(heard, [&](const VideoReply& h) { return h.kind == kind; }));
    }
    static std::uint16_t port_of(const osc::testing::LibloPeer& peer) {
        return static_cast<std::uint16_t>(lo_server_get_port(peer.server()));
    }
    // The videos a folder holds.
    static std::vector<std::string> videos_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".mp4") names.push_back(it->path().filename().string());
        return names;
    }
    static std::string video_name(std::string_view title) {
        return video::make::stem_of(title) + "_" + video::make::local_date() + ".mp4";
    }
    // A wide, short, plain video's file, as a viewer reads it.
    static void expect_wide_video(const fs::path& file) {
        if (!tarnvik::testing::video::installed("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
        std::string failure;
        const auto probe = tarnvik::testing::video::probe(file, &failure);
        ASSERT_TRUE(probe) << failure;
        ASSERT_EQ(probe->streams.size(), 2u);
        const auto& picture = probe->streams[0].type == "video" ? probe->streams[0] : probe->streams[1];
        const auto& sound = probe->streams[0].type == "video" ? probe->streams[1] : probe->streams[0];
        EXPECT_EQ(picture.codec, "h264");
        EXPECT_EQ(picture.width, 1920);
        EXPECT_EQ(picture.height, 1080);
        EXPECT_EQ(sound.type, "audio");
        EXPECT_EQ(sound.sample_rate, 48000);
        EXPECT_GT(probe->duration, 1.0);
    }
    const hand::VideoBox* box() { return std::as_const(app->video()).open_box(); }
    // Edits the open box as the window does: a copy changed, and its fields sent as one action.
    void edit(const std::function<void(hand::VideoBox&)>& change) {
        ASSERT_NE(box(), nullptr);
        hand::VideoBox copy = *box();
        change(copy);
        app->run_action(act::EditVideo{.edit = copy.edit()});
    }
};

// [section] the companion's requests

// "/tq/make_video" with the path alone (and a wide shape without end card):
// started, progress at most once a second, busy for a second request, done.
TEST_F(VideoSideTest, TheCompanionsVideoIsMadeAndFollowedToItsEnd) {
    begin(options(true));
    const fs::path midi = song();
    osc::testing::LibloPeer peer(port);
    ASSERT_TRUE(osc::testing::send(peer, "/tq/make_video", {midi.string(), "", "", "", "", "landscape", 1, 0}));
    ASSERT_TRUE(tick_until_heard(peer, "started", 5s));
    // The frame that started it already says how far it is.
    EXPECT_TRUE(app->status().starts_with("Making a video for Scribbane: 0%")) << app->status();
    EXPECT_TRUE(app->view().video.for_companion);
    EXPECT_TRUE(app->view().pacing.busy);

    osc::testing::LibloPeer other(port);
    ASSERT_TRUE(osc::testing::send(other, "/tq/make_video", {midi.string()}));
    std::vector<std::string> lines;
    ASSERT_TRUE(tick_until(
        [&] {
            listen(peer);
            lines.push_back(app->status());
            return count("done") == 1;
        },
        MOST_FOR_A_VIDEO));
    // The second asker heard that one is made, and nothing else changed.
    const auto busy = other.next(1000);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->texts, (std::vector<std::string>{"busy", ""}));
    EXPECT_EQ(count("failed") + count("busy"), 0u);

    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front().kind, "started");
    for (std::size_t i = 1; i + 1 < heard.size(); ++i) {
        EXPECT_EQ(heard[i].kind, "progress");
        EXPECT_GE(heard[i].at - heard[i - 1].at, 1s) << "progress " << i;
        EXPECT_GE(heard[i].number, heard[i - 1].number);
        EXPECT_LE(heard[i].number, 100);
    }
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.starts_with("Making a video for Scribbane: ") && !line.contains("Make video stops it");
    }));

    const VideoReply& done = heard.back();
    EXPECT_EQ(done.number, 100);
    EXPECT_EQ(fs::path(done.text), home / "videos" / video_name(video::song::title_of(midi)));
    EXPECT_EQ(videos_in(home / "videos").size(), 1u);
    expect_wide_video(done.text);
    EXPECT_TRUE(app->status().starts_with("Saved the video " + done.text + " (0:0")) << app->status();
    EXPECT_TRUE(app->view().video.saved_shown);
    EXPECT_FALSE(app->view().video.making_percent);
    EXPECT_FALSE(app->video().making());
}

TEST_F(VideoSideTest, TheCompanionsCancelStopsTheVideoAndNothingIsSaved) {
    begin(options(true));
    const fs::path midi = song();
    osc::testing::LibloPeer peer(port);
    ASSERT_TRUE(osc::testing::send(peer, "/tq/make_video", {midi.string(), "Song", "", "", "", "landscape"}));
    ASSERT_TRUE(tick_until_heard(peer, "started", 5s));
    ASSERT_TRUE(osc::testing::send(peer, "/tq/cancel_video", {}));
    ASSERT_TRUE(tick_until_heard(peer, "cancelled"));
    EXPECT_EQ(heard.back().text, "");
    EXPECT_EQ(count("done") + count("failed"), 0u);
    EXPECT_EQ(app->status(), "The video was cancelled. Nothing was saved.");
    EXPECT_EQ(videos_in(home / "videos"), std::vector<std::string>{});
    EXPECT_FALSE(app->video().making());
}

// Refused requests are answered "failed" with the sentence, which the status line shows too.
TEST_F(VideoSideTest, RefusedRequestsAreAnsweredWithTheirSentence) {
    begin(options(true));
    const std::string midi = song().string();
    const fs::path text = scratch / "song.txt";
    std::ofstream(text) << "not a song";
    const std::string picture = (scratch / "gone.png").string();
    const std::string picture_refused = video::backdrop::allowed(picture).error();
    struct Case {
        std::vector<Arg> args;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {{"song.mid"}, "The MIDI file song.mid must be named by its whole path on this PC."},
        {{text.string()}, "That isn't a MIDI file Bellowyn can open: " + text.string() + "."},
        {{midi, "", "", "", "", "", 1, 1, "", picture}, picture_refused},
        {{midi, "", "", "", "blue"}, "The video's colors must be Quillo, Warm or Light, not “blue”."},
        {{midi, "", "", "", "", "Wide"}, "The video's shape must be vertical or landscape, not “wide”."},
        {{midi, "", "", "", "", "", 1, 1, "Videos"}, "The video's folder must be scribbane or tarnvik, not “videos”."},
        {{midi, "", "", "", "", "", 1, 1, "", "", "#GG0000"},
         "The video's note color must be colors or #RRGGBB, not “#GG0000”."},
        {{midi, "", "", "", "", "Wide", 1, 1, "", "", "red"},
         "The video's note color must be colors or #RRGGBB, not “red”."},
        {{midi, "", "", "", "", "Wide", 1, 1, "Videos"}, "The video's shape must be vertical or landscape, not “wide”."},
    };
    for (const Case& c : cases) {
        heard.clear();
        put_status("untouched");
        osc::testing::LibloPeer peer(port);
        ASSERT_TRUE(osc::testing::send(peer, "/tq/make_video", c.args));
        ASSERT_TRUE(tick_until_heard(peer, "failed", 3s)) << c.sentence;
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].number, 0);
        EXPECT_EQ(heard[0].text, c.sentence);
        EXPECT_EQ(app->status(), c.sentence);
        EXPECT_FALSE(app->video().making());
    }

    // Every layer muted: nothing to hear, no job.
    app->run_action(act::MuteSlot{0});
    heard.clear();
    osc::testing::LibloPeer peer(port);
    ASSERT_TRUE(osc::testing::send(peer, "/tq/make_video", {midi}));
    ASSERT_TRUE(tick_until_heard(peer, "failed", 3s));
    EXPECT_EQ(heard[0].text, "Nothing is heard: every layer is muted, so there's no sound for a video.");
    EXPECT_EQ(app->status(), heard[0].text);
    EXPECT_FALSE(app->video().making());

    // A cancel without a video is not answered.
    heard.clear();
    ASSERT_TRUE(osc::testing::send(peer, "/tq/cancel_video", {}));
    pump(300ms);
    listen(peer);
    EXPECT_TRUE(heard.empty());
}

// [section] the command line's request

TEST_F(VideoSideTest, TheCommandLinesVideoIsOpenedByTheFirstTickAndTellsItsReplyPort) {
    const fs::path midi = song();
    osc::testing::LibloPeer peer(0);
    LiveArgs given = options(false);
    given.video.make_video = midi;
    given.video.title = "";
    given.video.shape = "landscape";
    given.video.end_card = "off";
    given.video.reply_port = port_of(peer);
    begin(std::move(given));
    app->tick();
    listen(peer);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].kind, "started");
    EXPECT_EQ(app->status(), "Making a video for Scribbane: 0%.");
    ASSERT_TRUE(tick_until_heard(peer, "done"));
    // The empty title is the video's: the file is named by it.
    EXPECT_EQ(fs::path(heard.back().text), home / "videos" / video_name(""));
    EXPECT_TRUE(fs::exists(heard.back().text));
}

TEST_F(VideoSideTest, TheCommandLinesVideoWaitsForARenderOfTheLoadedFile) {
    const fs::path midi = song();
    osc::testing::LibloPeer peer(0);
    LiveArgs given = options(false);
    given.file = midi;
    given.video.make_video = midi;
    given.video.reply_port = port_of(peer);
    ASSERT_TRUE(start(std::move(given)));
    fakes->hold();  // the render's engines wait
    app->run_action(act::RenderFile{});
    ASSERT_TRUE(app->view().take.rendering);
    app->tick();
    EXPECT_TRUE(app->video().waiting());
    EXPECT_FALSE(app->video().making());
    fakes->let_go();
    ASSERT_TRUE(tick_until([&] { return !app->view().take.rendering; }, 20s));
    EXPECT_TRUE(app->video().making());
    ASSERT_TRUE(tick_until_heard(peer, "started", 2s));
    // Closing the program while it is made stops it and says so.
    app.reset();
    listen(peer);
    EXPECT_EQ(heard.back().kind, "cancelled");
    EXPECT_EQ(videos_in(home / "videos"), std::vector<std::string>{});
}

TEST_F(VideoSideTest, AVideosTypedPresetIsItsSoundWhileTheWindowStartsOnItsOwn) {
    const fs::path midi = song();
    LiveArgs given = options(false);
    given.video.make_video = midi;
    given.video.preset = "Back Pew";
    begin(std::move(given));
    const std::size_t before = fakes->made().size();
    SoundArgs asked;
    asked.preset = preset_id("Back Pew");
    const auto wanted = asked.params();
    ASSERT_TRUE(wanted);
    ASSERT_NE(*wanted, app->sound().bank().edited());  // the window plays the edition's own sound
    app->tick();
    ASSERT_TRUE(app->video().making());
    ASSERT_TRUE(tick_until([&] { return fakes->made().size() > before; }, 30s));
    const FakeBuilds::Build built = fakes->made()[before];
    EXPECT_EQ(built.params, *wanted);
    EXPECT_EQ(built.rate_hz, 48000.0);
}

// [section] the make-video box

TEST_F(VideoSideTest, MakeVideoOpensTheBoxWithTheRememberedChoices) {
    const fs::path midi = song("Box_Song.mid", 1.5);
    const fs::path picture = scratch / "sky.png";
    namespace pictures = video::picture_files;
    pictures::write_bytes(picture, pictures::png_bytes(pictures::quadrants(64, 48, {200, 0, 0}, {0, 200, 0},
                                                                            {0, 0, 200}, {200, 200, 0})));
    const std::optional<fs::path> file = hand::choices_file();
    ASSERT_TRUE(file);
    hand::Choices kept;
    kept.theme = video::draw::ThemeName::Warm;
    kept.picture = picture;
    kept.note = hand::NoteColour{hand::Way::Picker, {1, 2, 3}};
    kept.position = {100, 900};
    kept.keep_for_picture();
    kept.note.reset();
    kept.position = {500, 500};
    kept.keep_at(*file);

    LiveArgs given = options(false);
    given.file = midi;
    begin(std::move(given));
    app->run_action(act::MakeVideo{});
    ASSERT_NE(box(), nullptr);
    ASSERT_TRUE(std::holds_alternative<dialog::Video>(app->view().box));
    EXPECT_TRUE(std::get<dialog::Video>(app->view().box).box == *box()) << "the view shows a copy of the box";
    EXPECT_EQ(box()->stage, hand::Stage{hand::stage::Editing{}});
    EXPECT_EQ(box()->title, "Box Song");
    EXPECT_EQ(box()->request.midi, midi);
    ASSERT_TRUE(box()->length);
    EXPECT_NEAR(*box()->length, 1.45, 0.06);
    EXPECT_EQ(box()->choices.theme, video::draw::ThemeName::Warm);
    EXPECT_EQ(box()->choices.picture, picture);
    EXPECT_EQ(box()->choices.note, (hand::NoteColour{hand::Way::Picker, {1, 2, 3}}));
    EXPECT_EQ(box()->choices.position, (std::array<std::int64_t, 2>{100, 900}));
    EXPECT_FALSE(box()->picture_problem);
    // The box names where its video goes: the data home's, which is not in Documents here.
    EXPECT_EQ(box()->folder, home / "videos");

    // Closed while edited: the choices are kept for next time.
    edit([](hand::VideoBox& open) { open.choices.second = "Live at home"; });
    app->run_action(act::CloseDialog{});
    EXPECT_EQ(box(), nullptr);
    EXPECT_EQ(hand::Choices::remembered(file).second, "Live at home");

    // A picture that is gone is taken out, and the box says why.
    fs::remove(picture);
    app->run_action(act::MakeVideo{});
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->choices.picture, std::nullopt);
    EXPECT_EQ(box()->picture_problem, video::backdrop::allowed(picture).error());
    EXPECT_EQ(box()->choices.second, "Live at home");
    // Make video again while the box is open is busy.
    hand::Request again;
    again.midi = midi;
    again.title = "Again";
    app->video().open_video(std::move(again));
    EXPECT_EQ(app->status(), "A video is already being made. Make video shows how far it is.");
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->title, "Box Song");
}

TEST_F(VideoSideTest, TheUsersVideoIsMadeFromTheBoxPutAsideBroughtBackAndSaved) {
    LiveArgs given = options(false);
    given.file = song();
    begin(std::move(given));
    app->run_action(act::MakeVideo{});
    ASSERT_NE(box(), nullptr);
    edit([](hand::VideoBox& open) {
        open.choices.landscape = true;
        open.choices.card = false;
        open.title = "  Home Take  ";
    });
    app->run_action(act::ConfirmDialog{});  // OK while edited: Make
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->stage, hand::Stage{hand::stage::Making{}});
    EXPECT_EQ(app->status(), "Making the video.");
    EXPECT_TRUE(hand::Choices::remembered(hand::choices_file()).landscape);  // kept when made
    EXPECT_FALSE(app->view().video.for_companion);

    app->run_action(act::ConfirmDialog{});  // OK does nothing while making
    ASSERT_NE(box(), nullptr);
    app->run_action(act::CloseDialog{});  // put aside: the job goes on
    EXPECT_EQ(box(), nullptr);
    EXPECT_TRUE(app->view().video.box_aside);
    EXPECT_TRUE(app->video().making());
    app->tick();
    app->run_action(act::MakeVideo{});  // brings it back
    ASSERT_NE(box(), nullptr);
    EXPECT_FALSE(app->view().video.box_aside);
    ASSERT_TRUE(std::holds_alternative<hand::stage::Making>(box()->stage));

    std::uint32_t most_percent = 0;
    ASSERT_TRUE(tick_until(
        [&] {
            if (const auto* making = std::get_if<hand::stage::Making>(&box()->stage))
                most_percent = std::max(most_percent, making->percent);
            return !app->video().making();
        },
        MOST_FOR_A_VIDEO));
    EXPECT_GT(most_percent, 0u);
    const auto* saved = std::get_if<hand::stage::Saved>(&box()->stage);
    ASSERT_NE(saved, nullptr) << app->status();
    EXPECT_EQ(saved->path, home / "videos" / video_name("Home Take"));
    EXPECT_EQ(saved->text, app->status());
    EXPECT_TRUE(saved->text.starts_with("Saved the video " + saved->path.string() + " (0:0")) << saved->text;
    EXPECT_EQ(app->video().saved().path, saved->path);
    expect_wide_video(saved->path);

    // The saved video opened and shown; the saved-video action works only while the line announces it.
    tarnvik::testing::FakeOpener opener(scratch);
    app->run_action(act::ShowSavedVideo{});
    EXPECT_NE(opener.calls(1), "(the opener was not called)");
    app->video().video_box(video_answer::OPEN);
    EXPECT_TRUE(opener.calls(2).contains(saved->path.string() + "\n")) << opener.calls(2);
    const fs::path path = saved->path;
    fs::remove(path);
    app->video().video_box(video_answer::SHOW);
    EXPECT_EQ(app->status(), path.string() + " isn't there any more. The video is " + path.string() + ".");
    ASSERT_NE(box(), nullptr);
    put_status("another sentence");
    app->run_action(act::ShowSavedVideo{});
    EXPECT_EQ(app->status(), "another sentence");
    app->run_action(act::ConfirmDialog{});  // OK does nothing once saved
    ASSERT_NE(box(), nullptr);
    app->run_action(act::CloseDialog{});
    EXPECT_EQ(box(), nullptr);
    EXPECT_FALSE(app->view().video.box_aside);
}

TEST_F(VideoSideTest, TheUsersVideoStoppedEndsInTheBoxAndOneAsideIsDroppedAtItsEnd) {
    LiveArgs given = options(true);
    given.file = song();
    begin(std::move(given));
    // Stopped from the box: Failed with the cancel sentence.
    app->run_action(act::MakeVideo{});
    app->video().video_box(video_answer::MAKE);
    ASSERT_TRUE(app->video().making());
    app->video().video_box(video_answer::STOP);
    ASSERT_NE(box(), nullptr);
    ASSERT_TRUE(tick_until([&] { return !app->video().making(); }, 60s));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->stage, hand::Stage{hand::stage::Failed{"The video was cancelled. Nothing was saved."}});
    EXPECT_EQ(app->status(), "The video was cancelled. Nothing was saved.");
    app->video().video_box(video_answer::CLOSE);
    EXPECT_EQ(box(), nullptr);

    // Put aside and cancelled by the companion: the box goes with the job.
    app->run_action(act::MakeVideo{});
    app->run_action(act::ConfirmDialog{});
    app->run_action(act::CloseDialog{});
    ASSERT_TRUE(app->view().video.box_aside);
    app->run_action(act::MakeVideo{});  // the user's own video: its box comes back
    ASSERT_NE(box(), nullptr);
    app->run_action(act::CloseDialog{});
    osc::testing::LibloPeer peer(port);
    ASSERT_TRUE(osc::testing::send(peer, "/tq/cancel_video", {}));
    ASSERT_TRUE(tick_until([&] { return !app->video().making(); }, 60s));
    EXPECT_FALSE(app->view().video.box_aside);
    EXPECT_EQ(box(), nullptr);
    EXPECT_EQ(app->status(), "The video was cancelled. Nothing was saved.");
    listen(peer);
    EXPECT_TRUE(heard.empty());  // the user's video tells no one
    app->run_action(act::MakeVideo{});  // a new box, for a new video
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->stage, hand::Stage{hand::stage::Editing{}});
}

// The window's edit of the box's fields reaches the box only while it is edited:
// not while its video is made (open or put aside), nor a box that another replaced.
TEST_F(VideoSideTest, TheWindowsEditChangesOnlyABoxBeingEdited) {
    LiveArgs given = options(false);
    given.file = song();
    begin(std::move(given));
    hand::BoxEdit edit{.title = "Edited Title", .choices = {}, .picture_problem = "A picture's sentence."};
    edit.choices.theme = video::draw::ThemeName::Light;
    edit.choices.second = "Edited line";
    edit.choices.landscape = true;
    struct Case {
        const char* name;
        std::vector<Action> before;  // from no box open
        bool takes;
    };
    const Case cases[] = {
        {"being edited", {act::MakeVideo{}}, true},
        {"being made", {act::MakeVideo{}, act::ConfirmDialog{}}, false},
        {"put aside while made", {act::MakeVideo{}, act::ConfirmDialog{}, act::CloseDialog{}}, false},
        {"replaced by another box", {act::MakeVideo{}, act::About{}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<hand::VideoBox> was;  // the box as last seen open, while the side still has it
        for (const Action& action : c.before) {
            app->run_action(action);
            if (box() != nullptr) was = *box();
            else if (!app->view().video.box_aside) was.reset();
        }
        app->run_action(act::EditVideo{.edit = edit});
        if (app->view().video.box_aside) app->run_action(act::MakeVideo{});  // brought back to be looked at
        if (c.takes) {
            ASSERT_TRUE(was && box() != nullptr);
            EXPECT_EQ(box()->title, "Edited Title");
            EXPECT_TRUE(box()->choices == edit.choices);
            EXPECT_EQ(box()->picture_problem, "A picture's sentence.");
            EXPECT_TRUE(box()->request == was->request);
            EXPECT_EQ(box()->stage, was->stage);
        } else if (was) {
            ASSERT_NE(box(), nullptr);
            EXPECT_TRUE(std::holds_alternative<hand::stage::Making>(box()->stage));
            EXPECT_TRUE(*box() == *was) << "unchanged";
        } else {
            EXPECT_EQ(box(), nullptr);
            EXPECT_TRUE(std::holds_alternative<dialog::About>(app->view().box)) << "the other box stays";
        }
        // Ended for the next case: a video being made stopped, and the box closed.
        if (app->video().making()) {
            app->run_action(act::VideoAnswer{.answer = video_answer::STOP});
            ASSERT_TRUE(tick_until([&] { return !app->video().making(); }, 60s));
        }
        app->run_action(act::CloseDialog{});
        ASSERT_FALSE(app->view().box_open());
    }
}

TEST_F(VideoSideTest, MakeVideoWhileTheCompanionsVideoIsMadeLeavesItAlone) {
    begin(options(true));
    osc::testing::LibloPeer peer(port);
    ASSERT_TRUE(osc::testing::send(peer, "/tq/make_video", {song().string(), "", "", "", "", "landscape"}));
    ASSERT_TRUE(tick_until_heard(peer, "started", 5s));
    app->run_action(act::MakeVideo{});
    EXPECT_EQ(app->status(), "A video is being made for Scribbane; Scribbane shows how far it is.");
    EXPECT_EQ(box(), nullptr);
    EXPECT_TRUE(app->video().making());
}

TEST_F(VideoSideTest, InTheHostNothingOfItRuns) {
    LiveArgs given = options(false);
    given.host_rate = 48000;
    given.file = song();
    given.video.make_video = song();
    begin(std::move(given));
    put_status("untouched");
    app->run_action(act::MakeVideo{});
    app->tick();
    EXPECT_EQ(box(), nullptr);
    EXPECT_FALSE(app->video().making());
    EXPECT_FALSE(app->video().waiting());
    EXPECT_EQ(app->status(), "untouched");
}

// [section] what the side says and where videos go

TEST(VideoSideWords, TheSavedReportRoundsTheLengthAndTellsOfTheSystemsEncoder) {
    struct Case {
        double seconds, took;
        bool software;
        std::string said;
    };
    const Case cases[] = {
        {4.5, 2.4, false, "Saved the video /v/a.mp4 (0:05, made in 2 s)."},
        {59.5, 12.6, false, "Saved the video /v/a.mp4 (1:00, made in 13 s)."},
        {125.2, 0.2, true,
         "Saved the video /v/a.mp4 (2:05, made in 0 s). The graphics hardware's encoder failed, so the system's own "
         "encoder made it."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saved_report({.path = "/v/a.mp4", .level = "", .seconds = c.seconds, .took = c.took, .software = c.software}),
                  c.said);
    }
}

class VideoFolders : public LiveHarness {};

TEST_F(VideoFolders, OwnVideosGoBesideTheRecordingsAndTheCompanionsToItsFolder) {
    EXPECT_EQ(videos_folder(hand::Folder::Own, "/d/home/recordings"), fs::path("/d/home/videos"));
    EXPECT_EQ(videos_folder(hand::Folder::Companion, {}), scratch / "Documents" / "Scribbane" / "videos");
    set_environment("HOME", std::nullopt);
    EXPECT_EQ(videos_folder(hand::Folder::Companion, {}), scratch / "data" / "Mirelund" / "Scribbane" / "videos");
    set_environment("XDG_DATA_HOME", std::nullopt);
    fs::create_directories(scratch / "tmp");
    set_environment("TMPDIR", (scratch / "tmp").string());
    EXPECT_EQ(videos_folder(hand::Folder::Companion, {}), scratch / "tmp" / "Mirelund" / "Scribbane" / "videos");
}

}  // namespace
}  // namespace tarnvik::live

// The companion program's requests answered by the live state: presets and
// the preset list, the room, the layers' channels and part renders, each sent
// by a peer from its own socket and answered within a few frames.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/sanitizers.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/osc/asks.hpp"
#include "tarnvik/osc/liblo_peer.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/selections.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using osc::Arg;
using testing::FakeBuilds;
using testing::LiveHarness;

// A one-layer preset that sets gain to -6 dB. LAYERED has two layers, slot B on channel 2, for the
// tests that need a layered preset.
constexpr std::string_view SINGLE = R"({"params": {"gain": -6}})";
constexpr std::string_view LAYERED =
    R"({"layers": [{"slot": "A", "params": {"gain": -2}}, {"slot": "B", "channels": [2], "params": {"gain": -4}}]})";

// std::get throws bad_variant_access when the argument is not text.
std::string text(const Arg& arg) { return std::get<std::string>(arg); }

struct Wav {
    int channels = 0, rate = 0, format = 0;
    std::vector<float> samples;  // interleaved
};
// Reads the whole file as interleaved floats, or returns nullopt when libsndfile cannot open it.
// The buffer holds frames × channels values, so 1600 stereo frames give 3200 floats.
std::optional<Wav> read_wav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    Wav wav{info.channels, info.samplerate, info.format, std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

// Each test gets its own home with a presets folder, handed to the app as its home in begin().
class Answers : public LiveHarness {
protected:
    fs::path home;
    std::uint16_t port = 0;

    void SetUp() override {
        LiveHarness::SetUp();
        home = scratch / "home";
        fs::create_directories(home / "presets");
        fakes = std::make_shared<FakeBuilds>();
    }
    // Takes a free UDP port for OSC input, starts the app on it, and checks that it is listening
    // before the requests are sent.
    void begin() {
        LiveArgs options = args();
        options.home = home;
        port = testing::free_udp_port();
        options.osc_in = port;
        ASSERT_TRUE(start(options));
        ASSERT_TRUE(app->view().ports.osc_listening);
        settle();
    }
    fs::path write_preset(const std::string& name, std::string_view body) const {
        const fs::path file = home / "presets" / name;
        std::ofstream(file, std::ios::binary) << body;
        return file;
    }
    // Sends one request and ticks until its answer comes (none after a second).
    std::optional<osc::Message> ask(std::string_view address, const std::vector<Arg>& args,
                                    std::chrono::milliseconds most = 1000ms) {
        osc::testing::LibloPeer peer(port);
        EXPECT_TRUE(osc::testing::send(peer, std::string(address).c_str(), args));
        for (auto waited = 0ms; waited < most; waited += 10ms) {
            pump(33ms);
            if (auto got = peer.next(10)) return osc::Message{.address = got->path, .args = osc::testing::in_order(*got)};
        }
        return std::nullopt;
    }
    // Moving gain to -3 dB leaves unsaved changes for the tests that need them.
    void edit_something() { app->sound().knobs().set_knob_to("gain", -3.0, false); }
};

// [section] presets

TEST_F(Answers, AWholeProgramPresetIsRefusedOverUnsavedChangesUnlessForced) {
    begin();
    write_preset("Warm.json", SINGLE);
    const std::string key = "file:" + (home / "presets" / "Warm.json").string();
    edit_something();
    // The arguments are the key, channel 0 for the whole program, and a force flag of 0. Unsaved
    // edits refuse the request.
    auto refused = ask("/tq/preset", {key, 0, 0});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->address, "/tq/preset_error");
    EXPECT_EQ(text(refused->args.at(1)), "unsaved");
    EXPECT_NE(app->view().preset_name, "Warm");

    // The same request with the force flag set opens the preset despite the edits.
    auto opened = ask("/tq/preset", {key, 0, 1});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->address, "/tq/preset_set");
    EXPECT_EQ(text(opened->args.at(1)), "Warm");
    EXPECT_EQ(std::get<std::int32_t>(opened->args.at(2)), 0);
    EXPECT_EQ(app->view().preset_name, "Warm");
    EXPECT_EQ(app->status(), "Scribbane chose the preset Warm.");
}

// A damaged preset is refused, and its line on standard error escapes both the
// file's name and the reader's error, which quotes the file's bytes: an ESC
// sequence, a right-to-left override and a C1 CSI, in the name as U+009B (an
// asked key is UTF-8) and in the content as a lone byte.
TEST_F(Answers, ADamagedPresetIsRefusedAndItsErrorLineEscapesNameAndContent) {
    begin();
    const fs::path file =
        write_preset("Odd\x1b[2J\xe2\x80\xae\xc2\x9b.json", "{\"params\": \"Inner\xe2\x80\xae\x9b\x1b[2J\"}");
    ::testing::internal::CaptureStderr();
    auto refused = ask("/tq/preset", {"file:" + file.string(), 0, 1});
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused) << said;
    EXPECT_EQ(refused->address, "/tq/preset_error");
    EXPECT_NE(said.find("preset Odd\\u{1b}[2J\\u{202e}\\u{9b}: "), std::string::npos) << said;
    EXPECT_NE(said.find("Inner\\u{202e}\\x9b"), std::string::npos) << said;  // the reader quoting the content
    // None of the raw sequences may appear anywhere in the captured text.
    for (const std::string raw : {"\x1b", "\xe2\x80\xae", "\x9b"}) EXPECT_EQ(said.find(raw), std::string::npos) << said;
}

TEST_F(Answers, ChannelPresetsRefuseLayeredOnesAndChannelsNoLayerHears) {
    begin();
    write_preset("Duo.json", LAYERED);
    const std::string key = "file:" + (home / "presets" / "Duo.json").string();
    const std::string edition(product::get().name);
    app->sound().bank().set_channels(0, 1u << 0);  // slot A hears channel 1 only

    // The layered preset asked for one channel is refused: it can only be loaded for the whole
    // program.
    auto layered = ask("/tq/preset", {key, 2});
    ASSERT_TRUE(layered);
    EXPECT_EQ(text(layered->args.at(1)), "Duo has several layers: it is for the whole program, not one layer.");
    // No slot hears channel 5, so the request is refused and slot B stays off.
    auto nobody = ask("/tq/preset", {"builtin:default", 5});
    ASSERT_TRUE(nobody);
    EXPECT_EQ(text(nobody->args.at(1)), "No layer of " + edition + " listens on channel 5.");
    EXPECT_FALSE(app->view().slots[1].on);

    // Channel 0 loads the layered preset for the whole program, which turns on both of its slots.
    auto whole = ask("/tq/preset", {key, 0});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->address, "/tq/preset_set");
    EXPECT_TRUE(app->view().slots[0].on && app->view().slots[1].on);
}

TEST_F(Answers, AChannelHeardByTwoSlotsLoadsAndBuildsBoth) {
    begin();
    write_preset("Warm.json", SINGLE);
    app->sound().bank().toggle_layer(2);
    // Bit n of the mask is channel n+1. B hears channel 4, while A and C both hear channel 5.
    app->sound().bank().set_channels(1, 1u << 3);
    app->sound().bank().set_channels(0, 1u << 4);
    app->sound().bank().set_channels(2, 1u << 4);
    settle();
    const std::size_t built = fakes->made().size();
    auto set = ask("/tq/preset", {"file:" + (home / "presets" / "Warm.json").string(), 5});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->address, "/tq/preset_set");
    EXPECT_EQ(app->status(), "Scribbane chose Warm for channel 5 (slot A, C).");
    EXPECT_EQ(app->view().preset_name, "Warm");
    EXPECT_EQ(app->sound().bank().slot(2).name, "Warm");
    settle();
    // One build for each slot that hears channel 5.
    EXPECT_EQ(fakes->made().size(), built + 2);
    EXPECT_EQ(app->status(), "Scribbane chose Warm for channel 5 (slot A, C).");  // kept over the installs
}

TEST_F(Answers, OnlyKeysThePresetListOffersAreOpened) {
    begin();
    const fs::path outside = scratch / "outside.json";
    std::ofstream(outside) << SINGLE;
    fs::create_symlink(outside, home / "presets" / "link.json");
    const std::string edition(product::get().name);
    // Each key is refused: a bare path, a file outside the presets folder, a device, a link out of
    // the folder, a missing file, and two unknown names. The answer names the preset as
    // preset_name_of reads it from the key.
    for (const std::string& key : std::vector<std::string>{outside.string(), "file:" + outside.string(), "file:/dev/zero",
                                  "file:" + (home / "presets" / "link.json").string(), "file:/nowhere/x.json",
                                  std::string("set:0"), std::string("builtin:other")}) {
        auto refused = ask("/tq/preset", {key, 0, 1});
        ASSERT_TRUE(refused) << key;
        EXPECT_EQ(refused->address, "/tq/preset_error") << key;
        EXPECT_EQ(text(refused->args.at(1)), edition + " has no preset " + preset_name_of(key) + ".") << key;
    }
    // A set: key naming the first built-in preset is accepted.
    auto builtin = ask("/tq/preset", {"set:" + built_ins().at(0).name, 0, 1});
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->address, "/tq/preset_set");
}

TEST_F(Answers, ThePresetListForAChannelLeavesOutLayeredPresets) {
    begin();
    write_preset("Duo.json", LAYERED);
    write_preset("Warm.json", SINGLE);
    auto whole = ask("/tq/presets", {});
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->address, "/tq/presets_list");
    // The list starts with the current key and a changed flag. Rows of three follow: key, name,
    // group. The user's presets come last, Duo before Warm.
    EXPECT_EQ(text(whole->args.at(0)), "builtin:default");
    EXPECT_EQ(std::get<std::int32_t>(whole->args.at(1)), 0);
    EXPECT_EQ(text(whole->args.at(2)), "builtin:default");
    EXPECT_EQ(text(whole->args.at(4)), "Session");
    EXPECT_EQ(text(whole->args.at(whole->args.size() - 1)), "Your presets");
    EXPECT_EQ(text(whole->args.at(whole->args.size() - 2)), "Warm");
    EXPECT_EQ(text(whole->args.at(whole->args.size() - 5)), "Duo");

    app->sound().bank().set_channels(0, 1u << 0);
    edit_something();
    auto channel3 = ask("/tq/presets", {3});
    ASSERT_TRUE(channel3);
    // Channel 3 is heard by no slot, so the current key is empty and the changed flag is 0.
    EXPECT_EQ(text(channel3->args.at(0)), "");
    EXPECT_EQ(std::get<std::int32_t>(channel3->args.at(1)), 0);
    for (std::size_t i = 2; i < channel3->args.size(); i += 3) EXPECT_NE(text(channel3->args[i + 1]), "Duo");
    // The channel list drops one row of three for Duo and one for each built-in preset that reads
    // as layered.
    EXPECT_EQ(channel3->args.size(), whole->args.size() - 3 * (1 + static_cast<std::size_t>(std::count_if(
                                                                       built_ins().begin(), built_ins().end(),
                                                                       [](const BuiltIn& b) {
                                                                           auto l = preset_layers(b.json, b.name, "default");
                                                                           return l && l->layered;
                                                                       }))));
    auto channel1 = ask("/tq/presets", {1});
    ASSERT_TRUE(channel1);
    // Channel 1 is heard by A, which was edited, so its changed flag is 1.
    EXPECT_EQ(std::get<std::int32_t>(channel1->args.at(1)), 1);
}

// The rows kept are the longest run of the user's presets, in the list's
// order, that fits one datagram: one more row would not.
TEST_F(Answers, AListTooLongForOneDatagramKeepsTheUsersPresetsThatFit) {
    begin();
    const std::string long_name(200, 'p');
    // 400 names of about 200 characters make a list far longer than one datagram can carry.
    for (int i = 0; i < 400; ++i) write_preset(fmt::format("{}{:03}.json", long_name, i), SINGLE);
    auto list = ask("/tq/presets", {});
    ASSERT_TRUE(list);
    const std::vector<fs::path> files = preset_files(home);
    ASSERT_EQ(files.size(), 400u);
    // With five built-ins, for example, 2 + 3 × 6 = 20 arguments come before the user's rows.
    const std::size_t fixed = 2 + 3 * (1 + built_ins().size());  // current, changed, then the program's own
    ASSERT_GT(list->args.size(), fixed);
    const std::size_t kept = (list->args.size() - fixed) / 3;
    ASSERT_LT(kept, files.size());
    std::vector<Arg> expected(list->args.begin(), list->args.begin() + static_cast<std::ptrdiff_t>(fixed));
    const auto add_row = [&](const fs::path& file) {
        expected.insert(expected.end(), {"file:" + file.string(), shown_stem(file), std::string("Your presets")});
    };
    // The expected rows follow preset_files order, with the shown stem as name and the group Your
    // presets.
    for (std::size_t i = 0; i < kept; ++i) add_row(files[i]);
    EXPECT_EQ(list->args, expected);
    // The list sent is at most 65507 bytes. Adding the next row pushes the same encoding over that
    // size.
    EXPECT_LE(osc::encode("/tq/presets_list", list->args).size(), 65507u);
    add_row(files[kept]);
    EXPECT_GT(osc::encode("/tq/presets_list", expected).size(), 65507u);
}

// A request that replaces the edited sound while it is compared ends the
// comparison, without a word of its own: Put all back would otherwise write the
// sound as it was over the one just opened. A preset for one channel replaces
// it only when the edited slot listens there. The plug-in's state text, which
// the host sends, stands with them.
TEST_F(Answers, WhatReplacesTheComparedSoundEndsTheComparisonQuietly) {
    write_preset("Warm.json", SINGLE);
    const std::string warm = "file:" + (home / "presets" / "Warm.json").string();
    struct Case {
        const char* what;
        std::function<void()> step;
        bool ends;
        std::string status;  // the step's own, which stands
    };
    const Case cases[] = {
        {"a preset for the whole program", [&] { ASSERT_TRUE(ask("/tq/preset", {warm, 0, 1})); }, true,
         "Scribbane chose the preset Warm."},
        {"a preset for the edited slot's channel", [&] { ASSERT_TRUE(ask("/tq/preset", {warm, 1, 1})); }, true,
         "Scribbane chose Warm for channel 1 (slot A)."},
        {"a preset for another slot's channel", [&] { ASSERT_TRUE(ask("/tq/preset", {warm, 2, 1})); }, false,
         "Scribbane chose Warm for channel 2 (slot B)."},
        {"the plug-in's state text", [&] { ASSERT_TRUE(app->load_piano_text(SINGLE)); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts a fresh app, so one case's comparison or channels cannot leak into the
        // next.
        app.reset();
        begin();
        // The comparison starts with the other sound's gain at -12 dB, and that slider is taken
        // from the other.
        app->sound().bank().set_channels(0, 1u << 0);  // A, the edited slot, on channel 1
        app->sound().bank().toggle_layer(1);           // B on channel 2
        app->sound().bank().set_channels(1, 1u << 1);
        tarnvik_core::params::Params other = app->sound().bank().edited();
        ASSERT_TRUE(other.set("gain", -12.0));
        app->sound().comparison().start_compare(ReadPreset{PresetLayers{{LayerPreset{other}}}, "Other"});
        app->run_action(act::CompareHear{});  // Tab: the other is heard
        app->sound().comparison().compare_set("gain", 1.0);   // and one slider taken from it
        settle();
        // The compared sound is being heard before the step.
        ASSERT_NE(mixer().slots[SlotBank::COMPARED].engine, nullptr);

        c.step();
        settle();
        EXPECT_EQ(app->status(), c.status);
        EXPECT_EQ(app->view().comparing, !c.ends);
        EXPECT_EQ(std::holds_alternative<dialog::Compare>(app->view().box), !c.ends);
        const testing::MixerView heard = mixer();
        // When the comparison ends, the compared engine is gone and slot 0 is no longer silenced.
        EXPECT_EQ(heard.slots[SlotBank::COMPARED].engine == nullptr, c.ends);
        EXPECT_EQ(heard.slots[0].silenced, !c.ends);  // yours is heard again once the comparison ends
        if (!c.ends) continue;
        const tarnvik_core::params::Params opened = app->sound().bank().edited();
        // Put all back and a slider set after the end must both leave the sound just opened
        // unchanged. This shows no comparison state outlived the step.
        app->run_action(act::ComparePutBack{});
        app->run_action(act::CompareSet{.row = *tarnvik_core::params::Params::row("gain"), .position = 0.0});
        EXPECT_EQ(app->sound().bank().edited(), opened);
        EXPECT_FALSE(app->view().comparing);
    }
}

// [section] the room and the channels

TEST_F(Answers, ARoomIsSetEverywhereAndASecondAskChangesNothingButIsAnswered) {
    begin();
    const auto& space = tarnvik_core::selections::SPACE;
    auto set = ask("/tq/space", {"cathedral"});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->address, "/tq/space_set");
    // The room is named in lower case and answered with its own spelling.
    EXPECT_EQ(text(set->args.at(0)), "Cathedral");
    EXPECT_EQ(space.current(app->sound().bank().edited())->name, "Cathedral");
    // Slot 3 gets the room too, although it is off.
    EXPECT_EQ(space.current(app->sound().bank().slot(3).loaded)->name, "Cathedral");
    EXPECT_EQ(app->status(), "Scribbane set the band's room: Cathedral.");

    // Asking for the room already set is still answered, but it writes no status.
    put_status("untouched");
    auto again = ask("/tq/space", {"Cathedral"});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, "/tq/space_set");
    EXPECT_EQ(app->status(), "untouched");

    auto unknown = ask("/tq/space", {"Garage"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->address, "/tq/space_error");
    const std::string& listed = text(unknown->args.at(1));
    EXPECT_NE(listed.find("has no space called \"Garage\"; its spaces: Dry, Close, Player Perspective,"), std::string::npos);
    EXPECT_TRUE(listed.ends_with("Cathedral, Cavern."));
}

TEST_F(Answers, ChannelsAddCopiesOfTheFirstLayerAndTakeTheCompanionsOffAgain) {
    begin();
    const std::string name = app->view().preset_name;
    // Channels 1 to 3: A keeps its sound on channel 1, and B and C are added as copies of A.
    auto added = ask("/tq/channels", {1, 2, 3});
    ASSERT_TRUE(added);
    EXPECT_EQ(text(added->args.at(0)), "Layer 1 (slot A, " + name + ") on channel 1; layer 2 (slot B, added: " + name +
                                           ", as slot A) on channel 2; layer 3 (slot C, added: " + name +
                                           ", as slot A) on channel 3.");
    EXPECT_TRUE(app->view().slots[1].on && app->view().slots[2].on);
    // 1 << 2 is channel 3.
    EXPECT_EQ(app->view().slots[2].channels, 1u << 2);

    // Channel 10 now belongs to the user, so clearing the added companions leaves C on.
    app->sound().bank().set_channels(2, 1u << 9);  // the user moves C: it is theirs now
    app->sound().bank().toggle_layer(3);           // and turns D on
    auto all = ask("/tq/channels", {0});
    ASSERT_TRUE(all);
    EXPECT_EQ(text(all->args.at(0)),
              "Layer 1 (slot A, " + name + ") on all channels; slot B (added before by Scribbane) turned off.");
    // Channel 0 means all channels: all 16 bits set. B, added by the earlier request and left
    // untouched, is turned off.
    EXPECT_EQ(app->view().slots[0].channels, 0xFFFF);
    EXPECT_FALSE(app->view().slots[1].on);
    EXPECT_TRUE(app->view().slots[2].on && app->view().slots[3].on);
    EXPECT_EQ(app->status(), "Scribbane set the channels: " + text(all->args.at(0)));
}

TEST_F(Answers, ChannelListsOutOfRangeChangeNothing) {
    begin();
    const std::string edition(product::get().name);
    struct Case {
        std::vector<Arg> numbers;
        std::string answer;
    };
    // 17 is above 16, -1 is below 1, and five channels are more than the 4 slots. None of these
    // changes the status or the slots.
    const Case cases[] = {
        {{3, 17}, "Nothing changed: the channels asked for ([3, 17]) are not one to 4 channels, each 1 to 16 (0: all)."},
        {{-1}, "Nothing changed: the channels asked for ([-1]) are not one to 4 channels, each 1 to 16 (0: all)."},
        {{1, 2, 3, 4, 5}, "Nothing changed: " + edition + " has 4 slots, and 5 channels were asked for."},
    };
    for (const Case& c : cases) {
        put_status("untouched");
        auto answer = ask("/tq/channels", c.numbers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(text(answer->args.at(0)), c.answer);
        EXPECT_EQ(app->status(), "untouched");
        EXPECT_FALSE(app->view().slots[1].on);
        EXPECT_EQ(app->view().slots[0].channels, 0xFFFF);
    }
}

// The video side answers them (video_side_test.cpp); here, that a request reaches it through the service.
TEST_F(Answers, VideoRequestsReachTheVideoSide) {
    begin();
    const std::string missing = (scratch / "missing.mid").string();
    auto video = ask("/tq/make_video", {missing, "Song"});
    ASSERT_TRUE(video);
    EXPECT_EQ(video->address, "/tq/video");
    ASSERT_EQ(video->args.size(), 3u);
    EXPECT_EQ(text(video->args[0]), "failed");
    EXPECT_EQ(std::get<std::int32_t>(video->args[1]), 0);
    EXPECT_EQ(text(video->args[2]), "That isn't a MIDI file Bellowyn can open: " + missing + ".");
    EXPECT_EQ(app->status(), text(video->args[2]));
    EXPECT_FALSE(ask("/tq/cancel_video", {}, 200ms));  // nothing runs, so nothing is said
}

// [section] floods

std::size_t resident_bytes() {
    // The second field of /proc/self/statm counts resident pages, so 2500 pages of 4096 bytes come
    // to about 10 MB.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// 100,000 requests of every kind that waits for the window, each with a
// kilobyte of text, while the window ticks: the queues stay bounded, the
// requests let go are counted, memory comes back, and requests sent after the
// flood are answered within a second at the idle window's pace.
TEST_F(Answers, AFloodOfRequestsIsBoundedAndARequestAfterItIsAnsweredWithinASecond) {
    begin();
    const std::string kilobyte(1000, 'k');
    // Six kinds of request, sent in turn, each one waiting for the window.
    const std::vector<std::vector<std::uint8_t>> kinds{
        osc::encode("/tq/space", std::vector<Arg>{kilobyte}),
        osc::encode("/tq/preset", std::vector<Arg>{kilobyte, 0}),
        osc::encode("/tq/presets", std::vector<Arg>{}),
        osc::encode("/tq/channels", std::vector<Arg>{0}),
        osc::encode("/tq/make_video", std::vector<Arg>{kilobyte, kilobyte}),
        osc::encode("/tq/render", std::vector<Arg>{(scratch / "none.tqevents").string(), kilobyte, 1}),
    };
    // The value is only read when the memory check below is compiled.
    [[maybe_unused]] const std::size_t before = resident_bytes();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // Port 0 lets the system choose the sending port.
        auto socket = platform::udp::Socket::bind_loopback(0);
        for (int i = 0; socket && i < 100000; ++i)
            socket->send_to(kinds[static_cast<std::size_t>(i) % kinds.size()], {0x7F000001, port});
        EXPECT_TRUE(socket);
        // The main thread reads this flag while it ticks, so it is atomic.
        flooding = false;
    });
    const osc::Asks& asks = app->osc().service()->asks;
    std::size_t most_waiting = 0;
    // The window ticks one frame at a time while the flood runs, recording the longest queue seen.
    while (flooding) {
        std::this_thread::sleep_for(FRAME);
        pump(FRAME);
        most_waiting = std::max({most_waiting, asks.video.waiting(), asks.render.waiting(), asks.preset.waiting(),
                                 asks.channels.waiting(), asks.space.waiting()});
    }
    flood.join();
    std::this_thread::sleep_for(100ms);  // the listener takes in what the socket still holds
    EXPECT_LE(most_waiting, osc::ASKS_KEPT);
    // Some requests were let go, and each of them was counted.
    EXPECT_GT(app->osc().service()->ignored->load(), 0u);

    // A room (a setting: the newest wins) and the preset list (the oldest
    // stay), with idle frames of 200 ms.
    const auto ask_idle = [&](std::string_view address, const std::vector<Arg>& args) -> std::optional<osc::Message> {
        osc::testing::LibloPeer peer(port);
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(osc::testing::send(peer, std::string(address).c_str(), args));
        while (std::chrono::steady_clock::now() - sent < 1s) {
            pump(FRAME);
            if (auto got = peer.next(200)) return osc::Message{.address = got->path, .args = osc::testing::in_order(*got)};
        }
        return std::nullopt;
    };
    auto room = ask_idle("/tq/space", {"Cathedral"});
    ASSERT_TRUE(room) << "no answer within a second";
    EXPECT_EQ(room->address, "/tq/space_set");
    auto list = ask_idle("/tq/presets", {});
    ASSERT_TRUE(list) << "no answer within a second";
    EXPECT_EQ(list->address, "/tq/presets_list");

    // A few more frames let the answers be sent before memory is measured. 10u << 20 is 10 MiB.
    pump(FRAME * 4);
#ifndef TARNVIK_UNDER_ASAN
    // AddressSanitizer holds freed memory back in its quarantine, so the
    // resident size says nothing of the program's own there; the bound on the
    // queues above holds in every build.
    EXPECT_LT(resident_bytes(), before + (10u << 20));
#endif
}

// [section] part renders

class PartRenders : public Answers {
protected:
    fs::path part;
    void SetUp() override {
        Answers::SetUp();
        fakes.reset();  // the renders' own engines are real ones, at a low rate
        part = scratch / "song.tqevents";
        // One note: 60 goes on at time 0 and off at 0.2.
        std::ofstream(part) << "0 /tq/note_on 60 100\n0.2 /tq/note_off 60\n";
    }
    std::optional<osc::Message> render(const fs::path& from, const std::string& out, std::vector<Arg> extra = {8000.0f}) {
        // 7 is the request's number, which the answer gives back first. The rate defaults to 8000
        // Hz.
        std::vector<Arg> args{from.string(), out, 7};
        args.insert(args.end(), extra.begin(), extra.end());
        return ask("/tq/render", args, 20000ms);
    }
};

TEST_F(PartRenders, APartIsWrittenAsFloatWavAndAnsweredDone) {
    begin();
    // The upper-case extension is accepted.
    const fs::path out = scratch / "part.WAV";
    auto done = render(part, out.string());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->address, "/tq/rendered");
    EXPECT_EQ(std::get<std::int32_t>(done->args.at(0)), 7);
    EXPECT_EQ(text(done->args.at(1)), "done") << text(done->args.at(3));
    EXPECT_EQ(text(done->args.at(2)), out.string());
    EXPECT_TRUE(text(done->args.at(3)).ends_with(" s, 1 layer")) << text(done->args.at(3));
    // After the done answer, no part render is still running.
    EXPECT_FALSE(app->osc().rendering_part());
    EXPECT_EQ(app->status(), "Rendering song.tqevents for Scribbane.");
    auto wav = read_wav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->rate, 8000);
    EXPECT_EQ(wav->format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);

    // Without a level the samples are the packaged render's, to the bit.
    Heard heard = app->sound().bank().heard_layers();
    // Builds the same engine from the first heard layer at 8000 Hz. The file must then match the
    // offline render of the same events bit for bit.
    auto engine = app->sound().bank().engine_spec().build(heard.layers.at(0).params, 8000.0);
    ASSERT_TRUE(engine);
    tarnvik_core::stream::layers::LayerMix mix(8000.0);
    mix.set(0, std::move(*engine), {});
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(part, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto events = osc::parse_events(bytes);
    ASSERT_TRUE(events);
    auto expected = tarnvik_core::stream::package(
        tarnvik_core::stream::render_offline_timed(mix, events->events, 8000.0, 15.0, nullptr), 0.2, 1, 8000);
    ASSERT_EQ(wav->samples.size(), expected.left.size() * 2);
    bool same = true;
    // Frame i sits at 2i (left) and 2i + 1 (right), so frame 3 is at 6 and 7.
    for (std::size_t i = 0; i < expected.left.size(); ++i)
        same = same && wav->samples[2 * i] == expected.left[i] && wav->samples[2 * i + 1] == expected.right[i];
    EXPECT_TRUE(same);

    auto levelled = render(part, (scratch / "levelled.wav").string(), {8000.0f, -6.0f});
    ASSERT_TRUE(levelled);
    // With a level of -6 dB, the answer reports the band level and the limiting.
    EXPECT_NE(text(levelled->args.at(3)).find(", band level -6.0 dB, limited "), std::string::npos);
}

TEST_F(PartRenders, UnsafeOutputsAndPartsAreRefusedAndTouchNothing) {
    begin();
    const fs::path fifo = scratch / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path target = scratch / "precious.txt";
    std::ofstream(target) << "keep";
    const fs::path link = scratch / "link.wav";
    fs::create_symlink(target, link);
    fs::create_directories(scratch / "folder.wav");
    const fs::path big = scratch / "big.tqevents";
    {
        std::ofstream out(big);
        // 17 << 20 bytes is 17,825,792, the big part.
        out << std::string(17 << 20, '#');
    }
    const fs::path far = scratch / "far.tqevents";
    std::ofstream(far) << "1e9 /tq/note_on 60 100\n";
    const fs::path part_fifo = scratch / "part.tqevents.fifo";
    ASSERT_EQ(::mkfifo(part_fifo.c_str(), 0600), 0);
    const std::string good_out = (scratch / "fine.wav").string();

    struct Case {
        fs::path part;
        std::string out;
        std::string begins;
    };
    // Outputs must be absolute .wav paths to a new regular file in an existing folder. Parts must
    // be readable regular files of sane size and times.
    const Case cases[] = {
        {part, "relative.wav", "relative.wav could not be written"},
        {part, (scratch / "part.txt").string(), "could not be written"},
        {part, fifo.string(), "could not be written"},
        {part, link.string(), "could not be written"},
        {part, (scratch / "folder.wav").string(), "could not be written"},
        {part, (scratch / "missing" / "x.wav").string(), "could not be written"},
        {part_fifo, good_out, "the part could not be read: cannot read"},
        {"/dev/zero", good_out, "the part could not be read: cannot read"},
        {big, good_out, "the part could not be read: cannot read"},
        {far, good_out, "the part could not be read: line 1"},
    };
    for (const Case& c : cases) {
        auto refused = render(c.part, c.out);
        ASSERT_TRUE(refused) << c.out;
        EXPECT_EQ(text(refused->args.at(1)), "error") << c.part << " " << c.out;
        EXPECT_NE(text(refused->args.at(3)).find(c.begins), std::string::npos) << text(refused->args.at(3));
        EXPECT_FALSE(app->osc().rendering_part());
    }
    // Fifty minutes at 192 kHz outgrow a WAV file's sizes: refused before rendering.
    const fs::path long_part = scratch / "long.tqevents";
    // 3000 s at 192000 Hz is 576,000,000 stereo float frames, about 4.6e9 bytes, more than a
    // 32-bit size field counts.
    std::ofstream(long_part) << "3000 /tq/note_on 60 100\n";
    auto too_big = render(long_part, good_out, {192000.0f});
    ASSERT_TRUE(too_big);
    EXPECT_EQ(text(too_big->args.at(1)), "error");
    EXPECT_NE(text(too_big->args.at(3)).find("more than a WAV file holds"), std::string::npos);
    // No refused request wrote the output, followed the link, changed its target or replaced the
    // fifo.
    EXPECT_FALSE(fs::exists(good_out));
    EXPECT_TRUE(fs::is_symlink(link));
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST_F(PartRenders, WithoutARateThePartIsRenderedAtThePlayersRate) {
    begin();
    const fs::path out = scratch / "at_player_rate.wav";
    // An empty extra means no rate argument, so the player's clock rate is used.
    auto done = render(part, out.string(), {});
    ASSERT_TRUE(done);
    EXPECT_EQ(text(done->args.at(1)), "done") << text(done->args.at(3));
    auto wav = read_wav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, static_cast<int>(app->output().player().clock->rate));
}

TEST_F(PartRenders, EventListsAreKnownByTheirExtensionInAnyCase) {
    const std::pair<std::string, bool> names[] = {
        {"a.TQEVENTS", true}, {"a.tqevents", true}, {"a.tqevents.mid", false}, {"tqevents", false}, {".tqevents", false}};
    begin();
    for (const auto& [name, events] : names) {
        const fs::path file = scratch / name;
        std::ofstream(file) << "0 /tq/note_on 60 100\n";
        auto answer = render(file, (scratch / "o.wav").string());
        ASSERT_TRUE(answer);
        // An event list renders; the same text read as a MIDI file does not.
        EXPECT_EQ(text(answer->args.at(1)), events ? "done" : "error") << name << ": " << text(answer->args.at(3));
    }
}

TEST_F(PartRenders, BusyWhileOneRunsAndErrorWhenNothingIsHeard) {
    begin();
    // A render that runs until it is let go.
    app->osc().hold_part_render(
        RunningPart{{}, base::Job<PartAnswer>::start("held render", [](base::JobControl& control) {
                        while (!control.cancelled()) std::this_thread::sleep_for(1ms);
                        return PartAnswer{};
                    })});
    const std::string edition(product::get().name);
    auto busy = render(part, (scratch / "a.wav").string());
    ASSERT_TRUE(busy);
    EXPECT_EQ(text(busy->args.at(1)), "busy");
    EXPECT_EQ(text(busy->args.at(3)), edition + " is rendering another part.");
    // Clearing the held render lets later requests run.
    app->osc().hold_part_render(std::nullopt);

    // Slot A is the only layer, so muting it leaves nothing heard.
    app->sound().bank().solo_or_mute(0, false);
    auto muted = render(part, (scratch / "a.wav").string());
    ASSERT_TRUE(muted);
    EXPECT_EQ(text(muted->args.at(1)), "error");
    EXPECT_EQ(text(muted->args.at(3)), "Nothing is heard in " + edition + ": every layer is muted.");
    EXPECT_FALSE(fs::exists(scratch / "a.wav"));
}

TEST_F(PartRenders, TwoHeardLayersAndALentRoomCountThree) {
    begin();
    app->sound().bank().toggle_layer(1);
    app->sound().bank().toggle_layer(2);
    // C lends its room and is then muted. A and B are heard, and the room is added: three layers.
    app->sound().bank().use_room(2);
    app->sound().bank().solo_or_mute(2, false);
    settle();
    ASSERT_TRUE(app->sound().bank().heard_layers().room_added);
    auto done = render(part, (scratch / "three.wav").string());
    ASSERT_TRUE(done);
    EXPECT_EQ(text(done->args.at(1)), "done") << text(done->args.at(3));
    EXPECT_TRUE(text(done->args.at(3)).ends_with(" s, 3 layers")) << text(done->args.at(3));
}

TEST(PartVelocities, TheCurveShapesNoteOnsOnlyWhenItAppliesToAllNotes) {
    using tarnvik_core::midi::Event;
    using tarnvik_core::midi::EventKind;
    touch::Touch touch;  // linear
    touch.softest = 0;   // read as 1
    touch.loudest = 101;
    const std::vector<Event> played{{EventKind::NoteOn{60, 127}, 0.0, 0}, {EventKind::NoteOn{61, 64}, 0.0, 0},
                                    {EventKind::NoteOn{62, 0}, 0.0, 0}, {EventKind::NoteOff{60}, 1.0, 0}};
    std::vector<Event> events = played;
    // all is off, so the curve leaves a part's notes as they are.
    apply_touch(touch, events);  // this keyboard's curve only
    EXPECT_EQ(events, played);
    touch.all = true;
    apply_touch(touch, events);
    // The numbers fit a straight line from 1..127 onto 1..101: 127 gives 101, and 64 gives 1 + 63
    // × 100 / 126 = 51. A velocity of 0 and the note-off stay as they were.
    EXPECT_EQ(events[0].kind, EventKind(EventKind::NoteOn{60, 101}));
    EXPECT_EQ(events[1].kind, EventKind(EventKind::NoteOn{61, 51}));
    EXPECT_EQ(events[2].kind, EventKind(EventKind::NoteOn{62, 0}));
    EXPECT_EQ(events[3], played[3]);
    // No curve leaves the events unchanged.
    apply_touch(std::nullopt, events);
    EXPECT_EQ(events[0].kind, EventKind(EventKind::NoteOn{60, 101}));
}

}  // namespace
}  // namespace tarnvik::live

// The follower as a pure function of (playing, position, wall time): each
// scenario is a list of steps with what must reach the port at each.
#include <gtest/gtest.h>

#include <vector>

#include "tarnvik/midiout/follower.hpp"

namespace tarnvik::midiout {
namespace {

struct Recorder {
    std::vector<Bytes>* out;
    bool send(const Bytes& m) {
        out->push_back(m);
        return true;
    }
};

const Song SONG{{
    {0.0, {0x90, 60, 100}},
    {0.0, {0xB0, 11, 90}},  // expression
    {0.1, {0xE0, 0, 96}},   // bend up
    {0.2, {0xB0, 64, 127}}, // sustain down
    {0.5, {0x80, 60, 0}},
    {1.0, {0x91, 62, 80}},
    {6.0, {0x80 | 1, 62, 0}},
    {6.15, {0x90, 64, 70}},
}};

struct Step {
    bool playing;
    double p, w;
    std::vector<Bytes> sent;
};

void run(const std::vector<Step>& steps) {
    std::vector<Bytes> out;
    Follower<Recorder> follower(SONG, Recorder{&out});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i << " p=" << steps[i].p << " w=" << steps[i].w);
        out.clear();
        follower.step(steps[i].playing, steps[i].p, steps[i].w);
        EXPECT_EQ(out, steps[i].sent);
    }
}

TEST(Follower, StartsAfterSixtySteadyMillisecondsAndSendsDueMessages) {
    // As the send command drives it: the song starts 0.2 s before position 0.
    run({
        {true, -0.2, 0.0, {}},
        {true, -0.17, 0.03, {}},
        {true, -0.15, 0.05, {}},   // not steady for 60 ms yet
        {true, -0.14, 0.06, {}},   // following from here: nothing due yet
        {true, 0.0, 0.2, {{0x90, 60, 100}, {0xB0, 11, 90}}},
        {true, 0.25, 0.45, {{0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 0.55, 0.75, {{0x80, 60, 0}}},
    });
}

TEST(Follower, AMovingStartPositionRestartsTheWatch) {
    run({
        {true, 0.0, 0.0, {}},
        {true, 0.5, 0.05, {}},  // jumped while watched: watching starts again here
        {true, 0.52, 0.07, {}},
        // 60 ms steady since 0.05: following from 0.56, controllers as they stand there.
        {true, 0.56, 0.11, {{0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 1.2, 0.75, {{0x91, 62, 80}}},
    });
}

TEST(Follower, ANoteBeganBeforeTheStartIsNotSentButControllersStand) {
    run({
        {true, 0.3, 0.0, {}},
        {true, 0.36, 0.06, {{0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 0.6, 0.3, {}},  // nor its note-off: the port never heard it begin
        {true, 1.1, 0.8, {{0x91, 62, 80}}},
    });
}

TEST(Follower, APauseEndsEachHeldNoteOnceAndTheResumeSendsNoSecondOff) {
    run({
        {true, -0.1, 0.0, {}},
        {true, -0.04, 0.06, {}},
        {true, 0.25, 0.35, {{0x90, 60, 100}, {0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        // Paused while 60 sounds: its one note-off, then the controllers back.
        {false, 0.3, 0.4, {{0x80, 60, 0}, {0xB0, 11, 127}, {0xE0, 0x00, 0x40}, {0xB0, 64, 0}}},
        {false, 0.3, 0.45, {}},
        {true, 0.3, 0.5, {}},
        {true, 0.36, 0.56, {{0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 0.6, 0.8, {}},  // the song's own note-off for 60 comes due: already sent at the pause
        {true, 1.1, 1.3, {{0x91, 62, 80}}},
        {true, 6.05, 6.25, {{0x81, 62, 0}}},  // a note begun after the resume ends as the song says
    });
}

TEST(Follower, AJumpSilencesWithDefaultsThenRestoresAtTheTarget) {
    run({
        {true, 0.3, 0.0, {}},
        {true, 0.36, 0.06, {{0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 1.1, 0.8, {{0x91, 62, 80}}},
        // Five seconds forward: note-off, then bend centred, expression full, sustain up.
        {true, 6.05, 0.81, {{0x81, 62, 0}, {0xB0, 11, 127}, {0xE0, 0x00, 0x40}, {0xB0, 64, 0}}},
        {true, 6.08, 0.84, {}},
        // Steady: the song's controllers as they stand at 6.12, then its messages from there.
        {true, 6.12, 0.88, {{0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 6.2, 0.96, {{0x90, 64, 70}}},
    });
}

TEST(Follower, AStopSilencesOnceAndStaysQuiet) {
    run({
        {true, 0.3, 0.0, {}},
        {true, 0.36, 0.06, {{0xB0, 11, 90}, {0xE0, 0, 96}, {0xB0, 64, 127}}},
        {true, 1.1, 0.8, {{0x91, 62, 80}}},
        {false, 1.1, 0.9, {{0x81, 62, 0}, {0xB0, 11, 127}, {0xE0, 0x00, 0x40}, {0xB0, 64, 0}}},
        {false, 1.1, 1.0, {}},
        {true, 1.1, 1.1, {}},  // playing again: watched first
    });
}

TEST(Follower, SmallDriftIsPulledInWithoutASilence) {
    std::vector<Bytes> out;
    Follower<Recorder> follower(SONG, Recorder{&out});
    follower.step(true, 0.0, 0.0);
    follower.step(true, 0.06, 0.06);
    ASSERT_TRUE(follower.following());
    // The song runs 50 ms behind the wall clock: within tolerance, no silence.
    for (double w = 0.07; w < 0.9; w += 0.001) follower.step(true, w - 0.05, w);
    EXPECT_TRUE(follower.following());
    for (const Bytes& m : out) EXPECT_NE(m, (Bytes{0xE0, 0x00, 0x40}));
}

TEST(Follower, NoteOffsGoOutOnlyForNotesStartedAndNotYetEnded) {
    std::vector<Bytes> out;
    Follower<Recorder> follower(Song{}, Recorder{&out});
    follower.send({0x93, 60, 90});
    follower.send({0x93, 60, 91});
    follower.send({0x94, 62, 90});
    follower.send({0x83, 60, 0});
    follower.send({0x84, 61, 0});  // never started
    follower.send({0x85, 62, 0});  // started on another channel
    EXPECT_EQ(out, (std::vector<Bytes>{{0x93, 60, 90}, {0x93, 60, 91}, {0x94, 62, 90}, {0x83, 60, 0}}));
    EXPECT_EQ(follower.held().size(), 2u);
    out.clear();
    follower.silence();
    EXPECT_EQ(out, (std::vector<Bytes>{{0x83, 60, 0}, {0x84, 62, 0}}));  // in the order they began
    out.clear();
    follower.send({0x83, 60, 0});  // the song's own off after the silence
    follower.send({0x93, 64, 0});  // a note-on of velocity 0 ends a note too
    follower.silence();
    EXPECT_TRUE(out.empty());
}

// A port whose queue is full refuses a message: what it refused never sounds,
// so the follower neither ends a refused note nor forgets one it failed to end.
TEST(Follower, WhatThePortRefusedIsNeitherHeldNorReleased) {
    struct Refusing {
        std::vector<Bytes>* out;
        const bool* refuse;
        bool send(const Bytes& m) {
            if (*refuse) return false;
            out->push_back(m);
            return true;
        }
    };
    std::vector<Bytes> out;
    bool refuse = true;
    Follower<Refusing> follower(Song{}, Refusing{&out, &refuse});
    follower.send({0x90, 60, 100});  // refused: the port never heard it begin
    refuse = false;
    follower.send({0x80, 60, 0});
    follower.silence();
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(follower.held().empty());

    follower.send({0x90, 62, 100});
    refuse = true;
    follower.send({0x80, 62, 0});  // refused: 62 still sounds
    refuse = false;
    follower.silence();
    EXPECT_EQ(out, (std::vector<Bytes>{{0x90, 62, 100}, {0x80, 62, 0}}));
}

TEST(Follower, SilenceResetsEachControllerToItsDefault) {
    struct Case {
        Bytes sent, reset;
    };
    const Case cases[] = {
        {{0xB2, 1, 100}, {0xB2, 1, 0}},      {{0xB2, 11, 3}, {0xB2, 11, 127}}, {{0xB2, 74, 0}, {0xB2, 74, 64}},
        {{0xB2, 64, 127}, {0xB2, 64, 0}},    {{0xB2, 66, 127}, {0xB2, 66, 0}}, {{0xB2, 67, 127}, {0xB2, 67, 0}},
        {{0xE5, 0x11, 0x00}, {0xE5, 0x00, 0x40}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> out;
        Follower<Recorder> follower(Song{}, Recorder{&out});
        follower.send(c.sent);
        follower.send(c.sent);  // remembered once
        out.clear();
        follower.silence();
        EXPECT_EQ(out, (std::vector<Bytes>{c.reset})) << int(c.sent[0]) << " " << int(c.sent[1]);
    }
}

}  // namespace
}  // namespace tarnvik::midiout

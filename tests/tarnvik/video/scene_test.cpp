// One frame at a moment, measured on its pixels: where a falling note stands,
// its colour, the lit keys, the fade, the progress bar; and that a frame
// costs no memory and depends only on its moment.
#include "tarnvik/video/draw.hpp"

#include "support/realtime_guard.hpp"
#include "tarnvik/video/frame_check.hpp"

#include <gtest/gtest.h>

namespace tarnvik::video::draw {
namespace {

using testing::KeepOnFailure;
using testing::painter;
using testing::pixel;

song::Song song_of(std::vector<song::Note> notes, double length = 10.0) {
    song::Song s;
    s.notes = std::move(notes);
    s.length = length;
    for (const song::Note& n : s.notes) s.parts = s.parts || (n.channel >= 10 && n.channel <= 12);
    return s;
}

// One painter, and its frames at moments.
struct Scenes {
    Painter painter;
    Scenes(Look look, song::Song song) : painter(testing::painter(std::move(look), std::move(song))) {}
    Picture at(double t) const {
        Picture frame = Picture::filled(painter.base.width, painter.base.height, {});
        painter.scene(t, frame);
        return frame;
    }
    // The centre column of a key, and a row of its keyboard part below the black keys.
    std::int64_t column(int key) const { return at_pixel(painter.keys[key].x + painter.keys[key].width / 2); }
    Rgb falling(const Picture& frame, int key, std::int64_t row) const { return pixel(frame, column(key), row); }
    Rgb lit(const Picture& frame, int key) const {
        return pixel(frame, column(key), painter.geometry.keys_top + painter.geometry.keys_height - 10);
    }
};

TEST(VideoScene, ANoteFallsOntoTheKeyboardAndLightsItsKey) {
    const Scenes s(Look{}, song_of({{5.0, 6.0, 60, 0, 127}}));
    const ThemeColours& q = colours_of(ThemeName::Quillo);

    // 0.1 s before its start the lower end is 46.15 px above the keyboard: row 1454.
    const Picture before = s.at(4.9);
    KeepOnFailure keep_before(before, "before");
    EXPECT_EQ(s.falling(before, 60, 1454), q.note);
    EXPECT_EQ(s.falling(before, 60, 1455), q.background);
    EXPECT_EQ(s.lit(before, 60), q.white_key);

    // At its start it reaches the key lines and its key is lit in the note's colour.
    const Picture at_start = s.at(5.0);
    KeepOnFailure keep_start(at_start, "start");
    EXPECT_EQ(s.falling(at_start, 60, 1495), q.note);
    EXPECT_EQ(s.lit(at_start, 60), q.note);
    EXPECT_EQ(s.lit(at_start, 62), q.white_key);

    // At its end neither.
    const Picture at_end = s.at(6.0);
    KeepOnFailure keep_end(at_end, "end");
    EXPECT_EQ(s.falling(at_end, 60, 1495), q.background);
    EXPECT_EQ(s.lit(at_end, 60), q.white_key);
}

TEST(VideoScene, LookAheadEndsUnderTheHeader) {
    const Scenes empty(Look{.bar = false}, song_of({}));
    const Scenes s(Look{.bar = false}, song_of({{2.5, 3.5, 64, 0, 127}, {2.6, 3.6, 60, 0, 127}, {2.7, 3.7, 62, 0, 127}}));
    const Picture nothing = empty.at(0.0), frame = s.at(0.0);
    KeepOnFailure keep(frame);
    // 2.6 s ahead the lower end is on row 300, under the header; later notes are not drawn.
    for (const int key : {60, 62})
        for (std::int64_t row = 0; row < 1500; ++row)
            ASSERT_EQ(s.falling(frame, key, row), s.falling(nothing, key, row)) << key << ", row " << row;
    // 2.5 s ahead it ends on row 346, inside the fade.
    EXPECT_NE(s.falling(frame, 64, 346), s.falling(nothing, 64, 346));
    EXPECT_EQ(s.falling(frame, 64, 347), s.falling(nothing, 64, 347));
}

TEST(VideoScene, NoteColours) {
    const ThemeColours& q = colours_of(ThemeName::Quillo);
    // One song with parts, a case a key.
    const Scenes s(Look{}, song_of({
                               {0.0, 10.0, 48, 0, 1},
                               {0.0, 10.0, 50, 0, 127},
                               {0.0, 10.0, 52, 10, 127},
                               {0.0, 10.0, 53, 11, 127},
                               {0.0, 10.0, 55, 12, 127},
                               {0.0, 10.0, 57, 10, 127},
                               {0.5, 10.0, 57, 11, 127},
                           }));
    const Picture frame = s.at(1.0);
    KeepOnFailure keep(frame);
    const struct {
        const char* what;
        int key;
        Rgb falling, lit;
    } cases[] = {
        // f = 1 × 0.45 ÷ 127 + 0.55: 55 % of the way from the background.
        {"velocity 1 in Quillo", 48, {45, 91, 151}, q.note},
        {"velocity 127", 50, q.note, q.note},
        {"channel 10 with parts", 52, q.part_a, q.part_a},
        {"channel 11 with parts", 53, q.part_b, q.part_b},
        {"channel 12 with parts", 55, q.note, q.note},
        {"two notes on one key: the later one's colour", 57, q.part_b, q.part_b},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.falling(frame, c.key, 1000), c.falling) << c.what;
        EXPECT_EQ(s.lit(frame, c.key), c.lit) << c.what;
    }

    // A note colour overrides shading and parts.
    const Scenes own(Look{.note_colour = Rgb{1, 2, 3}}, song_of({{0.0, 10.0, 60, 10, 1}}));
    const Picture coloured = own.at(1.0);
    KeepOnFailure keep_own(coloured, "own");
    EXPECT_EQ(own.falling(coloured, 60, 1000), (Rgb{1, 2, 3}));
    EXPECT_EQ(own.lit(coloured, 60), (Rgb{1, 2, 3}));
}

TEST(VideoScene, FadeUnderTheHeader) {
    // Row 350 of the tall shape: a = (400 − 350) × 255 ÷ 88 = 144.9, rounded 145,
    // over a flat note colour of (200, 100, 50): (145 × ground + 110 × note + 127) ÷ 255.
    const Scenes s(Look{.note_colour = Rgb{200, 100, 50}, .bar = false}, song_of({{0.0, 30.0, 60, 0, 127}}));
    const Picture frame = s.at(1.0);
    KeepOnFailure keep(frame);
    EXPECT_EQ(s.falling(frame, 60, 350), (Rgb{95, 53, 34}));
    EXPECT_EQ(s.falling(frame, 60, 311), colours_of(ThemeName::Quillo).background);  // the header
    EXPECT_EQ(s.falling(frame, 60, 400), (Rgb{200, 100, 50}));                       // below the fade
}

TEST(VideoScene, ProgressBar) {
    const ThemeColours& q = colours_of(ThemeName::Quillo);
    const struct {
        double length;
        std::vector<double> track_only, half, full;
    } cases[] = {
        {10.0, {0.0, -1.0}, {5.0}, {10.0, 50.0}},
        {0.0, {0.0}, {}, {0.001, 7.0}},  // a song of length 0: full for any t > 0
    };
    for (const auto& c : cases) {
        const Scenes s(Look{}, song_of({}, c.length));
        const auto expect = [&](double t, Rgb start, Rgb end) {
            const Picture frame = s.at(t);
            KeepOnFailure keep(frame);
            EXPECT_EQ(pixel(frame, 72 + 10, 333), start) << c.length << ", t " << t;
            EXPECT_EQ(pixel(frame, 1080 - 72 - 10, 333), end) << c.length << ", t " << t;
        };
        for (const double t : c.track_only) expect(t, q.bar_track, q.bar_track);
        for (const double t : c.half) expect(t, q.bar_fill, q.bar_track);
        for (const double t : c.full) expect(t, q.bar_fill, q.bar_fill);
    }
}

TEST(VideoScene, KeysOffTheKeyboardAreNeitherDrawnNorLit) {
    const Scenes empty(Look{}, song_of({}));
    const Scenes outside(Look{}, song_of({{0.0, 10.0, 20, 0, 127}, {0.5, 10.0, 109, 0, 127}}));
    EXPECT_EQ(outside.at(1.0).pixels, empty.at(1.0).pixels);
}

TEST(VideoScene, SameMomentSameBytesAndNoMemory) {
    // A dense song of a minute: chords of three every 0.1 s.
    std::vector<song::Note> notes;
    for (int i = 0; i < 600; ++i)
        for (int k = 0; k < 3; ++k)
            notes.push_back({i * 0.1, i * 0.1 + 0.4, static_cast<std::uint8_t>(40 + (i * 7 + k * 4) % 50), 0,
                             static_cast<std::uint8_t>(40 + i % 80)});
    const Painter p = painter(Look{}, song_of(std::move(notes), 60.0));
    Picture first = Picture::filled(p.base.width, p.base.height, {});
    Picture again = Picture::filled(p.base.width, p.base.height, {1, 1, 1});
    p.scene(30.0, first);
    const auto before = tarnvik_core::testing::allocations_here();
    for (const double t : {10.0, 45.5, 30.0}) p.scene(t, again);
    const auto after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
    EXPECT_EQ(again.pixels, first.pixels);

    // A picture of another size is an internal error, not a frame.
    Picture small = Picture::filled(p.base.width, p.base.height - 1, {});
    EXPECT_DEATH(p.scene(1.0, small), "another size");
}

}  // namespace
}  // namespace tarnvik::video::draw

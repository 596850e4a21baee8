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

struct Frame {
    Painter painter;
    Picture picture;
    Frame(Look look, song::Song song, double t)
        : painter(testing::painter(std::move(look), std::move(song))),
          picture(Picture::filled(painter.base.width, painter.base.height, {})) {
        painter.scene(t, picture);
    }
    // The centre column of a key, and a row of its keyboard part below the black keys.
    std::int64_t column(int key) const { return at_pixel(painter.keys[key].x + painter.keys[key].width / 2); }
    std::int64_t key_row() const { return painter.geometry.keys_top + painter.geometry.keys_height - 10; }
    Rgb falling(int key, std::int64_t row) const { return pixel(picture, column(key), row); }
    Rgb key(int key) const { return pixel(picture, column(key), key_row()); }
};

TEST(VideoScene, ANoteFallsOntoTheKeyboardAndLightsItsKey) {
    const Look look{};
    const song::Song song = song_of({{5.0, 6.0, 60, 0, 127}});
    const Rgb note = colours_of(ThemeName::Quillo).note, ground = colours_of(ThemeName::Quillo).background;

    // 0.1 s before its start the lower end is 46.15 px above the keyboard: row 1454.
    const Frame before(look, song, 4.9);
    KeepOnFailure keep_before(before.picture, "before");
    EXPECT_EQ(before.falling(60, 1454), note);
    EXPECT_EQ(before.falling(60, 1455), ground);
    EXPECT_EQ(before.key(60), colours_of(ThemeName::Quillo).white_key);

    // At its start it reaches the key lines and its key is lit in the note's colour.
    const Frame at_start(look, song, 5.0);
    KeepOnFailure keep_start(at_start.picture, "start");
    EXPECT_EQ(at_start.falling(60, 1495), note);
    EXPECT_EQ(at_start.key(60), note);
    EXPECT_EQ(at_start.key(62), colours_of(ThemeName::Quillo).white_key);

    // At its end neither.
    const Frame at_end(look, song, 6.0);
    KeepOnFailure keep_end(at_end.picture, "end");
    EXPECT_EQ(at_end.falling(60, 1495), ground);
    EXPECT_EQ(at_end.key(60), colours_of(ThemeName::Quillo).white_key);
}

TEST(VideoScene, LookAheadEndsUnderTheHeader) {
    const Look look{.bar = false};
    const Frame empty(look, song_of({}), 0.0);
    // 2.6 s ahead the lower end is on row 300, under the header; later notes are not drawn.
    for (const double start : {2.6, 2.7}) {
        const Frame ahead(look, song_of({{start, start + 1, 60, 0, 127}}), 0.0);
        EXPECT_EQ(ahead.picture.pixels, empty.picture.pixels) << start;
    }
    // 2.5 s ahead it ends on row 346, inside the fade.
    const Frame near(look, song_of({{2.5, 3.5, 60, 0, 127}}), 0.0);
    KeepOnFailure keep(near.picture);
    EXPECT_NE(near.falling(60, 346), empty.falling(60, 346));
    EXPECT_EQ(near.falling(60, 347), empty.falling(60, 347));
}

TEST(VideoScene, NoteColours) {
    const ThemeColours& q = colours_of(ThemeName::Quillo);
    const Rgb own{1, 2, 3};
    const struct {
        const char* what;
        std::vector<song::Note> notes;
        std::optional<Rgb> note_colour;
        Rgb falling, lit;
    } cases[] = {
        // f = 1 × 0.45 ÷ 127 + 0.55: 55 % of the way from the background.
        {"velocity 1 in Quillo", {{0.0, 10.0, 60, 0, 1}}, {}, {45, 91, 151}, q.note},
        {"velocity 127", {{0.0, 10.0, 60, 0, 127}}, {}, q.note, q.note},
        {"channel 10 with parts", {{0.0, 10.0, 60, 10, 127}}, {}, q.part_a, q.part_a},
        {"channel 11 with parts", {{0.0, 10.0, 60, 11, 127}}, {}, q.part_b, q.part_b},
        {"channel 12 with parts", {{0.0, 10.0, 60, 12, 127}}, {}, q.note, q.note},
        {"a note colour overrides shading and parts", {{0.0, 10.0, 60, 10, 1}}, own, own, own},
        {"two notes on one key: the later one's colour",
         {{0.0, 10.0, 60, 10, 127}, {0.5, 10.0, 60, 11, 127}}, {}, q.part_b, q.part_b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame f(Look{.note_colour = c.note_colour}, song_of(c.notes), 1.0);
        KeepOnFailure keep(f.picture, c.what);
        EXPECT_EQ(f.falling(60, 1000), c.falling);
        EXPECT_EQ(f.key(60), c.lit);
    }
}

TEST(VideoScene, FadeUnderTheHeader) {
    // Row 350 of the tall shape: a = (400 − 350) × 255 ÷ 88 = 144.9, rounded 145,
    // over a flat note colour of (200, 100, 50): (145 × ground + 110 × note + 127) ÷ 255.
    const Frame f(Look{.note_colour = Rgb{200, 100, 50}, .bar = false}, song_of({{0.0, 30.0, 60, 0, 127}}), 1.0);
    KeepOnFailure keep(f.picture);
    EXPECT_EQ(f.falling(60, 350), (Rgb{95, 53, 34}));
    EXPECT_EQ(f.falling(60, 311), colours_of(ThemeName::Quillo).background);  // the header
    EXPECT_EQ(f.falling(60, 400), (Rgb{200, 100, 50}));                       // below the fade
}

TEST(VideoScene, ProgressBar) {
    const ThemeColours& q = colours_of(ThemeName::Quillo);
    const struct {
        double length, t;
        Rgb start, end;
    } cases[] = {
        {10.0, 0.0, q.bar_track, q.bar_track}, {10.0, 10.0, q.bar_fill, q.bar_fill},
        {10.0, 50.0, q.bar_fill, q.bar_fill},   {10.0, 5.0, q.bar_fill, q.bar_track},
        {0.0, 0.001, q.bar_fill, q.bar_fill},   {0.0, 0.0, q.bar_track, q.bar_track},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const Frame f(Look{}, song_of({}, c.length), c.t);
        KeepOnFailure keep(f.picture);
        EXPECT_EQ(pixel(f.picture, 72 + 10, 333), c.start);
        EXPECT_EQ(pixel(f.picture, 1080 - 72 - 10, 333), c.end);
    }
}

TEST(VideoScene, KeysOffTheKeyboardAreNeitherDrawnNorLit) {
    const Frame empty(Look{}, song_of({}), 1.0);
    const Frame outside(Look{}, song_of({{0.0, 10.0, 20, 0, 127}, {0.5, 10.0, 109, 0, 127}}), 1.0);
    EXPECT_EQ(outside.picture.pixels, empty.picture.pixels);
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
}

}  // namespace
}  // namespace tarnvik::video::draw

// The on-screen keyboard and the keyboard strip: geometry, velocities by the
// height of a press, dragging, lighting, the sustain pedal bar and the lines
// under the hint strip.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/keyboard.hpp"
#include "tarnvik/live/gui/keyboard_strip.hpp"
#include "tarnvik/live/gui/setting_panels.hpp"
#include "tarnvik/player/keys.hpp"

#include <imgui_internal.h>

namespace tarnvik::live::gui::testing {
namespace {

using tarnvik_core::midi::EventKind;
// Used to check that geometry and hit testing reject coordinates that are not numbers.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(KeyboardGeometry, KeysAreAtMost28WideAndTheBlockIsCentred) {
    struct Case {
        Rect rect;
        float key_width;
        float left;
    };
    // 1600 points hold 52 white keys at the 28-point limit (1456), leaving 144, so the block
    // starts at 72. The second rectangle is shifted by 100, giving 172. At 520 points, 520 / 52 =
    // 10 per key, with no margin left.
    const Case cases[] = {
        {{0, 0, 1600, 84}, 28.0f, 72.0f},
        {{100, 10, 1700, 94}, 28.0f, 172.0f},
        {{0, 0, 520, 84}, 10.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const KeyboardGeometry keys = keyboard_geometry(c.rect);
        EXPECT_FLOAT_EQ(keys.key_width, c.key_width);
        EXPECT_FLOAT_EQ(keys.left, c.left);
        // The last white key (index 51) ends one point short of where a 53rd would start, so keys
        // do not share their edge.
        EXPECT_FLOAT_EQ(white_key_rect(keys, 51).right, c.left + 52 * c.key_width - 1);
    }
    const KeyboardGeometry keys = keyboard_geometry({0, 0, 1600, 84});
    const Rect black = black_key_rect(keys, 22);  // A#0, over the gap after A0
    // A black key is 0.6 of a white key wide (16.8) and 0.62 of the height deep (52.08). It starts
    // 0.3 of a key (8.4) before the gap, so it sits centred over it.
    EXPECT_FLOAT_EQ(black.width(), 16.8f);
    EXPECT_FLOAT_EQ(black.height(), 52.08f);
    EXPECT_FLOAT_EQ(black.left, 72.0f + 28.0f - 8.4f);
    // Maps a white key's index to its note: 0 is A0 (21), 23 is middle C (60) and 51 is C8 (108).
    EXPECT_EQ(white_key(0), 21);
    EXPECT_EQ(white_key(23), 60);
    EXPECT_EQ(white_key(51), 108);
}

TEST(KeyboardGeometry, APressGivesTheKeyAndItsVelocityByHeight) {
    const KeyboardGeometry keys = keyboard_geometry({0, 100, 1600, 184});
    const float c4 = 72.0f + 23 * 28.0f;          // middle C's left edge
    const float c_sharp = c4 + 28.0f - 0.3f * 28.0f;  // C#4's left edge
    struct Case {
        float x, y;
        KeyHit hit;
    };
    // Velocity runs from 4 at a key's top to 120 at its bottom, measured down that key's own
    // height. Half way down the 84-point white key gives 4 + 116 / 2 = 62. At y 120, a black key
    // (52.08 deep) gives 20 / 52.08 × 116 + 4 ≈ 49, and the white key beside it gives 20 / 84 ×
    // 116 + 4 ≈ 32. Both edges of the black key count as the black key. Points in the margins play
    // the nearest end key.
    const Case cases[] = {
        {c4 + 4, 100, {60, 4}},                     // a white key's top edge
        {c4 + 4, 184, {60, 120}},                   // its bottom edge
        {c4 + 4, 142, {60, 62}},                    // half way
        {c_sharp + 2, 100 + 0.31f * 84, {61, 62}},  // half way down a black key
        {c_sharp, 120, {61, 49}},                   // on a black key's edge: the black key
        {c_sharp + 0.6f * 28, 120, {61, 49}},
        {c_sharp - 0.5f, 120, {60, 32}},            // beside it: the white key, by its own height
        {1590, 150, {108, 73}},                     // past C8, inside the rectangle
        {10, 150, {21, 73}},                        // left of A0, inside the rectangle
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_at(keys, c.x, c.y), std::optional(c.hit)) << c.x << ", " << c.y;
    }
    // A point above the rectangle, past its right edge, or a NaN coordinate hits nothing.
    EXPECT_EQ(key_at(keys, 800, 99), std::nullopt);
    EXPECT_EQ(key_at(keys, 1601, 150), std::nullopt);
    EXPECT_EQ(key_at(keys, NaN, 150), std::nullopt);
}

TEST(KeyboardGeometry, NarrowOrBrokenRectanglesPlayNothing) {
    // Zero width, a right edge left of the left edge, and NaN in a width or a top all give a
    // geometry that is not usable.
    for (const Rect rect : {Rect{0, 0, 0, 84}, Rect{10, 0, 5, 84}, Rect{0, 0, NaN, 84}, Rect{0, NaN, 500, 84}}) {
        const KeyboardGeometry keys = keyboard_geometry(rect);
        EXPECT_FALSE(keys.usable());
        EXPECT_EQ(key_at(keys, 1, 1), std::nullopt);
    }
    // 142 points hold no keys and the pedal bar; 143 do.
    EXPECT_EQ(strip_places({0, 0, 142, 992}), std::nullopt);
    EXPECT_EQ(strip_places({0, 0, NaN, 992}), std::nullopt);
    ASSERT_TRUE(strip_places({0, 0, 143, 992}));
    const StripPlaces wide = *strip_places({0, 0, 1600, 992});
    // At 1600 × 992 the keys span 1456 points, exactly 52 × 28, and the pedal bar is 112 wide to
    // their right.
    EXPECT_EQ(wide.keys, (Rect{9, 904, 1465, 988}));
    EXPECT_EQ(wide.pedal, (Rect{1479, 932, 1591, 960}));
    const StripPlaces narrow = *strip_places({0, 0, 750, 992});
    EXPECT_LT(narrow.keys.width() / 52, 28.0f);
    // A narrow window shrinks the keys below 28. The keys-and-pedal block is centred, so its left
    // margin equals its right margin.
    EXPECT_FLOAT_EQ(narrow.keys.left - 8.0f, 750 - 8.0f - narrow.pedal.right) << "centred";
}

TEST(KeyboardGeometry, PedalDepthsAlongTheBar) {
    struct Case {
        float x;
        std::uint8_t depth;
    };
    // The bar is 112 wide from the given left edge. The first twentieth (5.6 points) is a dead
    // zone giving 0. Beyond it, depth is x / 112 × 127 rounded: 5.7 gives 6, and 56 gives 63.5,
    // rounded to 64. Past the bar it stays at 127, and NaN gives 0.
    const Case cases[] = {{-10, 0}, {0, 0}, {5.5f, 0}, {5.7f, 6}, {56, 64}, {112, 127}, {500, 127}, {NaN, 0}};
    for (const Case& c : cases) EXPECT_EQ(pedal_depth(100 + c.x, 100), c.depth) << c.x;
    // An infinite position clamps to the top depth rather than failing.
    EXPECT_EQ(pedal_depth(std::numeric_limits<float>::infinity(), 0), 127);
}

TEST(KeyboardGeometry, KeysLetGoDarkenAtOnceAndTheMouseKeyLights) {
    KeysView keys;
    // down is held in 64-bit words: word 0 holds notes 0 to 63, word 1 from 64, so bit 0 of word 1
    // is key 64.
    keys.down[0] = (1ull << 40) | (1ull << 50);
    keys.down[1] = 1ull << (64 - 64);  // key 64
    keys.letting_go = {40};
    keys.mouse_key = 70;
    // A key letting go is dark even though still down, and the mouse's key is lit even though not
    // down, leaving exactly three keys lit.
    const std::bitset<128> lit = lit_keys(keys);
    EXPECT_FALSE(lit[40]) << "let go on the screen, still held in the ring";
    EXPECT_TRUE(lit[50]);
    EXPECT_TRUE(lit[64]);
    EXPECT_TRUE(lit[70]);
    EXPECT_EQ(lit.count(), 3u);
}

TEST(KeyboardGeometry, TheKeySentShowsInItsOwnFrame) {
    // The ring still hears 60 and 62 down: the note-offs are ahead.
    struct Case {
        const char* what;
        std::optional<std::uint8_t> held;       // the screen's key in the view
        std::vector<std::uint8_t> letting_go;   // in the view
        std::optional<std::uint8_t> pressed;    // sent in this frame; none: the key held let go
        std::vector<std::uint8_t> lit;
    };
    // Each case starts with 60 and 62 down in the ring. The key the mouse held before goes dark as
    // soon as another press or a release is sent, even though its note-off has not arrived. A key
    // letting go that is pressed again lights at once.
    const Case cases[] = {
        {"a first press", std::nullopt, {}, 64, {60, 62, 64}},
        {"a drag to the next key lets the first go", 60, {}, 64, {62, 64}},
        {"the key let go", 60, {}, std::nullopt, {62}},
        {"a key let go and pressed again", 60, {62}, 62, {62}},
    };
    for (const Case& c : cases) {
        KeysView keys;
        keys.down[0] = (1ull << 60) | (1ull << 62);
        keys.mouse_key = c.held;
        keys.letting_go = c.letting_go;
        // keys_sent returns the view with this frame's press applied, so the screen can light what
        // was sent before the ring hears it.
        const KeysView sent = keys_sent(keys, c.pressed);
        EXPECT_EQ(sent.mouse_key, c.pressed) << c.what;
        std::bitset<128> lit;
        for (const std::uint8_t key : c.lit) lit[key] = true;
        EXPECT_EQ(lit_keys(sent), lit) << c.what;
    }
}

TEST(HintLine, NumbersAndTheNoticesUnderIt) {
    struct Case {
        double value;
        const char* text;
    };
    // 1 shows two decimals while 20 shows none, and 150.4 rounds to 150, so how many decimals
    // appear depends on the value's size, not only on its fraction.
    const Case cases[] = {{0, "0.00"}, {1, "1.00"}, {20, "20"}, {20000, "20000"}, {12.5, "12.5"}, {-3.25, "-3.25"},
                          {150.4, "150"}, {-12, "-12"}};
    for (const Case& c : cases) EXPECT_EQ(hint_number(c.value), c.text);

    std::array<float, 16> levels{};
    EXPECT_EQ(band_level_notice(levels), "");
    levels[1] = -6.0f;
    levels[9] = 1.25f;
    // Only non-zero levels are listed. Indices are shown as 1-based channels, with one decimal and
    // a sign, so index 9 at 1.25 reads "channel 10 +1.2 dB".
    EXPECT_EQ(band_level_notice(levels), "Band level from Scribbane: channel 2 -6.0 dB, channel 10 +1.2 dB");
}

class Keyboard : public GuiHarness {
protected:
    // The player's events come here instead of the render thread.
    player::Receiver<player::TimedEvent> catch_events() {
        // Replaces the player's event sender, so notes the GUI sends are collected here. It needs
        // the GUI opened first.
        auto [sender, receiver] = player::channel<player::TimedEvent>();
        gui->app().output().player().events = sender;
        return std::move(receiver);
    }
    static std::vector<player::TimedEvent> drained(player::Receiver<player::TimedEvent>& events) {
        std::vector<player::TimedEvent> out;
        while (auto e = events.try_recv()) out.push_back(*e);
        return out;
    }
    // The pointer is moved before the button goes down, in the same frame, so the press lands
    // where the pointer is.
    void press(float x, float y) { frame({platform::PointerMoved{x, y}, platform::ButtonEvent{{}, true, 0, x, y}}); }
    void release(float x, float y) { frame({platform::ButtonEvent{{}, false, 0, x, y}}); }

    // At 1600 × 992 the keys are 28 wide from x = 9, 904 to 988 high.
    static float white_x(std::size_t index) { return 9.0f + 28.0f * static_cast<float>(index) + 10.0f; }
    static constexpr float LOW = 975.0f;  // below the black keys
    static constexpr float PEDAL_LEFT = 1479.0f;
    static constexpr float PEDAL_Y = 954.0f;
};

TEST_F(Keyboard, DraggingMovesTheHeldKeyAndReleasingAnywhereLetsItGo) {
    open_gui();
    frame();
    auto events = catch_events();
    press(white_x(23), LOW);  // C4
    EXPECT_EQ(fill_at(white_x(23), LOW), palette::KEY_LIT) << "lit in the frame it is pressed";
    move_to(white_x(24), LOW);  // D4
    EXPECT_EQ(fill_at(white_x(23), LOW), palette::KEY_WHITE) << "let go: dark at once";
    EXPECT_EQ(fill_at(white_x(24), LOW), palette::KEY_LIT);
    move_to(white_x(24) + 5, LOW - 20);  // within D4
    move_to(800, 500);                   // out of the keyboard
    EXPECT_EQ(fill_at(white_x(24), LOW), palette::KEY_LIT) << "held while the button is";
    const auto sent = drained(events);
    const std::uint8_t low = 102;  // (975 − 904) / 84 × 116 + 4
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, EventKind(EventKind::NoteOn{60, low}));
    EXPECT_EQ(sent[1].kind, EventKind(EventKind::NoteOff{60}));
    EXPECT_EQ(sent[2].kind, EventKind(EventKind::NoteOn{62, low}));
    // The drag's note-off and the new note-on share a frame, so no gap opens between the two keys.
    EXPECT_EQ(sent[1].frame, sent[2].frame);

    // Releasing far from the keyboard still lets the held key go.
    release(800, 500);
    frame();
    const auto after = drained(events);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, EventKind(EventKind::NoteOff{62}));
    EXPECT_EQ(fill_at(white_x(24), LOW), palette::KEY_WHITE);
    EXPECT_FALSE(gui->mouse_key);
}

TEST_F(Keyboard, TheKeysTopAndBottomEdgesPlayTheSoftestAndLoudest) {
    open_gui();
    frame();
    auto events = catch_events();
    for (const float y : {904.0f, 988.0f}) {
        press(white_x(23), y);
        release(white_x(23), y);
    }
    frame();
    const auto sent = drained(events);
    // Two presses and releases give four events, with the note-ons at indices 0 and 2.
    ASSERT_EQ(sent.size(), 4u);
    // The key's top edge (904) plays the softest velocity and its bottom edge (988) the loudest.
    EXPECT_EQ(sent[0].kind, EventKind(EventKind::NoteOn{60, 4}));
    EXPECT_EQ(sent[2].kind, EventKind(EventKind::NoteOn{60, 120}));
}

TEST_F(Keyboard, WithTheKeysHiddenOnlyTheMousesKeyLights) {
    open_gui();
    // KEYS_OFF is global. It is reset before the checks, so it is not left set for later tests.
    player::KEYS_OFF.store(true);
    frame();
    press(white_x(30), LOW);
    frame();
    int lit = 0;
    for (std::size_t i = 0; i < WHITE_KEYS; ++i) lit += fill_at(white_x(i), LOW) == palette::KEY_LIT;
    player::KEYS_OFF.store(false);
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(fill_at(white_x(30), LOW), palette::KEY_LIT);
}

TEST_F(Keyboard, TheCKeysCarryTheirOctaves) {
    open_gui();
    frame();
    for (int octave = 1; octave <= 8; ++octave) {
        std::vector<TextDrawn> found = texts_reading(std::to_string(octave));
        // The same digits are drawn elsewhere higher up, so only those within the keys' height are
        // kept.
        std::erase_if(found, [](const TextDrawn& t) { return t.at.y < 904.0f; });  // the figures of the rows above
        ASSERT_EQ(found.size(), 1u) << octave;
        // C1 is the third white key (after A0 and B0) and each octave adds 7 white keys. The
        // figure is centred on its key, 14 points in.
        EXPECT_FLOAT_EQ(found[0].at.x, 9.0f + 28.0f * static_cast<float>(2 + 7 * (octave - 1)) + 14.0f);
        EXPECT_FLOAT_EQ(found[0].at.y, 980.0f);
        EXPECT_EQ(found[0].colour, palette::OCTAVE_LABEL);
    }
}

TEST_F(Keyboard, ANarrowWindowHasNoKeysAndNoPedal) {
    width_px = 300;  // the zoom floor: 750 × 496 points
    open_gui();
    frame();
    ASSERT_TRUE(gui->keys_rect);
    // 125 points is below the 143 the strip needs, so no keys are laid out.
    width_px = 50;  // 125 points at the zoom floor: no room for the keys
    height_px = 400;
    frame();
    EXPECT_FALSE(gui->keys_rect);
    click(25, 390);
    // A click where the keys would be holds no key once they are gone.
    EXPECT_FALSE(gui->app().midi().screen_keys().down);
}

TEST_F(Keyboard, ThePedalBarSendsEachNewDepthOnceOnTheKeysChannel) {
    ASSERT_TRUE(start());
    // B edited and off, A on and listening to channel 5.
    app->sound().bank().toggle_layer(2);
    app->sound().bank().switch_slot(1);
    // Bit 4 is the slot's fifth channel, so the pedal's events are expected on channel index 4.
    app->sound().bank().set_channels(0, 1u << 4);
    ASSERT_EQ(app->sound().bank().edit_slot(), 1u);
    ASSERT_FALSE(app->sound().bank().on()[1]);
    ASSERT_TRUE(app->sound().bank().on()[0]);
    open_gui();
    frame();
    auto events = catch_events();
    // Arming the take makes it record what is sent, so the pedal events can also be read back from
    // it below.
    gui->app().output().player().take->arm();

    press(PEDAL_LEFT + 3, PEDAL_Y);  // in the first twentieth: 0, sent for the press
    frame();                         // held still: nothing more
    move_to(PEDAL_LEFT + 56, PEDAL_Y);
    frame();
    move_to(PEDAL_LEFT + 112, PEDAL_Y);
    release(PEDAL_LEFT + 112, PEDAL_Y);
    const auto sent = drained(events);
    // The held frame after the press and the release at the same depth send nothing, so each depth
    // is sent only once. 56 and 112 points along the bar give 64 and 127, as in pedal_depth's
    // cases.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, EventKind(EventKind::Sustain{0}));
    EXPECT_EQ(sent[1].kind, EventKind(EventKind::Sustain{64}));
    EXPECT_EQ(sent[2].kind, EventKind(EventKind::Sustain{127}));
    for (const auto& e : sent) EXPECT_EQ(e.channel, 4);
    EXPECT_EQ(gui->app().midi().screen_pedal(), 127);
    const auto taken = gui->app().output().player().take->take_out().value_or(std::vector<keytake::Played>{});
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[2].second, EventKind(EventKind::Sustain{127}));
}

TEST_F(Keyboard, TheHintLineMarksAnEditButNotALoad) {
    open_gui();
    frame();
    const LiveView loaded = gui->app().view();
    ASSERT_FALSE(loaded.knobs.empty());
    const auto chosen = std::ranges::find_if(loaded.knobs, [](const KnobView& k) { return k.chosen; });
    ASSERT_NE(chosen, loaded.knobs.end());
    // Right after a load the line names the chosen knob's label and ends with its preset value.
    const std::string line = hint_line_text(loaded);
    EXPECT_TRUE(line.starts_with(chosen->label + ": ")) << line;
    EXPECT_TRUE(line.ends_with(", in the preset " + hint_number(chosen->loaded))) << line;
    // After an edit, the line ends with the unsaved-changes marker instead.
    gui->app().sound().knobs().set_knob_to("gain", -3.0, false);
    frame();
    EXPECT_TRUE(hint_line_text(gui->app().view()).ends_with("  \u00b7  * = changed, not saved"));

    LiveView none;
    EXPECT_EQ(hint_line_text(none), "") << "no slider shown";
}

// A value wider than its column beside the slider is cut there with "…" and
// read whole on the hint line; one that fits is left as it is.
TEST_F(Keyboard, AValueWiderThanItsColumnIsCutAndWholeOnTheHintLine) {
    open_gui();
    frame();
    struct Case {
        std::string text;
        bool chosen, cut;
    };
    // Each case is the value's text, whether its knob is chosen, and whether the text should be
    // cut. The same long text is cut whether or not its knob is chosen.
    const Case cases[] = {
        {"Under middle C", true, true}, {"Under middle C", false, true}, {"204.00000000000003 ms", false, true},
        {"Under C5", false, false},     {"Off", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.chosen ? " chosen" : ""));
        LiveView view;
        view.knobs.push_back(KnobView{.name = "pipe_auto_pedal", .label = "Auto pedal", .text = c.text, .chosen = c.chosen});
        bool cut = false;
        // cut is set by reference, telling whether the text was shortened.
        const std::string shown = value_shown(view.knobs[0], cut);
        EXPECT_EQ(cut, c.cut);
        if (c.cut) {
            EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
            // The ellipsis is three bytes in UTF-8, so dropping the last three bytes leaves the
            // kept prefix of the original.
            EXPECT_TRUE(c.text.starts_with(shown.substr(0, shown.size() - 3))) << shown;
            // The width is measured in the font the column uses: strong at 12.5 for the chosen
            // knob, mono at 12 otherwise.
            EXPECT_LE(text_width(shown, c.chosen ? Family::strong : Family::mono, c.chosen ? 12.5f : 12.0f), VALUE_COLUMN_PT);
        } else {
            EXPECT_EQ(shown, c.text);
        }
        // The whole value appears on the hint line only when the column had to cut it.
        EXPECT_EQ(hint_line_text(view).find(", now " + c.text) != std::string::npos, c.cut) << hint_line_text(view);
    }

    // On the pipe organ's panel: the automatic pedal "Under middle C" is drawn cut to the column.
    gui->app().run_action(act::SetEngine{.engine = 2});
    gui->app().run_action(act::SetSliders{.view = 3});
    frame();
    gui->app().sound().knobs().set_knob_to("pipe_auto_pedal", 2.0, false);
    frame();
    // The first drawn text starting "Under" is the value cell. It must carry the ellipsis and fit
    // the column.
    const auto drawn = std::ranges::find_if(texts, [](const TextDrawn& t) { return t.text.starts_with("Under"); });
    ASSERT_NE(drawn, texts.end());
    EXPECT_TRUE(drawn->text.ends_with("\u2026")) << drawn->text;
    EXPECT_LE(drawn->width, VALUE_COLUMN_PT);
}

TEST_F(Keyboard, TheTakeNoticeCountsItsNotes) {
    open_gui();
    frame();
    gui->app().run_action(act::TakeRecord{});
    frame();
    EXPECT_EQ(texts_reading("recording keys").size(), 1u);
    // The first TakeRecord starts recording, which shows the notice and a Stop button.
    EXPECT_EQ(texts_reading("\u25a0 Stop").size(), 1u);
    gui->app().midi().hold_key_at(true, 60, 90);
    gui->app().midi().hold_key_at(false, 0, 80);
    // The second TakeRecord stops recording. The two hold_key_at calls in between leave one note
    // in the take, hence the singular notice.
    gui->app().run_action(act::TakeRecord{});
    frame();
    std::vector<TextDrawn> found;
    for (const TextDrawn& t : texts)
        if (t.text.starts_with("1 note, ")) found.push_back(t);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].colour, palette::DIM_TEXT);
}

TEST_F(Keyboard, TheStatusShowsWholeOnHoverOnlyWhenTheTakeButtonsCoverIt) {
    open_gui();
    const auto tip_shown = [] {
        // ImGui draws its first tooltip in the window named "##Tooltip_00".
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->Active;
    };
    gui->app().clear_status();
    gui->app().say("Short.");
    // The pointer is moved twice, a point apart, over the status line; a short status shows no
    // tooltip there.
    move_to(20, 992 - 97);
    move_to(21, 992 - 97);
    EXPECT_FALSE(tip_shown());
    gui->app().clear_status();
    // A 200-character status shows its tooltip at the same place.
    gui->app().say(std::string(200, 'x'));
    move_to(20, 992 - 97);
    move_to(21, 992 - 97);
    EXPECT_TRUE(tip_shown());
}

}  // namespace
}  // namespace tarnvik::live::gui::testing

// The compare box on a live state with fake engines, driven by scripted
// pointer and keys: its count line, the rows and their locks, All at once,
// Put all back, the settings on no panel, the file's Play, and the ways out.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"

namespace tarnvik::live::gui::testing {
namespace compare_box_test {

namespace fs = std::filesystem;
using tarnvik_core::params::Params;
using tarnvik_core::params::SPECS;
using live::testing::FakeBuilds;

// [section] the texts and positions, alone

TEST(CompareTexts, TheCountLineCountsTheSettingsOnNoPanelAsOneSlider) {
    Compare compare;
    compare.other_name = "Cathedral";
    EXPECT_EQ(compare_count(compare), "No slider differs: the two are the same piano.");
    compare.rows = {{"Drawbars", "upper_16"}};
    EXPECT_EQ(compare_count(compare), "1 slider differs. Each row goes from yours on the left to Cathedral's on the "
                                      "right: drag it, or turn the wheel over it.");
    compare.hidden = true;
    EXPECT_TRUE(compare_count(compare).starts_with("2 sliders differ. ")) << compare_count(compare);
    compare.rows.clear();
    EXPECT_TRUE(compare_count(compare).starts_with("1 slider differs. ")) << compare_count(compare);
}

TEST(CompareTexts, APositionRunsFromYoursToTheOthersEitherWayAndStaysWithin) {
    struct Case {
        double current, yours, other, position;
    } cases[] = {
        {2.0, 2.0, 6.0, 0.0}, {6.0, 2.0, 6.0, 1.0}, {3.0, 2.0, 6.0, 0.25},
        {5.0, 6.0, 2.0, 0.25},  // the other below yours
        {6.0, 6.0, 2.0, 0.0},   // at yours, the other below: 0, not −0 (which prints "-0%")
        {7.0, 6.0, 2.0, 0.0},   {9.0, 2.0, 6.0, 1.0},   {-1.0, 2.0, 6.0, 0.0},
        {2.0, 2.0, 2.0 + 1e-13, 0.0},  // no span to stand on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} in {}..{}", c.current, c.yours, c.other));
        const double position = compare_position(c.current, c.yours, c.other);
        EXPECT_DOUBLE_EQ(position, c.position);
        EXPECT_FALSE(std::signbit(position));
    }
}

// [section] the box on the live state

class CompareBox : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        fakes = std::make_shared<FakeBuilds>();
        ASSERT_TRUE(start_in(scratch / "home"));
        settle();
        start_sound = app->sound().bank().edited();
        open_gui();
        frame();
    }

    Params start_sound;

    // The i-th knob of the first panel and a value of it other than its default.
    static std::pair<std::string_view, double> knob(std::size_t i) {
        const std::string_view name = knob_display::PANELS[0].names[i];
        const auto& spec = SPECS[*Params::index(name)];
        return {name, spec.default_value == spec.max ? spec.min : spec.max};
    }
    // A user preset called `name` of the starting sound with `change` made to it.
    std::string preset(const std::string& name, const std::function<void(Params&)>& change) {
        Params sound = start_sound;
        change(sound);
        std::string text;
        for (const auto& [code, value] : sound.iter()) {
            if (!text.empty()) text += ", ";
            text += fmt::format("\"{}\": {}", code, value);
        }
        const fs::path file = scratch / "home" / "presets" / (name + ".json");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{\"params\": {" << text << "}}";
        return "file:" + file.native();
    }
    // Compares with the preset `id` as the user does, and shows the box.
    void compare_with(const std::string& id) {
        App& live = live_state();
        live.run_action(act::CompareWith{});
        const LiveView shown = live.view();
        const auto* list = std::get_if<dialog::List>(&shown.box);
        ASSERT_NE(list, nullptr);
        const auto row = std::ranges::find(list->rows, id, &dialog::Row::key);
        ASSERT_NE(row, list->rows.end()) << id;
        live.run_action(act::SelectRow{.row = static_cast<std::size_t>(row - list->rows.begin())});
        live.confirm_dialog();
        ASSERT_TRUE(live.view().comparing);
        frame();
        frame();
    }
    const Compare& compare() const { return *live_state().sound().comparison().comparing(); }
    double value(std::string_view name) const { return live_state().sound().bank().edited().get(name); }

    // The box is drawn last: its words are the last of the frame's that read so.
    std::optional<TextDrawn> text(const std::string& wanted) const {
        const auto found = texts_reading(wanted);
        if (found.empty()) return std::nullopt;
        return found.back();
    }
    // A press at (x, y) held while the pointer moves to `to_x`, then let go.
    void drag(float x, float y, float to_x) {
        frame({platform::PointerMoved{x, y}, platform::ButtonEvent{platform::MouseButton::left, true, 0, x, y}});
        frame({platform::PointerMoved{to_x, y}});
        frame({platform::ButtonEvent{platform::MouseButton::left, false, 0, to_x, y}});
        frame();
    }
    // The All at once track's ends, from the words at them.
    std::pair<float, float> all_track() const {
        const auto yours = text("yours");
        const auto other = text(compare().other_name);
        EXPECT_TRUE(yours && other);
        if (!yours || !other) return {0.0f, 0.0f};
        return {yours->at.x + 12.0f, other->at.x - 12.0f};
    }
    // Clicks a row's lock box, found left of its label.
    void lock(std::string_view name) {
        const auto label = text(knob_display::label(name));
        ASSERT_TRUE(label) << name;
        click(label->at.x - 24.0f + 7.0f, label->at.y);
        frame();  // drawn as it now is
    }
    void click_text(const std::string& words) {
        const auto found = text(words);
        ASSERT_TRUE(found) << words;
        const float centre = found->anchor == Anchor::centre ? found->at.x : found->at.x + found->width / 2.0f;
        click(centre, found->at.y);
        frame();  // drawn as it now is
    }
};

TEST_F(CompareBox, TheSameSoundShowsTheSameSentenceAndAnAllAtOnceRowOverNoRows) {
    compare_with(preset("Same", [](Params&) {}));
    EXPECT_TRUE(text("No slider differs: the two are the same piano."));
    EXPECT_TRUE(text("All at once (0 not locked)"));
    EXPECT_TRUE(text(fmt::format("Compare {} with Same", compare().your_name))) << "the title";
    EXPECT_FALSE(text("Not on the screen"));
    // Hung from the window's top, the screen behind it not dimmed.
    EXPECT_FALSE(colour_drawn(drawn, palette::BACKDROP));
}

TEST_F(CompareBox, ALockedRowStaysWhileAllAtOnceMovesTheOthers) {
    const auto [a, a_value] = knob(0);
    const auto [b, b_value] = knob(1);
    compare_with(preset("Two", [&](Params& p) {
        ASSERT_TRUE(p.set(a, a_value));
        ASSERT_TRUE(p.set(b, b_value));
    }));
    ASSERT_EQ(compare().rows.size(), 2u);
    EXPECT_TRUE(text(std::string(knob_display::PANELS[0].title))) << "the rows' panel heading";
    EXPECT_TRUE(text("2 sliders differ. Each row goes from yours on the left to Two's on the right: drag it, or turn "
                     "the wheel over it."));
    lock(a);
    ASSERT_EQ(compare().locked, std::vector<std::string_view>{a});
    EXPECT_TRUE(text("All at once (1 not locked)"));
    EXPECT_EQ(text(knob_display::label(a))->colour, palette::YELLOW) << "a locked row's label";

    const auto [left, right] = all_track();
    const double before = value(a);
    drag(left + 1.0f, text("All at once (1 not locked)")->at.y, right + 40.0f);
    EXPECT_EQ(compare().all, 1.0);
    EXPECT_EQ(value(b), b_value);
    EXPECT_EQ(value(a), before) << "the locked row";
    EXPECT_TRUE(text("100%"));

    lock(a);  // let go: it follows the next move
    EXPECT_TRUE(compare().locked.empty());
}

TEST_F(CompareBox, ARowDraggedOrWheeledMovesItsKnobBetweenTheTwo) {
    const auto [a, a_value] = knob(0);
    compare_with(preset("One", [&](Params& p) { ASSERT_TRUE(p.set(a, a_value)); }));
    const double yours = value(a);
    const auto label = text(knob_display::label(a));
    ASSERT_TRUE(label);
    const float row_left = label->at.x - 24.0f;
    const float track_left = row_left + 300.0f;
    const float track_right = row_left + 1060.0f - 230.0f;
    drag(track_left, label->at.y, (track_left + track_right) / 2.0f);
    EXPECT_NEAR(compare_position(value(a), yours, a_value), 0.5, 0.01);
    EXPECT_TRUE(compare().taken);

    move_to(track_left + 20.0f, label->at.y);
    const double at = compare_position(value(a), yours, a_value);
    frame({platform::Scrolled{0, -2}});
    EXPECT_NEAR(compare_position(value(a), yours, a_value), at - 0.10, 0.01) << "two notches of 5 %";
}

TEST_F(CompareBox, PutAllBackReturnsEverySliderAndWithNothingTakenOnlyAllAtOnce) {
    const auto [a, a_value] = knob(0);
    const auto [b, b_value] = knob(1);
    compare_with(preset("Two", [&](Params& p) {
        ASSERT_TRUE(p.set(a, a_value));
        ASSERT_TRUE(p.set(b, b_value));
    }));
    const Params yours = compare().yours;
    const std::size_t undo = live_state().sound().bank().undo_size();

    // Both rows locked: All at once moves, nothing is taken.
    lock(a);
    lock(b);
    const auto [left, right] = all_track();
    drag(left + 1.0f, text("All at once (0 not locked)")->at.y, right);
    ASSERT_EQ(compare().all, 1.0);
    click_text("Put all back");
    EXPECT_EQ(compare().all, 0.0);
    EXPECT_FALSE(compare().taken);
    EXPECT_EQ(live_state().sound().bank().undo_size(), undo);

    // Taken, then put back.
    lock(a);
    lock(b);
    drag(left + 1.0f, text("All at once (2 not locked)")->at.y, right);
    ASSERT_EQ(value(a), a_value);
    click_text("Put all back");
    EXPECT_EQ(live_state().sound().bank().edited(), yours);
    EXPECT_EQ(compare().all, 0.0);
    EXPECT_EQ(live_state().sound().bank().undo_size(), undo + 1) << "one entry for the comparison";
}

TEST_F(CompareBox, UndoAfterKeepAndCloseReturnsToBeforeTheFirstTake) {
    const auto [a, a_value] = knob(0);
    compare_with(preset("One", [&](Params& p) { ASSERT_TRUE(p.set(a, a_value)); }));
    const Params before = live_state().sound().bank().edited();
    const auto [left, right] = all_track();
    drag(left + 1.0f, text("All at once (1 not locked)")->at.y, right);
    ASSERT_EQ(value(a), a_value);
    click_text("Keep and close");
    EXPECT_FALSE(gui->app().view().comparing);
    EXPECT_FALSE(gui->app().view().box_open());
    EXPECT_EQ(value(a), a_value) << "kept";
    EXPECT_EQ(live_state().status(), "The sliders taken from One are kept. Undo takes them back.");
    gui->app().run_action(act::Undo{});
    EXPECT_EQ(live_state().sound().bank().edited(), before);
}

TEST_F(CompareBox, EscKeepsWhatWasTakenAndCloses) {
    const auto [a, a_value] = knob(0);
    compare_with(preset("One", [&](Params& p) { ASSERT_TRUE(p.set(a, a_value)); }));
    const auto [left, right] = all_track();
    drag(left + 1.0f, text("All at once (1 not locked)")->at.y, right);
    gui->key(KeyPress{.kind = KeyPress::escape}, 0);
    frame();
    EXPECT_FALSE(gui->app().view().comparing);
    EXPECT_EQ(value(a), a_value);
}

TEST_F(CompareBox, TheSettingsOnNoPanelShowOnlyWhenTheyDifferAndGoTogether) {
    const auto [a, a_value] = knob(0);
    compare_with(preset("Panel only", [&](Params& p) { ASSERT_TRUE(p.set(a, a_value)); }));
    EXPECT_FALSE(text("Not on the screen"));
    EXPECT_FALSE(text("Character seed, and the settings not on the panels"));
    gui->app().run_action(act::CloseDialog{});

    // Every knob that no panel lists, set to another value of its own.
    std::vector<std::string_view> off_panels;
    for (const auto& spec : SPECS)
        if (!knob_display::panel_of(spec.name)) off_panels.push_back(spec.name);
    ASSERT_FALSE(off_panels.empty());
    compare_with(preset("Hidden", [&](Params& p) {
        for (const std::string_view name : off_panels) {
            const auto& spec = SPECS[*Params::index(name)];
            ASSERT_TRUE(p.set(name, p.get(name) == spec.max ? spec.min : spec.max));
        }
    }));
    EXPECT_TRUE(compare().rows.empty());
    EXPECT_TRUE(text("1 slider differs. Each row goes from yours on the left to Hidden's on the right: drag it, or "
                     "turn the wheel over it."));
    ASSERT_TRUE(text("Not on the screen"));
    const Params other = compare().other;
    click_text("Hidden's");
    for (const std::string_view name : off_panels) EXPECT_EQ(value(name), other.get(name)) << name;
    EXPECT_TRUE(compare().taken);
    move_to(10.0f, 500.0f);
    EXPECT_EQ(fill_at(text("Hidden's")->at.x, text("Hidden's")->at.y), palette::SELECTED_ROW) << "the side matched";
    click_text("Yours");
    for (const std::string_view name : off_panels) EXPECT_EQ(value(name), compare().yours.get(name)) << name;
}

TEST_F(CompareBox, HearingSwitchesOnlyFromTheSoundNotHeard) {
    compare_with(preset("Same", [](Params&) {}));
    click_text(fmt::format("Hear yours: {}", compare().your_name));
    EXPECT_FALSE(compare().hearing) << "yours is heard already";
    click_text("Hear Same");
    EXPECT_TRUE(compare().hearing);
    EXPECT_EQ(live_state().status(), "Hearing Same. Tab goes back to yours.");
    gui->key(KeyPress{.kind = KeyPress::tab}, 0);
    EXPECT_FALSE(compare().hearing);
}

// The sentence after a switch stays when an engine still on its way arrives:
// the compared sound's, when the user switches to it at once.
TEST_F(CompareBox, TheHearingSentenceStaysWhenTheComparedSoundArrivesAfterIt) {
    fakes->hold_from(fakes->made().size());
    compare_with(preset("Same", [](Params&) {}));
    ASSERT_TRUE(live_state().sound().builds().building()) << "the compared sound is held on its way";
    click_text("Hear Same");
    fakes->let_go();
    for (int i = 0; i < 300 && live_state().sound().builds().building(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
    }
    ASSERT_FALSE(live_state().sound().builds().building());
    EXPECT_EQ(live_state().status(), "Hearing Same. Tab goes back to yours.");
}

TEST_F(CompareBox, SaveAsNewPresetEndsTheComparisonBeforeTheSaveBoxOpens) {
    compare_with(preset("Same", [](Params&) {}));
    click_text("Save as new preset\u2026");
    EXPECT_FALSE(gui->app().view().comparing);
    EXPECT_TRUE(std::holds_alternative<dialog::SavePreset>(gui->app().view().box));
}

// [section] the box within the window

// The box's frame as the toolkit laid it out last frame.
const ImGuiWindow* box_window() {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const std::string_view name = window->Name;
        if (window->WasActive && name.starts_with("over the sheet##Compare ") && name.find('/') == std::string_view::npos)
            return window;
    }
    return nullptr;
}

class CompareBoxPlace : public CompareBox {
protected:
    void TearDown() override {
        height_px = 992;  // back to the scale the other tests bake at
        settle_zoom();
        CompareBox::TearDown();
    }
    // Every knob of the table set to another value of its own: every row a comparison can have.
    std::string everything_other() {
        return preset("Everything", [](Params& p) {
            for (const auto& spec : SPECS) {
                if (spec.min == spec.max) continue;  // a row that cannot differ
                ASSERT_TRUE(p.set(spec.name, p.get(spec.name) == spec.max ? spec.min : spec.max));
            }
        });
    }
    std::string builtin(std::string_view name) const {
        for (const PresetEntry& entry : live_state().presets().preset_order())
            if (entry.name == name) return entry.id;
        ADD_FAILURE() << name;
        return {};
    }
    // Turns the wheel over the box's left margin near its top (not over a
    // row's track, which takes the wheel, nor over the keys, which in a low
    // window lie over the box) until it is scrolled to its end.
    void scroll_to_end() {
        for (int i = 0; i < 200; ++i) {
            const ImGuiWindow* box = box_window();
            ASSERT_NE(box, nullptr);
            if (box->Scroll.y >= box->ScrollMax.y) return;
            // The pointer comes in the window's pixels: points at the zoom.
            const float zoom = ImGui::GetIO().DisplayFramebufferScale.x;
            const float x = box->Pos.x + 8.0f, y = box->Pos.y + 20.0f;
            frame({platform::PointerMoved{x * zoom, y * zoom}, platform::Scrolled{0, -10}});
        }
        ADD_FAILURE() << "the box never came to its end";
    }
    // Whether every button of the foot row lies inside the box's visible area.
    void expect_buttons_in_view() {
        const ImGuiWindow* box = box_window();
        ASSERT_NE(box, nullptr);
        for (const char* label : {"Keep and close", "Put all back", "Save as new preset\u2026", "Compare with another\u2026"}) {
            const auto shown = text(label);
            ASSERT_TRUE(shown) << label;
            EXPECT_GE(shown->at.y - 6.0f, box->InnerClipRect.Min.y) << label;
            EXPECT_LE(shown->at.y + 6.0f, box->InnerClipRect.Max.y) << label;
        }
    }
};

// However many rows, the box ends above the keys drawn over it, and scrolled
// to its end it shows its buttons, which work there.
TEST_F(CompareBoxPlace, ScrolledToItsEndEveryButtonShowsAboveTheKeysAndPutAllBackWorks) {
    struct Case {
        const char* what;
        std::function<void()> compares;
        std::size_t least_sliders;  // the count line's: the rows, and the settings on no panel as one
    } cases[] = {
        {"every row", [&] { compare_with(everything_other()); }, 100},
        {"Oboe Solo with Praise Pad",
         [&] {
             live_state().presets().open_preset(builtin("Oboe Solo"));
             frame();
             compare_with(builtin("Praise Pad"));
         },
         18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.compares();
        ASSERT_GE(compare().rows.size() + (compare().hidden ? 1 : 0), c.least_sliders);
        const ImGuiWindow* box = box_window();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(gui->keys_rect);
        EXPECT_EQ(box->Pos.y, 84.0f) << "hung from the top";
        EXPECT_LE(box->Pos.y + box->Size.y, gui->keys_rect->top) << "above the keys";
        EXPECT_GT(box->ScrollMax.y, 0.0f) << "the rows scroll";

        // Everything taken, then put back from the box's end.
        const Params yours = compare().yours;
        gui->app().run_action(act::CompareAll{1.0});
        if (compare().hidden) gui->app().run_action(act::CompareOffPanels{true});
        frame();
        ASSERT_NE(live_state().sound().bank().edited(), yours);
        scroll_to_end();
        expect_buttons_in_view();
        click_text("Put all back");
        EXPECT_EQ(live_state().sound().bank().edited(), yours);
        EXPECT_EQ(compare().all, 0.0);
        gui->app().run_action(act::CloseDialog{});
        frame();
    }
}

// In lower windows the box still ends above the keys; in one too low for
// that it keeps a scroll area of 60 points and ends inside the window.
TEST_F(CompareBoxPlace, InALowWindowTheBoxKeepsItsLeastHeightInsideTheWindow) {
    struct Case {
        int height_px;  // the width's 1600 pixels, so the zoom is the floor's 0.4 below 397 pixels
        bool above_keys;
    } cases[] = {{240, true}, {80, false}};
    compare_with(everything_other());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height_px);
        height_px = c.height_px;
        settle_zoom();
        const float window_height = ImGui::GetIO().DisplaySize.y;
        ASSERT_NEAR(window_height, c.height_px / 0.4f, 0.01f);
        const ImGuiWindow* box = box_window();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(gui->keys_rect);
        const float bottom = box->Pos.y + box->Size.y;
        EXPECT_EQ(box->Pos.y, 84.0f);
        EXPECT_LE(bottom, window_height);
        EXPECT_EQ(bottom <= gui->keys_rect->top, c.above_keys) << bottom << " against " << gui->keys_rect->top;
        EXPECT_GE(box->Size.y - 24.0f, 60.0f) << "the least scroll area";
        scroll_to_end();
        expect_buttons_in_view();
    }
}

// [section] the body alone: the file's Play

class CompareBody : public WidgetRig {
protected:
    Compare compare;
    Params edited;
    CompareAnswer answer;
    void SetUp() override {
        WidgetRig::SetUp();
        compare.other_name = "Other";
        compare.your_name = "Mine";
    }
    void draw(CompareFile file, float x = -1000.0f, float y = -1000.0f, bool left = false) {
        answer = {};
        frame([&] { compare_body(compare, edited, file, false, 0, answer); }, x, y, left);
    }
    std::optional<TextDrawn> text(std::string_view wanted) const {
        for (const TextDrawn& t : texts)
            if (t.text == wanted) return t;
        return std::nullopt;
    }
};

TEST_F(CompareBody, AFileLoadedOffersPlayOrStopWithTheirFills) {
    struct Case {
        CompareFile file;
        const char* button;  // none: the keys' hint instead
        Colour fill;
        const char* hint;
    } cases[] = {
        {{false, false}, nullptr, 0, "Tab: switch \u00b7 Play the keys below or your keyboard"},
        {{true, false}, "\u25b6 Play file", palette::PLAY_GREEN, "Tab: switch \u00b7 Space: play the file \u00b7 or play the keys below"},
        {{true, true}, "\u25a0 Stop file", palette::STOP_RED, "Tab: switch \u00b7 Space: play the file \u00b7 or play the keys below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        draw(c.file);
        EXPECT_TRUE(text(c.hint));
        EXPECT_FALSE(text(c.file.playing ? "\u25b6 Play file" : "\u25a0 Stop file"));
        if (c.button == nullptr) continue;
        const auto shown = text(c.button);
        ASSERT_TRUE(shown);
        EXPECT_EQ(fill_at(shown->at.x - shown->width / 2.0f - 2.0f, shown->at.y), c.fill);
        bool played = false;
        frame([&] { compare_body(compare, edited, c.file, false, 0, answer); }, shown->at.x, shown->at.y);
        frame([&] { compare_body(compare, edited, c.file, false, 0, answer); }, shown->at.x, shown->at.y, true);
        answer = {};
        frame([&] { compare_body(compare, edited, c.file, false, 0, answer); }, shown->at.x, shown->at.y);
        played = answer.action && std::holds_alternative<act::PlayStop>(*answer.action);
        EXPECT_TRUE(played);
    }
}

}  // namespace compare_box_test
}  // namespace tarnvik::live::gui::testing

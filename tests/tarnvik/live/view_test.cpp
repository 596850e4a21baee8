// The window's snapshot follows the actions: each row runs a few actions on a
// fresh live state and reads only the view, as the window does.
#include "tarnvik/live/view.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/live/harness.hpp"
#include "tarnvik/knob_display/values.hpp"

namespace tarnvik::live {
namespace {


// Test fixture for the live view. Every test here drives the app only through actions and the
// harness, then reads the resulting `LiveView` snapshot.
class View : public testing::LiveHarness {
protected:
    void SetUp() override {
        // The base setup runs first. The fresh `FakeBuilds` is installed afterwards, so it is the
        // one in place when a test calls `start()`.
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
    }
};

TEST_F(View, FollowsTheActions) {
    // One table row: a name for the trace, the actions to run in order on a fresh state, and a
    // check applied to the final view.
    struct Case {
        const char* what;
        std::vector<Action> actions;
        std::function<void(const LiveView&)> check;
    };
    const Case cases[] = {
        {"a plain start", {}, [](const LiveView& v) {
             EXPECT_FALSE(v.muted);
             EXPECT_FALSE(v.fine);
             EXPECT_FALSE(v.unsaved);
             EXPECT_FALSE(v.quit);
             EXPECT_TRUE(std::holds_alternative<std::monostate>(v.box));
             EXPECT_EQ(v.output_mode, player::OutputMode::Silent);
             // At start only slot A is on; it is both the edited slot and the one heard, and slot
             // B is neither on nor edited.
             EXPECT_TRUE(v.slots[0].on && v.slots[0].edited && v.slots[0].heard);
             EXPECT_FALSE(v.slots[1].on || v.slots[1].edited);
             EXPECT_FALSE(v.file);
             EXPECT_EQ(v.top.preset_name, v.preset_name);
             EXPECT_EQ(v.top.osc_port, 0);
         }},
        {"Mute", {{act::Mute{}}}, [](const LiveView& v) {
             EXPECT_TRUE(v.muted);
             // Only the prefix is checked, so the status may carry more text after "Muted.".
             EXPECT_TRUE(v.status.starts_with("Muted.")) << v.status;
         }},
        {"Mute twice", {{act::Mute{}}, {act::Mute{}}}, [](const LiveView& v) {
             // Mute toggles: a second `Mute` restores sound and sets the exact status "Unmuted.".
             EXPECT_FALSE(v.muted);
             EXPECT_EQ(v.status, "Unmuted.");
         }},
        {"Fine", {{act::Fine{}}}, [](const LiveView& v) { EXPECT_TRUE(v.fine); }},
        {"VolumeUp", {{act::VolumeUp{}}}, [](const LiveView& v) {
             EXPECT_DOUBLE_EQ(v.volume_db, 1.0);
             EXPECT_EQ(v.status, "Volume +1 dB.");
         }},
        {"SetSliders hidden", {act::SetSliders{1}}, [](const LiveView& v) {
             // With the sliders setting at 1 the view lists no knobs at all; at 3 it lists them.
             EXPECT_EQ(v.sliders, 1);
             EXPECT_TRUE(v.knobs.empty());
         }},
        {"SetSliders all", {act::SetSliders{3}}, [](const LiveView& v) {
             EXPECT_EQ(v.sliders, 3);
             ASSERT_FALSE(v.knobs.empty());
             // Exactly one knob is marked chosen, whatever the knob count.
             EXPECT_EQ(std::ranges::count_if(v.knobs, [](const KnobView& k) { return k.chosen; }), 1);
             for (const KnobView& k : v.knobs) {
                 EXPECT_FALSE(k.label.empty()) << k.name;
                 EXPECT_FALSE(k.text.empty()) << k.name;
                 EXPECT_GE(k.position, 0.0) << k.name;
                 EXPECT_LE(k.position, 1.0) << k.name;
             }
         }},
        {"ToggleLayer B", {act::ToggleLayer{1}}, [](const LiveView& v) {
             EXPECT_TRUE(v.slots[0].on && v.slots[1].on);
             EXPECT_TRUE(v.slots[0].edited);
         }},
        {"SwitchSlot B", {act::ToggleLayer{1}, act::SwitchSlot{1}}, [](const LiveView& v) {
             EXPECT_FALSE(v.slots[0].edited);
             EXPECT_TRUE(v.slots[1].edited);
         }},
        {"MuteSlot A with B on", {act::ToggleLayer{1}, act::MuteSlot{0}}, [](const LiveView& v) {
             // With B on, muting A leaves A unheard while B stays heard.
             EXPECT_TRUE(v.slots[0].muted);
             EXPECT_FALSE(v.slots[0].heard);
             EXPECT_TRUE(v.slots[1].heard);
         }},
        {"UseRoom B with B on", {act::ToggleLayer{1}, act::UseRoom{1}}, [](const LiveView& v) {
             EXPECT_TRUE(v.slots[1].room);
             EXPECT_FALSE(v.slots[0].room);
         }},
        {"Help", {{act::Help{}}}, [](const LiveView& v) {
             const auto* list = std::get_if<dialog::List>(&v.box);
             ASSERT_NE(list, nullptr);
             EXPECT_EQ(list->kind, ListKind::Help);
         }},
        {"Help, then CloseDialog", {{act::Help{}}, {act::CloseDialog{}}}, [](const LiveView& v) {
             EXPECT_TRUE(std::holds_alternative<std::monostate>(v.box));
         }},
        {"SlotSettings C", {act::SlotSettings{.slot = 2}}, [](const LiveView& v) {
             const auto* box = std::get_if<dialog::SlotSettings>(&v.box);
             ASSERT_NE(box, nullptr);
             EXPECT_EQ(box->slot, 2u);
         }},
        {"Help, then SelectRow 4", {{act::Help{}}, act::SelectRow{.row = 4}}, [](const LiveView& v) {
             const auto* list = std::get_if<dialog::List>(&v.box);
             ASSERT_NE(list, nullptr);
             EXPECT_EQ(list->selected, 4u);
         }},
        {"SavePreset, then TypeName", {{act::SavePreset{}}, act::TypeName{.name = "Mein Klang"}},
         [](const LiveView& v) {
             const auto* box = std::get_if<dialog::SavePreset>(&v.box);
             ASSERT_NE(box, nullptr);
             EXPECT_EQ(box->name, "Mein Klang");
             // The cursor sits after the typed name: "Mein Klang" is 10 characters, so it is 10.
             EXPECT_EQ(box->cursor, 10u);
             EXPECT_FALSE(box->question);
         }},
        {"About, then Credits", {{act::About{}}, {act::Credits{}}}, [](const LiveView& v) {
             const auto* box = std::get_if<dialog::About>(&v.box);
             ASSERT_NE(box, nullptr);
             EXPECT_TRUE(box->credits);
             EXPECT_FALSE(box->copied);
         }},
        {"Quit without changes", {{act::Quit{}}}, [](const LiveView& v) { EXPECT_TRUE(v.quit); }},
        {"TakeLoop", {{act::TakeLoop{}}}, [](const LiveView& v) {
             EXPECT_TRUE(v.take.looping);
             EXPECT_FALSE(v.take.have_take);
         }},
        {"TakeRecord", {{act::TakeRecord{}}}, [](const LiveView& v) { EXPECT_TRUE(v.take.recording_keyboard); }},
    };
    // Each case gets its own started app and is torn down before the next, so no state leaks
    // between rows. A failed `start()` stops the whole test, not only the row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start());
        for (const Action& action : c.actions) app->run_action(action);
        c.check(app->view());
        // Dropping the app here lets the next iteration's `start()` begin from a fresh state.
        app.reset();
    }
}

TEST_F(View, AKnobDragShowsAsAnUnsavedEditWaitingForThePlayer) {
    ASSERT_TRUE(start());
    app->run_action(act::SetSliders{3});
    const LiveView before = app->view();
    ASSERT_FALSE(before.knobs.empty());
    const KnobView& knob = before.knobs.front();

    // Pushing an undo point before the direct knob change is what lets the later `Undo` return to
    // the original value.
    app->sound().bank().push_undo();
    // The target is the far end of the knob's range: a position below 0.5 is sent to 1.0,
    // otherwise to 0.0. This guarantees the displayed position moves.
    app->sound().knobs().set_knob_to(knob.name, knob_display::knob_at(knob.name, knob.position < 0.5 ? 1.0 : 0.0), false);
    const LiveView dragged = app->view();
    EXPECT_TRUE(dragged.unsaved);
    EXPECT_TRUE(dragged.slots[0].changed);
    // Right after the change the edit is shown as waiting. After `settle()` it no longer is.
    EXPECT_TRUE(dragged.pacing.edit_waiting);
    EXPECT_NE(dragged.knobs.front().position, knob.position);

    settle();
    EXPECT_FALSE(app->view().pacing.edit_waiting);

    app->run_action(act::Undo{});
    const LiveView undone = app->view();
    // `Undo` clears the unsaved flag and brings back both the stored value and its display text.
    EXPECT_FALSE(undone.unsaved);
    EXPECT_DOUBLE_EQ(undone.knobs.front().value, knob.value);
    EXPECT_EQ(undone.knobs.front().text, knob.text);
}

// The window counts its frames and leaves once leaving is confirmed.
TEST_F(View, CountsTheFramesDrawnAndTellsWhenToLeave) {
    ASSERT_TRUE(start());
    // The frame count starts at 0 and rises by one per `frame_drawn()` call: two calls give 2.
    EXPECT_EQ(app->view().pacing.frames, 0u);
    app->frame_drawn();
    app->frame_drawn();
    EXPECT_EQ(app->view().pacing.frames, 2u);
    EXPECT_FALSE(app->quit_asked());
    app->run_action(act::SetSliders{3});
    const KnobView knob = app->view().knobs.front();
    app->sound().bank().push_undo();
    // Same far-end knob change as above, made only so that there are unsaved changes when `Quit`
    // runs.
    app->sound().knobs().set_knob_to(knob.name, knob_display::knob_at(knob.name, knob.position < 0.5 ? 1.0 : 0.0), false);
    app->run_action(act::Quit{});
    EXPECT_FALSE(app->quit_asked());  // asked first: unsaved changes
    // Confirming the dialog opened by `Quit` is what finally sets both `quit_asked()` and the
    // view's `quit`.
    app->run_action(act::ConfirmDialog{});
    EXPECT_TRUE(app->quit_asked());
    EXPECT_TRUE(app->view().quit);
    settle();
}

// Record is armed by the render thread: the view shows it once armed, and
// the repaint pacing reads the same state.
TEST_F(View, ShowsRecordArmedOnceThePlayerHasIt) {
    ASSERT_TRUE(start());
    app->run_action(act::Record{});
    // The armed state shows up only after the render thread takes it, so the test polls. A poll
    // that never succeeds fails the test here.
    ASSERT_TRUE(tick_until([&] { return app->view().take.record_state == 1; }));
    // Once armed, the pacing data reports the same record state as the take view.
    EXPECT_EQ(app->view().pacing.record_state, 1);
    app->run_action(act::Record{});
    // A second `Record` returns the state to 0, again observed only by polling.
    ASSERT_TRUE(tick_until([&] { return app->view().take.record_state == 0; }));
}

}  // namespace
}  // namespace tarnvik::live

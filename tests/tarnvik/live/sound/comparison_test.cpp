// Comparing the edited sound with another preset, through the live-state
// harness with fake engines: the rows that differ, taking values over and back,
// the one undo entry, and which of the two sounds the mixer lets through.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/harness.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::params::Params;
using testing::FakeBuilds;
using testing::LiveHarness;

constexpr std::size_t COMPARED = 4;

class Comparing : public LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<FakeBuilds>();
        ASSERT_TRUE(start_in(scratch / "home"));
        settle();
    }

    // The i-th knob of the first panel and a value of it other than its default.
    static std::pair<std::string_view, double> knob(std::size_t i) {
        const std::string_view name = knob_display::PANELS[0].names[i];
        const auto& spec = tarnvik_core::params::SPECS[*Params::index(name)];
        return {name, spec.default_value == spec.max ? spec.min : spec.max};
    }
    // A user preset file with these knobs set, single or as layers A and C.
    std::string preset(const std::string& name, const std::string& body) {
        const fs::path file = scratch / "home" / "presets" / (name + ".json");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << body;
        return "file:" + file.native();
    }
    // Compares with the preset `id` as the user does: Compare with, its row, OK.
    void compare_with(const std::string& id) {
        app->run_action(act::CompareWith{});
        const LiveView shown = app->view();
        const auto* list = std::get_if<dialog::List>(&shown.box);
        ASSERT_NE(list, nullptr);
        const auto row = std::ranges::find(list->rows, id, &dialog::Row::key);
        ASSERT_NE(row, list->rows.end()) << id;
        app->run_action(act::SelectRow{.row = static_cast<std::size_t>(row - list->rows.begin())});
        app->confirm_dialog();
    }
    // The edited sound's knobs as a "params" object, with these knobs moved.
    std::string params_of(std::initializer_list<std::size_t> knobs) const {
        Params sound = app->sound().bank().edited();
        for (const std::size_t i : knobs) EXPECT_TRUE(sound.set(knob(i).first, knob(i).second));
        std::string text;
        for (const auto& [name, value] : sound.iter()) {
            if (!text.empty()) text += ", ";
            text += fmt::format("\"{}\": {}", name, value);
        }
        return "{" + text + "}";
    }
};

TEST_F(Comparing, ASoundComparedWithItselfDiffersNowhere) {
    compare_with("builtin:default");
    ASSERT_TRUE(app->view().comparing);
    EXPECT_TRUE(app->sound().comparison().comparing()->rows.empty());
    EXPECT_FALSE(app->sound().comparison().comparing()->hidden);
    EXPECT_EQ(app->status(),
              fmt::format("Comparing with {}: 0 sliders differ. Tab switches between the two.", app->sound().comparison().comparing()->other_name));
    ASSERT_TRUE(app->view().box_open());
    EXPECT_TRUE(std::holds_alternative<dialog::Compare>(app->view().box));

    settle();  // the other preset is built into the fifth slot, not heard
    const auto view = mixer();
    EXPECT_NE(view.slots[COMPARED].engine, nullptr);
    EXPECT_TRUE(view.slots[COMPARED].silenced);
    EXPECT_FALSE(view.slots[0].silenced);

    const std::string other = app->sound().comparison().comparing()->other_name;
    app->sound().comparison().end_compare();
    EXPECT_FALSE(app->view().comparing);
    EXPECT_EQ(app->status(), fmt::format("The comparison with {} is closed.", other));
    EXPECT_FALSE(app->view().box_open());
    EXPECT_TRUE(app->sound().bank().undo_size() == 0);
    settle();
    EXPECT_EQ(mixer().slots[COMPARED].engine, nullptr);
}

TEST_F(Comparing, ALayeredPresetComparesWithItsFirstLayer) {
    const std::string id = preset("Layers", fmt::format(R"({{"layers": [{{"slot": "A", "params": {}}},)"
                                                        R"( {{"slot": "C", "params": {}}}]}})",
                                                        params_of({0}), params_of({1})));
    compare_with(id);
    ASSERT_TRUE(app->view().comparing);
    EXPECT_TRUE(app->sound().comparison().comparing()->layered);
    EXPECT_EQ(app->sound().comparison().comparing()->other_name, "Layers");
    ASSERT_EQ(app->sound().comparison().comparing()->rows.size(), 1u);
    EXPECT_EQ(app->sound().comparison().comparing()->rows[0], std::make_pair(knob_display::PANELS[0].title, knob(0).first));
    EXPECT_EQ(app->status(), "Comparing with Layers: 1 slider differs. Tab switches between the two.");
}

TEST_F(Comparing, TakingValuesOverAndBackIsExactAndOneUndoReturns) {
    // An edit of one's own before the comparison, a step of its own for Undo.
    const std::string other = preset("Other", fmt::format(R"({{"params": {}}})", params_of({0, 1})));
    const auto [own, own_value] = knob(2);
    const Params first = app->sound().bank().edited();
    app->sound().bank().push_undo();
    app->sound().knobs().set_knob_to(own, own_value, false);
    ASSERT_EQ(app->sound().bank().edited().get(own), own_value);
    const Params yours = app->sound().bank().edited();

    compare_with(other);
    ASSERT_TRUE(app->view().comparing);
    ASSERT_EQ(app->sound().comparison().comparing()->rows.size(), 3u);  // the two knobs, and the own edit the other lacks
    const auto [a, a_other] = knob(0);
    const auto [b, b_other] = knob(1);

    app->sound().comparison().compare_set(a, 1.0);
    EXPECT_EQ(app->sound().bank().edited().get(a), a_other);
    app->sound().comparison().compare_set(b, 0.5);
    app->sound().comparison().compare_set(b, 7.0);  // clamped to the other's end
    EXPECT_EQ(app->sound().bank().edited().get(b), b_other);
    app->sound().comparison().compare_set(a, 0.0);
    app->sound().comparison().compare_set(b, -1.0);
    EXPECT_EQ(app->sound().bank().edited(), yours);
    EXPECT_TRUE(app->sound().bank().edit_waiting());

    app->sound().comparison().compare_set(a, 1.0);
    app->sound().comparison().end_compare();
    EXPECT_EQ(app->status(), "The sliders taken from Other are kept. Undo takes them back.");
    EXPECT_EQ(app->sound().bank().edited().get(a), a_other);

    app->sound().bank().undo_edit();
    EXPECT_EQ(app->sound().bank().edited(), yours);
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->sound().bank().edited(), first);
}

TEST_F(Comparing, ASecondComparisonWhileHearingTheOtherKeepsHearingIt) {
    compare_with(preset("One", fmt::format(R"({{"params": {}}})", params_of({0}))));
    app->sound().comparison().compare_hear(true);
    EXPECT_EQ(app->status(), "Hearing One. Tab goes back to yours.");
    settle();
    auto view = mixer();
    EXPECT_FALSE(view.slots[COMPARED].silenced);
    EXPECT_NE(view.slots[COMPARED].engine, nullptr);
    EXPECT_TRUE(view.slots[0].silenced);

    compare_with(preset("Two", fmt::format(R"({{"params": {}}})", params_of({1}))));
    ASSERT_TRUE(app->view().comparing);
    EXPECT_TRUE(app->sound().comparison().comparing()->hearing);
    settle();
    view = mixer();
    const auto made = fakes->made();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(view.slots[COMPARED].engine, made.back().engine);  // the new other preset's engine
    EXPECT_EQ(made.back().params.get(knob(1).first), knob(1).second);
    EXPECT_FALSE(view.slots[COMPARED].silenced);
    EXPECT_TRUE(view.slots[0].silenced);

    app->sound().comparison().compare_hear(false);
    EXPECT_EQ(app->status(), "Hearing yours. Tab switches to Two.");
    settle();
    view = mixer();
    EXPECT_TRUE(view.slots[COMPARED].silenced);
    EXPECT_FALSE(view.slots[0].silenced);
}

TEST_F(Comparing, APresetThatCannotBeReadLeavesTheComparisonAsItWas) {
    compare_with(preset("One", fmt::format(R"({{"params": {}}})", params_of({0}))));
    compare_with(preset("Broken", "{ not json"));
    EXPECT_TRUE(app->status().starts_with("Can't open the preset “Broken”: the file is damaged")) << app->status();
    ASSERT_TRUE(app->view().comparing);
    EXPECT_EQ(app->sound().comparison().comparing()->other_name, "One");
}

// The quit question takes the place of the open box, the Compare box or the
// compare-with list opened from it; Cancel goes back to the comparison, which
// sounds as before, and OK still leaves. Without a comparison Cancel closes it.
TEST_F(Comparing, CancelOnTheQuitQuestionGoesBackToTheComparison) {
    compare_with(preset("One", fmt::format(R"({{"params": {}}})", params_of({0}))));
    app->run_action(act::CompareSet{.row = *Params::row(knob(0).first), .position = 1.0});  // unsaved now
    app->run_action(act::CompareHear{});  // Tab: One is heard
    for (const bool from_list : {false, true}) {
        SCOPED_TRACE(from_list ? "over the compare-with list" : "over the Compare box");
        if (from_list) app->run_action(act::CompareWith{});
        app->run_action(act::Quit{});
        ASSERT_TRUE(std::holds_alternative<dialog::Confirm>(app->view().box));
        app->run_action(act::CloseDialog{});
        EXPECT_TRUE(std::holds_alternative<dialog::Compare>(app->view().box));
        ASSERT_TRUE(app->view().comparing);
        EXPECT_TRUE(app->sound().comparison().comparing()->hearing);
        EXPECT_FALSE(app->view().quit);
    }
    app->run_action(act::CompareHear{});
    EXPECT_EQ(app->status(), "Hearing yours. Tab switches to One.");

    app->run_action(act::CloseDialog{});  // keep and close
    ASSERT_FALSE(app->view().comparing);
    app->run_action(act::Quit{});
    app->run_action(act::CloseDialog{});
    EXPECT_FALSE(app->view().box_open());

    compare_with(preset("Two", fmt::format(R"({{"params": {}}})", params_of({1}))));
    app->run_action(act::Quit{});
    app->run_action(act::ConfirmDialog{});
    EXPECT_TRUE(app->view().quit);
}

}  // namespace
}  // namespace tarnvik::live

// What the editor's window makes of the X server's keys and buttons: the
// events its frame hands the GUI.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <variant>
#include <vector>

#include "tarnvik/platform/x11_view.hpp"

namespace tarnvik_vst::testing {
namespace {

using namespace tarnvik::platform;

// The events as short words: "key R press ctrl", "text r", "wheel 1", "button 0 down".
std::vector<std::string> editor_input_words(const std::vector<InputEvent>& events) {
    // Writes a word only for keys, text, wheel turns and buttons; any other kind of event adds
    // nothing.
    std::vector<std::string> out;
    for (const InputEvent& event : events) {
        if (const auto* key = std::get_if<KeyEvent>(&event)) {
            // The key is written as the number of its Key value: for R and space the cases compare
            // it with their characters, 82 and 32.
            std::string word = "key " + std::to_string(static_cast<int>(key->key));
            word += key->action == KeyAction::release ? " release" : " press";
            // Modifiers are appended in the order ctrl, alt, shift, so expected words must list
            // them that way.
            if ((key->modifiers & modifier::CONTROL) != 0) word += " ctrl";
            if ((key->modifiers & modifier::ALT) != 0) word += " alt";
            if ((key->modifiers & modifier::SHIFT) != 0) word += " shift";
            out.push_back(word);
        } else if (const auto* text = std::get_if<TextEvent>(&event)) {
            // Text is written as the number of its character: é, given as the bytes C3 A9, is 233.
            out.push_back("text " + std::to_string(static_cast<std::uint32_t>(text->character)));
        } else if (const auto* wheel = std::get_if<Scrolled>(&event)) {
            // The cases below expect 1 for X button 4 and -1 for button 5.
            out.push_back("wheel " + std::to_string(static_cast<int>(wheel->up)));
        } else if (const auto* button = std::get_if<ButtonEvent>(&event)) {
            out.push_back("button " + std::to_string(static_cast<int>(button->button)) + (button->pressed ? " down" : " up"));
        }
    }
    return out;
}

TEST(EditorInputTest, KeysBecomeThePartsKeysAndFilteredText) {
    const int R = 'R';
    const int PAGE_UP = static_cast<int>(Key::page_up);
    const int F2 = static_cast<int>(Key::f2);
    const int SPACE = ' ';
    // Each case gives what is pressed, the X key (keysym, state, a press flag that is false only
    // for the F2 release, and the text), and the words expected.
    const struct {
        const char* what;
        X11Key key;
        std::vector<std::string> words;
    } cases[] = {
        {"Ctrl+R", {XK_r, x11_state::CONTROL, true, "\x12"}, {"key " + std::to_string(R) + " press ctrl"}},
        {"R", {XK_r, 0, true, "r"}, {"text 114"}},
        {"Shift+R", {XK_R, x11_state::SHIFT, true, "R"}, {"text 82"}},
        {"Ctrl+V", {XK_v, x11_state::CONTROL, true, "\x16"}, {}},
        {"line feed", {XK_j, x11_state::CONTROL, true, "\n"}, {}},
        {"code 130", {XK_j, 0, true, "\xC2\x82"}, {}},
        {"é", {XK_eacute, 0, true, "\xC3\xA9"}, {"text 233"}},
        {"an overlong slash", {XK_slash, 0, true, "\xC0\xAF"}, {}},
        {"an overlong after a letter", {XK_a, 0, true, "a\xE0\x80\xAF"}, {"text 97"}},
        {"a surrogate", {XK_a, 0, true, "\xED\xA0\x80"}, {}},
        {"Alt+Page Up", {XK_Page_Up, x11_state::ALT, true, ""}, {"key " + std::to_string(PAGE_UP) + " press alt"}},
        {"Alt+F2", {XK_F2, x11_state::ALT, true, ""}, {}},
        {"F2 released", {XK_F2, 0, false, ""}, {"key " + std::to_string(F2) + " release"}},
        {"Space", {XK_space, 0, true, " "}, {"key " + std::to_string(SPACE) + " press", "text 32"}},
        {"F4", {XK_F4, 0, true, ""}, {}},
    };
    // Ctrl+R gives a key and no text; control characters, code 130 and bad UTF-8 (overlong forms,
    // a surrogate) give no text, and after a valid 'a' the overlong tail is dropped; Ctrl+V,
    // Alt+F2 and F4 give nothing; Space gives both a key and text.
    for (const auto& c : cases) {
        std::vector<InputEvent> events;
        add_key_events(c.key, events);
        EXPECT_EQ(editor_input_words(events), c.words) << c.what;
    }
}

TEST(EditorInputTest, ButtonsAndTheWheel) {
    std::vector<InputEvent> events;
    // Arguments are the X button number and whether it was pressed, then x, y and a zero. Buttons
    // 1, 3 and 2 become 0, 1 and 2; 4 and 5 give a wheel turn on press only; 8 gives nothing.
    add_button_events(1, true, 10, 20, 0, events);
    add_button_events(1, false, 10, 20, 0, events);
    add_button_events(3, true, 10, 20, 0, events);
    add_button_events(2, true, 10, 20, 0, events);
    add_button_events(4, true, 10, 20, 0, events);
    add_button_events(4, false, 10, 20, 0, events);
    add_button_events(5, true, 10, 20, 0, events);
    add_button_events(8, true, 10, 20, 0, events);
    const std::vector<std::string> expected = {"button 0 down", "button 0 up", "button 1 down", "button 2 down",
                                               "wheel 1", "wheel -1"};
    EXPECT_EQ(editor_input_words(events), expected);
    // The first event is button 1's press, which carries the position unchanged as doubles.
    const auto& first = std::get<ButtonEvent>(events.front());
    EXPECT_EQ(first.x, 10.0);
    EXPECT_EQ(first.y, 20.0);
}

}  // namespace
}  // namespace tarnvik_vst::testing

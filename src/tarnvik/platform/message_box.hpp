#pragma once
// What the window program tells the user outside its window: a message box on
// the desktop (when there is one) and always the same text on standard error.
#include <string_view>

namespace tarnvik {

// Shows a modal box with one OK button and waits until it is closed; the text
// also goes to standard error as "{title}: {text}".
void say(std::string_view title, std::string_view text);

// Makes every internal failure show "{edition} stopped" with where it arose and
// its message, before the failing thread ends; uncaught exceptions likewise.
// The window program installs it first thing after setting its edition.
void windowed();

}  // namespace tarnvik

#pragma once
// Small services that hand work to the desktop: opening a file or web address
// with its default program, showing a file selected in the file manager,
// putting text on the clipboard, opening the user guide, and naming the
// system for a fault report. Each failure is a finished sentence for the
// status line, so a caller only shows it.
//
// Nothing here passes through a shell: openers are started with an argument
// list, and only absolute paths and http(s) addresses are handed to them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::desktop {

// Opens a file, a folder or an http(s) address with its default program,
// without waiting for it. Fails with "The system could not open {}" (the
// target as given).
std::expected<void, std::string> open(std::string_view target);

// Shows the file selected in the file manager, on a thread of its own that
// reports nothing back. Fails at once with "{}: {}" when the path cannot be
// made absolute, or "{} isn't there any more." (the absolute path).
std::expected<void, std::string> show_in_folder(const std::filesystem::path& path);

// Puts the text on the clipboard of the program's window. Window thread only.
std::expected<void, std::string> copy(std::string_view text);

// Opens the user guide installed with the program (`hosted`: the plug-in's
// own file is the program), else the edition's online guide. Nothing when
// the installed guide opened; otherwise the sentence for the status line.
std::optional<std::string> open_guide(bool hosted);

// One line naming the system, for a fault report: the distribution's pretty
// name and the kernel's release. Never fails.
std::string system_version();

}  // namespace tarnvik::desktop

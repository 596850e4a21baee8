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

// The pieces above that need no desktop, for checks without an installation.

// Where an installed program keeps its data, `<prefix>/share/bellowyn`, from
// the program's own file (see shell.cpp for the layout); none when the file
// lies too near the root for a prefix.
std::optional<std::filesystem::path> data_folder(const std::filesystem::path& own_file, bool hosted);

// `open_guide` for a program file (none: no installed program was found).
std::optional<std::string> open_guide_of(const std::optional<std::filesystem::path>& own_file, bool hosted);

// "Can't open the user guide: {}. It's at {}": the failure without its
// closing full stops, and the help address.
std::string guide_failure(std::string_view failure, std::string_view help_address);

// The file:// address of an absolute path, every byte a URI must not hold
// as it is percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

// "{pretty name}, kernel {release}" from an os-release file; "Linux" stands
// for a name the file does not give, and no kernel part without a release.
std::string system_line(const std::filesystem::path& os_release, std::string_view kernel_release);

}  // namespace tarnvik::desktop

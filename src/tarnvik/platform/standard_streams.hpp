#pragma once
// The standard descriptors 0, 1 and 2 held from the program's start, so that a
// stream the program was started without (`>&-`, `2>&-`, `<&-`) is not handed
// to the first file or socket the program or a library opens, where the
// program's output would then be written (a sound server's socket, its
// database, a take being recorded).
//
//   closed at start   stands in                              so that
//   0 (input)         /dev/null opened write-only         ─► a read fails with EBADF
//   1, 2 (output)     the read end of a pipe whose        ─► a write fails with EBADF, and
//                     write end is closed                    the stream named again
//                                                            (/dev/stdout, /dev/fd/1) is
//                                                            known as closed
//
// as they would have on the closed descriptor. The outputs' stand-in is a pipe
// of the program's own, not /dev/null: an output named through the closed
// stream opens its stand-in afresh for writing, and /dev/null would take the
// whole render into nothing with success, where the pipe is known by who it
// is and refused (closed_stream_reached). Where /dev/null cannot be opened (a
// bare container or chroot), standard input gets the write end of such a pipe.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::platform {

// Gives each closed descriptor among 0, 1 and 2 its stand-in (above), standard
// input's opened from `null_device` (another path only in checks); open ones
// stay as they are. Call it first in main, before anything is opened or any
// thread starts. The error's sentence when not even a pipe could be made (the
// system is out of descriptors), which may leave some of them closed: the
// program should then end.
std::expected<void, std::string> reserve_standard_streams(const char* null_device = "/dev/null");

// When `fd`, a file just opened by name, is the stand-in of a closed standard
// output reached again (/dev/stdout, /dev/fd/2, /proc/self/fd/1): why nothing
// can be written there ("standard output is closed", "standard error is
// closed"); none for any other file.
std::optional<std::string_view> closed_stream_reached(int fd);

}  // namespace tarnvik::platform

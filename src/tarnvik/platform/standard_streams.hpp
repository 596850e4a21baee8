#pragma once
// The standard descriptors 0, 1 and 2 held from the program's start, so that a
// stream the program was started without (`>&-`, `2>&-`, `<&-`) is not handed
// to the first file or socket the program or a library opens, where the
// program's output would then be written (a sound server's socket, its
// database, a take being recorded).
//
//   closed at start   stands in                       so that
//   0 (input)         /dev/null opened write-only  ─► a read fails with EBADF
//   1, 2 (output)     /dev/null opened read-only   ─► a write fails with EBADF
//
// as they would have on the closed descriptor. Where /dev/null cannot be opened
// (a bare container or chroot), the end of a pipe that fails the same way
// stands in: a pipe needs no file.
#include <expected>
#include <string>

namespace tarnvik::platform {

// Gives each closed descriptor among 0, 1 and 2 its stand-in (above), opened
// from `null_device` (another path only in checks); open ones stay as they
// are. Call it first in main, before anything is opened. The error's sentence
// when not even a pipe could be made (the system is out of descriptors), which
// may leave some of them closed: the program should then end.
std::expected<void, std::string> reserve_standard_streams(const char* null_device = "/dev/null");

}  // namespace tarnvik::platform

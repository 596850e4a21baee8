#pragma once
// Names that are claimed, never replaced: the numbered series of takes,
// renders, videos ("{stem}_{n}") and deleted presets, the move that claims a
// name, and the one appender of lines to a file (the compare player's marks,
// the statistics log).
//
//   number n ─► name(n) ─► in use? ─► next n
//                           └─ no ─► make(path): the claim itself (an exclusive
//                                    creation, a write or a move that never replaces)
//                                    └─ failed, and again(path, error) (the name
//                                       was taken meanwhile) ─► next n
// The series is the caller's: where it starts, how a number is written, what
// else a name keeps free (a take's MIDI file, a video's work file).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string_view>

namespace tarnvik::platform {

// Whether anything stands at `path`: a file, a folder, a device, a link (a
// dangling one too). A path that cannot be looked at counts as free: its claim
// then fails with the reason.
bool taken(const std::filesystem::path& path);

// Claims the first name of a series from number `from` on: `name(n)` is the
// candidate n; one that `in_use(path)` says is in use is passed over; `make(path)`
// claims a free one and returns a std::expected. When it fails and
// `again(path, error)` says the name was taken meanwhile, the next number is
// tried, at most `most_tries` times; otherwise the failure comes back.
template <class Name, class InUse, class Make, class Again>
auto claim_numbered(std::uint64_t from, Name name, InUse in_use, Make make, Again again,
                    std::uint64_t most_tries = std::numeric_limits<std::uint64_t>::max())
    -> decltype(make(name(from))) {
    for (std::uint64_t n = from, tries = 0;; ++n) {
        const std::filesystem::path path = name(n);
        if (in_use(path)) continue;
        auto made = make(path);
        if (made || tries == most_tries || !again(path, made.error())) return made;
        ++tries;
    }
}

// Moves `from` to `to` unless something stands at `to`: the move is the claim,
// so a file that appears there meanwhile is never replaced. The error is the
// system's errno (EEXIST when the name is taken).
std::expected<void, int> move_unreplaced(const std::filesystem::path& from, const std::filesystem::path& to);

// What `append` does besides adding the text at the end.
struct AppendOptions {
    bool only_if_empty = false;  // add nothing to a file that holds anything
    bool never_block = false;    // open without waiting (a FIFO nobody reads fails)
    // Only into a regular file that the name itself is (or a new one made
    // there): a link (a dangling one too) fails with ELOOP, a folder with
    // EISDIR, a FIFO nobody reads with ENXIO, any other FIFO or a device with
    // EPERM, each without waiting and with nothing written. For a file that
    // names come from outside (a folder someone else made); the statistics log
    // is meant to write into a pipe or /dev/stderr and goes without it.
    bool regular_only = false;
};

// Adds all of `text` at the end of `path`, making the file (mode 0644) when it
// is missing. The error is the system's errno (EIO when a write added nothing);
// a regular file that took only part of the text (a full disk, a size limit)
// is cut back to its length before, so a line is never left half written.
std::expected<void, int> append(const std::filesystem::path& path, std::string_view text, AppendOptions options = {});

// A folder held open from the moment it was opened: a file named in it later
// is made in that folder, whatever its path leads to by then (a link in the
// path re-pointed meanwhile). Needs no permission to list the folder.
class HeldFolder {
public:
    // Opens `path` (links followed); the error is the system's errno.
    static std::expected<HeldFolder, int> open(const std::filesystem::path& path);
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // `append` into the file `name` (a name or a relative path) inside the folder.
    friend std::expected<void, int> append(const HeldFolder& folder, const std::filesystem::path& name,
                                           std::string_view text, AppendOptions options);

private:
    HeldFolder() = default;
    int fd_ = -1;
};

std::expected<void, int> append(const HeldFolder& folder, const std::filesystem::path& name, std::string_view text,
                                AppendOptions options = {});

}  // namespace tarnvik::platform

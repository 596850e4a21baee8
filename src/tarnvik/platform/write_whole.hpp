#pragma once
// platform/: the Linux layer; no other folder includes a system audio, MIDI, window or desktop header.
//
// The one whole-file writer: every file a user keeps (presets, settings,
// renders, reports, room responses, takes, videos) is written here, so the
// target is always either the old file or the whole new one.
//
//   target kind            what happens
//   missing or regular  ─► part file beside it (exclusive, no-follow, unique per
//                          process and thread), bytes, fsync, rename over the
//                          target, fsync of the folder
//   symlink             ─► the same beside the link's final target; the link
//                          keeps pointing where it did (RegularOnly, Kept: refused)
//   FIFO or char device ─► opened for writing (no create, no truncate), bytes
//                          written straight in; no part file, no rename
//                          (RegularOnly, Kept: refused)
//   a closed standard   ─► "{path}: standard output is closed" (or error):
//   output's stand-in      /dev/stdout named while the program runs without
//                          it (platform/standard_streams)
//   folder or other     ─► "{path}: not a regular file"
//
// Every failure is one sentence "{path}: {reason}" with the system's reason
// (strerror), and leaves the old target as it was and no part file behind.
// The part file is made, renamed and removed through a handle on the folder
// it was made in, so a folder re-pointed meanwhile changes nothing elsewhere.
//
// An output written after long work (a render's files, a video) is given the
// identities (device and inode) of the work's inputs as they were at its
// start: a target that is one of them, when opened and again just before the
// rename, is refused with "{path}: would overwrite the input" and nothing is
// written, so a link re-pointed at an input while the work ran replaces none.
// A replaced file keeps its mode; a read-only target (one nobody may write,
// even when run by root) is refused like any write without permission. The part
// file's name is "{base}.{process}-{thread}.part", its base cut so the name fits
// the system's 255-byte limit; before a part file is made, the part files of
// the same name whose writing process is gone (a kill) are removed
// (sweep_parts_of). Not for the render thread: it blocks on the disk.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::platform {

enum class WriteMode : std::uint8_t {
    Replace,      // the table above; missing parent folders are made
    NoReplace,    // as Replace, but the last step is renameat2(RENAME_NOREPLACE):
                  // fails when the name exists (numbered recordings and renders)
    RegularOnly,  // no link followed and nothing written into a device or FIFO: the
                  // part file is renamed over the name itself (paths a peer names);
                  // a link or device there is refused, and no folder is made
    Kept,         // the files the program names for itself (presets, settings): as
                  // RegularOnly, so a link, FIFO or device there is refused with
                  // "{path}: not a regular file" and nothing outside the folder
                  // changes, but missing parent folders are made
};

// Seconds since its last write after which a file a writer left behind (a
// part file, a video's work file) counts as stale: a writer still at work
// has written to it since.
inline constexpr std::int64_t STALE_SECONDS = 121;

// Which left part files a sweep takes, besides their process being gone.
enum class PartAge : std::uint8_t {
    Any,    // whatever their age (before a write of the same name)
    Stale,  // only those last written STALE_SECONDS or more ago (at start-up:
            // a writer in another process namespace, whose number this system
            // does not know, may still be at work)
};

// Removes the part files this writer left beside `target` (any process's,
// "{base}.{process}-{thread}.part" exactly, base cut as the writer cuts it)
// whose process is gone (kill(process, 0) fails with ESRCH) and that are of
// `age`. A live writer's part file, and every other name, stays. Never fails:
// what cannot be removed stays. Gives how many were removed.
std::size_t sweep_parts_of(const std::filesystem::path& target, PartAge age = PartAge::Any);

// The start-up sweep of a folder the program saves files in: the stale part
// files in `folder` (not its subfolders) of the files the program saves there,
// those whose base ends in one of `endings` (".json" for presets), by the rule
// of sweep_parts_of with PartAge::Stale. Other programs' part files of the
// same shape ("notes.txt.4000000-1.part") stay, and so does one whose base
// the writer cut to fit the name limit (the next write of its name takes it).
std::size_t sweep_parts_in(const std::filesystem::path& folder, std::span<const std::string_view> endings);

// What stands at a name a write is about to replace, as the writer sees it.
enum class TargetKind : std::uint8_t {
    Missing,   // nothing (or a dangling link's target): made new
    Regular,   // a regular file, replaced whole
    Straight,  // a FIFO or a character device (or a link to one): written into
};

// Where a write of `path` in `mode` would land, decided exactly as the writer
// decides it (the table above; the same refusals): the final target of a
// chain of links and its kind. Nothing is made or opened. For a caller that
// works in a folder of its own before it writes: beside a regular or missing
// target, never beside a device.
struct WriteTarget {
    TargetKind kind = TargetKind::Missing;
    std::filesystem::path path;
};
std::expected<WriteTarget, std::string> write_target(const std::filesystem::path& path,
                                                     WriteMode mode = WriteMode::Replace);

// Who a file is, after links: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` leads to; none when nothing is there or it cannot be looked at.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The identities of the inputs a write must never replace, taken when the work
// starts; a name where nothing is adds none.
std::vector<FileIdentity> identities_of(std::span<const std::filesystem::path> inputs);

// The reason of a write refused because its target is one of its inputs.
inline constexpr std::string_view WOULD_OVERWRITE_INPUT = "would overwrite the input";

// "{path}: would overwrite the input", the sentence of that refusal.
std::string overwrites_input(const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path`, unless it is one of `inputs`.
std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::span<const char> bytes,
                                             WriteMode mode = WriteMode::Replace,
                                             std::span<const FileIdentity> inputs = {});

// The streaming form, for files written block by block (renders): opened as
// write_whole opens its part file, appended to, then finished (fsync, rename,
// fsync of the folder) or abandoned (the part file is removed; also what the
// destructor does when `finish` was not reached). A FIFO or character device
// target is written straight and cannot seek: `seekable()` says which.
// Opening a FIFO waits for its reader; with `cancelled`, the wait asks it about
// every 20 ms and gives up with ECANCELED's sentence once it says so. With
// `inputs`, a target that is one of them is refused at the open and again at
// the finish (the rule above).
class PartFile {
   public:
    static std::expected<PartFile, std::string> open(const std::filesystem::path& path,
                                                     WriteMode mode = WriteMode::Replace,
                                                     const std::function<bool()>& cancelled = {},
                                                     std::span<const FileIdentity> inputs = {});
    // The same for the file name of `path` in the folder open at `folder` (a
    // handle the caller keeps; a relative link there is followed from that
    // folder), for a caller that made its own work in that folder, wherever
    // `path`'s folder leads now: no folder is made; the sentences name `path`.
    static std::expected<PartFile, std::string> open_in(int folder, const std::filesystem::path& path,
                                                        WriteMode mode = WriteMode::Replace,
                                                        std::span<const FileIdentity> inputs = {});
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    // False when the target is a FIFO or a character device written straight.
    bool seekable() const noexcept { return seekable_; }

    // Whether an append or write_at failed (the bytes did not reach the file),
    // as against a failure of whoever produced them.
    bool write_failed() const noexcept { return write_failed_; }

    // Appends at the end of what was written so far.
    std::expected<void, std::string> append(std::span<const char> bytes);

    // Overwrites bytes already written (a header's sizes); only when seekable.
    std::expected<void, std::string> write_at(std::uint64_t offset, std::span<const char> bytes);

    // fsync, rename over the target, fsync of the folder; refused (and the part
    // file removed) when the target is now one of the inputs, or one of `also`
    // (what the caller knows only now: the inputs as their names lead now, the
    // outputs it has written since the open). The object is spent after it.
    std::expected<void, std::string> finish(std::span<const FileIdentity> also = {});

    // Removes the part file; the old target stays as it was.
    void abandon() noexcept;

   private:
    PartFile() = default;
    // `path` as shown; `start` the name resolved from the folder open at `base`.
    static std::expected<PartFile, std::string> open_from(int base, const std::filesystem::path& path,
                                                          const std::filesystem::path& start, WriteMode mode,
                                                          const std::function<bool()>& cancelled,
                                                          std::span<const FileIdentity> inputs);
    // What the finish replaces or writes into, as it stands now: the regular
    // file at the final target's name (not followed again), or the device or
    // FIFO opened; none when the finish makes a new file.
    std::optional<FileIdentity> replaces() const;
    bool is_input(const std::optional<FileIdentity>& target, std::span<const FileIdentity> also = {}) const;
    int fd_ = -1;
    int folder_ = -1;  // the folder the part file is in (O_PATH); -1 when writing straight
    bool seekable_ = true;
    bool write_failed_ = false;
    WriteMode mode_ = WriteMode::Replace;
    std::filesystem::path shown_;   // the path as the caller named it, for sentences
    std::string name_;              // where the rename lands in the folder (a link's final target)
    std::string part_;              // the part file's name in the folder; empty when writing straight
    std::vector<FileIdentity> inputs_;
};

}  // namespace tarnvik::platform

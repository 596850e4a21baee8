#pragma once
// The video job's files in its folder: the name a video gets, the work file
// the encoder writes, the sweep of work files a crash left behind, and the
// room the video needs.
//
//   "{stem}_{date}.mp4", then "{stem}_{date}_2.mp4", _3, …   the first name nobody holds
//   "{name}.part"                                            the encoder's work file: made
//                                                            exclusively, locked (flock) while
//                                                            its job runs, deleted when it ends
//   "{name}.{process}-{thread}.part"                         the whole-file writer's copy with
//                                                            the index first (step 16 renames it)
//
// Two jobs of one title on one day never share a name: the work file is made
// with O_EXCL (a name whose work file exists is taken), and the last rename
// never replaces. A sweep deletes only these two shapes, only when they were
// last written 121 s ago or more, never a work file a running job holds, and
// only in the program's own videos folder: a folder the user saves into (a
// downloads folder) holds other programs' "NAME.mp4.part" too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tarnvik/platform/write_whole.hpp"

namespace tarnvik::video::make {

// Bytes of a stem at most, so that "{stem}_{date}_{n}.mp4.part" fits the
// system's 255-byte names (and the writer's part file beside it, which cuts
// its own base).
inline constexpr std::size_t MOST_STEM_BYTES = 214;

// Seconds since its last write after which a work file counts as left
// behind: the whole-file writer's rule for its part files.
using platform::STALE_SECONDS;

// The title as a file name's stem: a space becomes "_", letters and digits
// (any script), "-" and "_" stay, everything else goes; "video" when nothing
// is left; cut at a character's start to MOST_STEM_BYTES.
std::string stem_of(std::string_view title);

// Today's local date as "2024-03-07".
std::string local_date();

// The candidate `n` (from 1) of a base "{stem}_{date}": "{base}.mp4", then "{base}_{n}.mp4".
std::filesystem::path candidate(const std::filesystem::path& folder, std::string_view base, std::uint64_t n);

// The work file of a video name: its ".mp4" becomes ".mp4.part".
std::filesystem::path work_name(const std::filesystem::path& video);

// Whether nothing is at a video's name (not even a folder or a dangling link)
// nor at its work file's.
bool is_free(const std::filesystem::path& video);

// A candidate and its number.
struct Candidate {
    std::filesystem::path path;
    std::uint64_t n = 1;
};

// Bytes the video of `seconds` may need on the disk while it is made: the
// encoder's 8,192,000 bit/s with room for the copy and the sound, plus 50 MB.
std::uint64_t space_needed(double seconds);

// The system's sentence for an error code: "{message} (os error {code})".
std::string os_error(int code);

// The encoder's work file, made exclusively (no link followed) and locked
// while it lives; deleted, whatever way the job ends, when it goes. It keeps a
// handle on the folder it was made in: the copy beside it and its deletion go
// through that handle, never through the folder's name again.
class WorkFile {
public:
    // Fails with the system's errno: EEXIST when the name is taken.
    static std::expected<WorkFile, int> create(const std::filesystem::path& path);
    WorkFile(WorkFile&& other) noexcept;
    WorkFile& operator=(WorkFile&& other) noexcept;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();

    int fd() const noexcept { return fd_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // The folder it was made in (an O_PATH handle, for the *at calls).
    int folder() const noexcept { return folder_; }
    // Whether `folder` still leads to the folder it was made in.
    bool made_in(const std::filesystem::path& folder) const;
    // Empties the file for an encode from the start; the errno on failure.
    std::expected<void, int> empty();

private:
    WorkFile() = default;
    void remove() noexcept;
    int fd_ = -1;
    int folder_ = -1;
    std::filesystem::path path_;
};

// A video's name, claimed by making its work file.
struct ClaimedName {
    WorkFile work;
    std::string base;  // "{stem}_{date}", which the finished video's name keeps
    Candidate name;
};

// Claims the first "{stem_of(title)}_{date}[_n].mp4" in `folder` that `is_free`
// by making its work file: a second job of the same title takes the next. Fails
// with the system's errno of the first work file that cannot be made for
// another reason than its name being taken.
std::expected<ClaimedName, int> claim_name(const std::filesystem::path& folder, std::string_view title,
                                           std::string_view date);

// Deletes the work files left behind in `folder`, the program's own videos
// folder: only names the job gives its work files ("{stem}_{date}[_n].mp4.part"
// and the writer's copy "{stem}_{date}[_n].mp4.{process}-{thread}.part"), last
// written STALE_SECONDS or more before now, not locked by a running job. Every
// other name stays, whatever its age: the folder may be shared.
// Never fails: what cannot be listed, read or deleted stays. Gives how many went.
std::size_t sweep_work_files(const std::filesystem::path& folder);

}  // namespace tarnvik::video::make

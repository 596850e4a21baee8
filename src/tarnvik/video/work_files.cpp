#include "tarnvik/video/work_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <utility>

#include "tarnvik/base/file_word.hpp"
#include "tarnvik/base/saturating.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/claim.hpp"
#include "tarnvik/video/make.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::video::make {
namespace fs = std::filesystem;

namespace work_files {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Bytes of the job's date as a name ends in it: "_2024-03-07".
constexpr std::size_t DATE_BYTES = 11;

// Whether `base` is "{stem}_{date}" as the job gives it: a date of its form
// after a stem that stem_of keeps as it is (so no broken UTF-8 either).
bool a_dated_stem(std::string_view base) {
    if (base.size() <= DATE_BYTES) return false;
    const std::string_view stem = base.substr(0, base.size() - DATE_BYTES);
    const std::string_view date = base.substr(base.size() - DATE_BYTES);
    return date[0] == '_' && all_digits(date.substr(1, 4)) && date[5] == '-' && all_digits(date.substr(6, 2)) &&
           date[8] == '-' && all_digits(date.substr(9, 2)) && stem_of(stem) == stem;
}

// Whether `video` (without ".mp4") is a name the job gives: "{stem}_{date}" or
// "{stem}_{date}_{n}" with n written without a leading zero.
bool a_video_base(std::string_view video) {
    if (a_dated_stem(video)) return true;
    const std::size_t underscore = video.rfind('_');
    if (underscore == std::string_view::npos) return false;
    const std::string_view n = video.substr(underscore + 1);
    return all_digits(n) && n.front() != '0' && a_dated_stem(video.substr(0, underscore));
}

// The encoder's work file ("{video}.mp4.part") or the whole-file writer's copy
// of a video ("{video}.mp4.{process}-{thread}.part"), where {video} is a name
// the job gives ("{stem}_{date}[_n]"). Every other name is someone else's,
// however old: a folder the job sweeps may be shared (a link to downloads,
// another program's videos folder), and a paused download there is no work of ours.
bool ours(std::string_view name) {
    constexpr std::string_view MP4 = ".mp4";
    constexpr std::string_view PART = ".part";
    if (!name.ends_with(PART)) return false;
    std::string_view video = name.substr(0, name.size() - PART.size());
    if (!video.ends_with(MP4)) {
        // The writer's copy: ".{process}-{thread}" after the ".mp4".
        const std::size_t dash = video.rfind('-');
        if (dash == std::string_view::npos || !all_digits(video.substr(dash + 1))) return false;
        const std::size_t dot = video.rfind('.', dash);
        if (dot == std::string_view::npos || !all_digits(video.substr(dot + 1, dash - dot - 1))) return false;
        video = video.substr(0, dot);
        if (!video.ends_with(MP4)) return false;
    }
    return a_video_base(video.substr(0, video.size() - MP4.size()));
}

// Nanoseconds since the epoch.
std::int64_t nanoseconds(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
}

// Deletes `name` in the folder open at `folder_fd` when it is a regular file
// last written long enough ago that nobody holds locked.
bool sweep_one(int folder_fd, const char* name) {
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    // The lock first: a running job holds its work file's lock from the moment it made it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat info {};
        timespec now{};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
            const std::int64_t age = nanoseconds(now) - nanoseconds(info.st_mtim);  // a future time is negative
            if (age >= STALE_SECONDS * 1'000'000'000) {
                // The name must still be the file looked at, not one made since.
                struct stat named {};
                if (::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == info.st_dev &&
                    named.st_ino == info.st_ino)
                    removed = ::unlinkat(folder_fd, name, 0) == 0;
            }
        }
    }
    ::close(fd);  // and the lock with it
    return removed;
}

}  // namespace work_files

std::string stem_of(std::string_view title) {
    // Letters and every kind of number: "x²" keeps its "²".
    const std::string stem = base::file_word(title, tarnvik_core::selections::letter_or_digit, "video");
    return std::string(base::utf8_prefix(stem, MOST_STEM_BYTES));
}

std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return "1970-01-01";
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

fs::path candidate(const fs::path& folder, std::string_view base, std::uint64_t n) {
    if (n <= 1) return folder / fmt::format("{}.mp4", base);
    return folder / fmt::format("{}_{}.mp4", base, n);
}

fs::path work_name(const fs::path& video) {
    fs::path work = video;
    work += ".part";
    return work;
}

bool is_free(const fs::path& video) { return !platform::taken(video) && !platform::taken(work_name(video)); }

std::uint64_t space_needed(double seconds) {
    const double bytes = seconds * 8'192'000.0 * 0.125 * 2.4;
    return base::saturating_add(tarnvik_core::numbers::saturate<std::uint64_t>(bytes), std::uint64_t{50'000'000});
}

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::optional<std::uint64_t> free_space(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    const std::uint64_t blocks = info.f_bavail;
    const std::uint64_t size = info.f_frsize;
    if (size != 0 && blocks > UINT64_MAX / size) return UINT64_MAX;
    return blocks * size;
}

// [section] the work file

std::expected<WorkFile, int> WorkFile::create(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return std::unexpected(errno);
    const int fd = ::openat(folder_fd, path.filename().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        ::close(folder_fd);
        return std::unexpected(error);
    }
    WorkFile file;
    file.fd_ = fd;
    file.folder_ = folder_fd;
    file.path_ = path;
    // Held until the job ends, so that another job's sweep leaves it alone
    // however long the sound takes before the first byte is written.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        file.remove();
        return std::unexpected(error);
    }
    return file;
}

WorkFile::WorkFile(WorkFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::exchange(other.folder_, -1)), path_(std::move(other.path_)) {}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept {
    if (this != &other) {
        remove();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::exchange(other.folder_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool WorkFile::made_in(const fs::path& folder) const {
    struct stat held {};
    struct stat named {};
    return ::fstat(folder_, &held) == 0 && ::stat(folder.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

WorkFile::~WorkFile() { remove(); }

std::expected<void, int> WorkFile::empty() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(errno);
    return {};
}

void WorkFile::remove() noexcept {
    if (fd_ < 0) return;
    // In the folder it was made in, while still locked (no sweep takes it for
    // left behind), and only while the name is still this file.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) == 0 && ::fstatat(folder_, path_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(folder_, path_.filename().c_str(), 0);
    ::close(std::exchange(fd_, -1));
    ::close(std::exchange(folder_, -1));
}

std::expected<ClaimedName, int> claim_name(const fs::path& folder, std::string_view title, std::string_view date) {
    std::string base = stem_of(title) + "_" + std::string(date);
    Candidate name;
    auto work = platform::claim_numbered(
        1,
        [&](std::uint64_t n) {
            name = {candidate(folder, base, n), n};
            return name.path;
        },
        [](const fs::path& path) { return !is_free(path); },
        [](const fs::path& path) { return WorkFile::create(work_name(path)); },
        [](const fs::path&, int error) { return error == EEXIST; });
    if (!work) return std::unexpected(work.error());
    return ClaimedName{std::move(*work), std::move(base), std::move(name)};
}

// [section] the sweep

std::size_t sweep_work_files(const fs::path& folder) {
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return 0;
    std::size_t removed = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!base::valid_utf8(name) || !work_files::ours(name)) continue;
        if (work_files::sweep_one(folder_fd, name.c_str())) ++removed;
    }
    ::close(folder_fd);
    return removed;
}

}  // namespace tarnvik::video::make

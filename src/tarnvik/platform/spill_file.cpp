/*
 * Keeps stereo float frames in a file that has no name. open makes the file. append interleaves a
 * left and a right span into staging_ and writes them after the last frame. read and write move
 * whole frames at a frame index, and clear truncates the file. Every transfer goes through
 * whole(). The first error stores its sentence through failed(), and from then on every call
 * answers false at once.
 */
#include "tarnvik/platform/spill_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tarnvik::platform {
namespace {

// The one sentence used for every failure, built from errno's text.
std::string spill_reason(int error) { return fmt::format("the sound could not be kept on the disk: {}", std::strerror(error)); }

// Writes or reads all `bytes` at `offset`, going on after short transfers.
template <class Transfer, class Byte>
bool whole(Transfer transfer, int fd, Byte* bytes, std::size_t size, std::uint64_t offset) {
    // A short transfer moves on by the amount done: a 8000-byte write that returns 4096 goes on
    // with 3904 bytes at offset+4096. EINTR retries, and a zero return sets EIO so the caller's
    // failed() has a reason.
    while (size > 0) {
        const ssize_t done = transfer(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;  // a read past the end: the file lost frames
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return true;
}

// Falls back only on the errno values that mean O_TMPFILE is unsupported here. Any other error,
// such as a missing folder or no permission, returns -1 at once and leaves errno for spill_reason.
int open_unnamed(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // No unnamed files on this file system: a fresh name, made exclusively and removed at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t random = 0;
        // A short or failed getrandom gives up rather than use a predictable name.
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        const std::filesystem::path name = folder / fmt::format(".spill-{:016x}", random);
        const int named = ::open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (named >= 0) {
            ::unlink(name.c_str());
            return named;
        }
        // Only a clash with an existing name tries again, for at most 16 attempts.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

std::expected<SpillFile, std::string> SpillFile::open(const std::filesystem::path& folder) {
    const int fd = open_unnamed(folder);
    // errno still holds the error from open_unnamed.
    if (fd < 0) return std::unexpected(spill_reason(errno));
    return SpillFile(fd);
}

// The source is left with fd_ -1, so its destructor closes nothing.
SpillFile::SpillFile(SpillFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      frames_(other.frames_),
      error_(std::move(other.error_)),
      staging_(std::move(other.staging_)) {}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
    if (this != &other) {
        // The file held before is closed before the other's is taken, so no descriptor leaks.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        frames_ = other.frames_;
        error_ = std::move(other.error_);
        staging_ = std::move(other.staging_);
    }
    return *this;
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads errno, so it must run right after the call that failed. Only the first sentence is kept.
bool SpillFile::failed() {
    if (error_.empty()) error_ = spill_reason(errno);
    return false;
}

bool SpillFile::append(std::span<const float> left, std::span<const float> right) {
    if (!error_.empty()) return false;
    const std::size_t n = left.size();
    // right is read for the first left.size() frames, so it must be at least that long. staging_
    // is reused across appends.
    staging_.resize(2 * n);
    for (std::size_t f = 0; f < n; ++f) {
        staging_[2 * f] = left[f];
        staging_[2 * f + 1] = right[f];
    }
    // The byte offset is frames × 2 × 4: after 1000 frames, the next append starts at byte 8000.
    if (!whole(::pwrite, fd_, reinterpret_cast<const char*>(staging_.data()), staging_.size() * sizeof(float),
               frames_ * 2 * sizeof(float)))
        return failed();
    // The count grows only after the whole write succeeded.
    frames_ += n;
    return true;
}

bool SpillFile::read(std::uint64_t at, std::span<float> stereo) {
    if (!error_.empty()) return false;
    // The span covers stereo.size()/2 frames. With 1000 frames kept, at 900 with 200 floats ends
    // exactly at 1000 and passes, while at 950 fails with EIO.
    if (at + stereo.size() / 2 > frames_) {
        errno = EIO;
        return failed();
    }
    if (!whole(::pread, fd_, reinterpret_cast<char*>(stereo.data()), stereo.size() * sizeof(float),
               at * 2 * sizeof(float)))
        return failed();
    return true;
}

// Overwrites frames already kept and never extends the file; only append adds frames.
bool SpillFile::write(std::uint64_t at, std::span<const float> stereo) {
    if (!error_.empty()) return false;
    if (at + stereo.size() / 2 > frames_) {
        errno = EIO;
        return failed();
    }
    if (!whole(::pwrite, fd_, reinterpret_cast<const char*>(stereo.data()), stereo.size() * sizeof(float),
               at * 2 * sizeof(float)))
        return failed();
    return true;
}

bool SpillFile::clear() {
    if (!error_.empty()) return false;
    if (::ftruncate(fd_, 0) != 0) return failed();
    // The count is reset only after the truncation succeeded.
    frames_ = 0;
    return true;
}

}  // namespace tarnvik::platform

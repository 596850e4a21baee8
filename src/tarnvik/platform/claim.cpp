#include "tarnvik/platform/claim.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarnvik::platform {

bool taken(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, int> move_unreplaced(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return std::unexpected(errno);
    return {};
}

namespace {

// Writes all of `text` at the end of the file open at `fd`; on a failure a
// regular file is cut back to its length before, so nothing of `text` stays.
int append_all(int fd, std::string_view text) {
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bool added = false;
    int error = 0;
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        added = true;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // The length is the one before this write: another appender's lines after
    // it would go too, a smaller loss than a cut line that the next one joins.
    if (error != 0 && added && regular) (void)::ftruncate(fd, info.st_size);
    return error;
}

std::expected<void, int> append_at(int folder_fd, const char* name, std::string_view text, AppendOptions options) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    if (options.never_block || options.regular_only) flags |= O_NONBLOCK;
    if (options.regular_only) flags |= O_NOFOLLOW | O_NOCTTY;
    const int fd = ::openat(folder_fd, name, flags, 0644);
    if (fd < 0) return std::unexpected(errno);
    struct stat info {};
    // The kind is asked of what was opened, so a name swapped meanwhile is never written into.
    if (options.regular_only && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return std::unexpected(EPERM);
    }
    if (options.only_if_empty && (::fstat(fd, &info) != 0 || info.st_size != 0)) {
        ::close(fd);
        return {};
    }
    const int error = append_all(fd, text);
    ::close(fd);
    if (error != 0) return std::unexpected(error);
    return {};
}

}  // namespace

std::expected<void, int> append(const std::filesystem::path& path, std::string_view text, AppendOptions options) {
    return append_at(AT_FDCWD, path.c_str(), text, options);
}

std::expected<HeldFolder, int> HeldFolder::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    HeldFolder folder;
    folder.fd_ = fd;
    return folder;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> append(const HeldFolder& folder, const std::filesystem::path& name, std::string_view text,
                                AppendOptions options) {
    return append_at(folder.fd_, name.c_str(), text, options);
}

}  // namespace tarnvik::platform

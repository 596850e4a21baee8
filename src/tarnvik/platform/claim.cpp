#include "tarnvik/platform/claim.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnvik::platform {

bool taken(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, int> move_unreplaced(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> append(const std::filesystem::path& path, std::string_view text, AppendOptions options) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    if (options.never_block || options.regular_only) flags |= O_NONBLOCK;
    if (options.regular_only) flags |= O_NOFOLLOW | O_NOCTTY;
    const int fd = ::open(path.c_str(), flags, 0644);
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
    int error = 0;
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
    if (error != 0) return std::unexpected(error);
    return {};
}

}  // namespace tarnvik::platform

#include "tarnvik/platform/write_whole.hpp"

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/standard_streams.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnvik::platform {
namespace fs = std::filesystem;
namespace {

// Links followed before giving up, as the kernel does.
constexpr int MOST_LINKS = 40;

std::string sentence(const fs::path& shown, int error) { return shown.string() + ": " + std::strerror(error); }
std::string not_regular(const fs::path& shown) { return shown.string() + ": not a regular file"; }

enum class Kind : std::uint8_t { Missing, Regular, Straight };

// Where the bytes go, decided from the name before anything is written.
struct Target {
    Kind kind = Kind::Missing;
    fs::path path;     // the final target (a link resolved)
    mode_t mode = 0;   // of a regular target, kept by the new file
};

// The final target of a chain of links, named from the folder open at `base`
// (AT_FDCWD: the current folder); a dangling link names a new file.
std::expected<Target, std::string> resolve(int base, const fs::path& shown, const fs::path& start, WriteMode mode) {
    fs::path at = start;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::fstatat(base, at.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return std::unexpected(sentence(shown, errno));
            return Target{Kind::Missing, at, 0};
        }
        if (mode == WriteMode::NoReplace) return std::unexpected(sentence(shown, EEXIST));
        if (S_ISLNK(info.st_mode)) {
            if (mode == WriteMode::RegularOnly || mode == WriteMode::Kept) return std::unexpected(not_regular(shown));
            if (hops == MOST_LINKS) return std::unexpected(sentence(shown, ELOOP));
            // A link that ends at a pipe or a device is written through as it
            // stands: /dev/stdout leads through /proc/self/fd/1 to "pipe:[…]",
            // a name that only opening the link itself reaches.
            struct stat end {};
            if (mode == WriteMode::Replace && ::fstatat(base, at.c_str(), &end, 0) == 0 &&
                (S_ISCHR(end.st_mode) || S_ISFIFO(end.st_mode)))
                return Target{Kind::Straight, at, 0};
            char text[PATH_MAX];
            const ssize_t n = ::readlinkat(base, at.c_str(), text, sizeof text);
            if (n < 0) return std::unexpected(sentence(shown, errno));
            if (static_cast<std::size_t>(n) == sizeof text) return std::unexpected(sentence(shown, ENAMETOOLONG));
            const fs::path link(std::string(text, static_cast<std::size_t>(n)));
            at = link.is_absolute() ? link : at.parent_path() / link;
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            // A file nobody may write is the user's statement, even to root.
            if ((info.st_mode & 0222) == 0) return std::unexpected(sentence(shown, EACCES));
            if (::faccessat(base, at.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(sentence(shown, errno));
            return Target{Kind::Regular, at, static_cast<mode_t>(info.st_mode & 07777)};
        }
        if ((S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) && mode == WriteMode::Replace)
            return Target{Kind::Straight, at, 0};
        return std::unexpected(not_regular(shown));
    }
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A file name cut (at a character's start) so that `suffix_bytes` more fit the
// system's name limit.
std::string cut_base(std::string base, std::size_t suffix_bytes) {
    base.resize(base::utf8_prefix(base, NAME_MAX - suffix_bytes).size());
    return base;
}

// "{base}.{process}-{thread}.part" for the file name `base`, cut so the whole
// name fits the system's name limit.
std::string part_name(const std::string& base) {
    const std::string suffix =
        "." + std::to_string(::getpid()) + "-" + std::to_string(::syscall(SYS_gettid)) + ".part";
    return cut_base(base, suffix.size()) + suffix;
}

// A name of part_name's shape taken apart: the base, the length of the suffix
// and the writing process.
struct PartOwner {
    std::string_view base;
    std::size_t suffix_bytes = 0;
    pid_t process = 0;
};

bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<PartOwner> part_owner(std::string_view name) {
    constexpr std::string_view PART = ".part";
    if (!name.ends_with(PART)) return std::nullopt;
    const std::string_view numbers = name.substr(0, name.size() - PART.size());
    const std::size_t dash = numbers.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::size_t dot = numbers.rfind('.', dash);
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view process = numbers.substr(dot + 1, dash - dot - 1);
    if (!all_digits(process) || !all_digits(numbers.substr(dash + 1))) return std::nullopt;
    const unsigned long long value = std::stoull(std::string(process));
    if (value == 0 || value > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return PartOwner{name.substr(0, dot), name.size() - dot, static_cast<pid_t>(value)};
}

// Whether a file last written at `written` is STALE_SECONDS old or more; one
// written in the future is not.
bool stale_since(const timespec& written) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const auto seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(written.tv_sec);
    return seconds > STALE_SECONDS || (seconds == STALE_SECONDS && now.tv_nsec >= written.tv_nsec);
}

// Removes `part` when it is a file whose writing process is gone, and of `age`.
bool sweep_if_stale(const fs::path& part, pid_t process, PartAge age) {
    if (::kill(process, 0) == 0 || errno != ESRCH) return false;  // alive, or not ours to ask about
    struct stat info {};
    if (::lstat(part.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (age == PartAge::Stale && !stale_since(info.st_mtim)) return false;
    return ::unlink(part.c_str()) == 0;
}

template <typename Wanted>
std::size_t sweep(const fs::path& folder, PartAge age, Wanted wanted) {
    std::size_t removed = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return 0;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        const auto owner = part_owner(name);
        if (owner && wanted(*owner) && sweep_if_stale(it->path(), owner->process, age)) ++removed;
    }
    return removed;
}

// Creates the part file `name` in the open folder exclusively without following
// a link; a stale one of the same name (an earlier run of a recycled process
// id) is removed first.
int create_part(int folder, const std::string& name) {
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder, name.c_str(), FLAGS, 0666);
    if (fd < 0 && errno == EEXIST) {
        ::unlinkat(folder, name.c_str(), 0);
        fd = ::openat(folder, name.c_str(), FLAGS, 0666);
    }
    return fd;
}

// How often a cancellable wait for a FIFO's reader looks again.
constexpr auto READER_LOOK = std::chrono::milliseconds(20);

// Opens a FIFO or character device (or a link that ends at one) without
// creating or truncating anything; fails unless what opened is one, so a name
// swapped for a regular file in the meantime is never written into. With
// `cancelled`, a FIFO without a reader is tried again without blocking until
// one comes or the caller gives up (ECANCELED): a blocked open would hear of
// a cancel only through a signal that reached this very thread.
int open_straight(int base, const fs::path& path, const std::function<bool()>& cancelled) {
    int fd = -1;
    if (!cancelled) {
        fd = ::openat(base, path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        while ((fd = ::openat(base, path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0 &&
               (errno == ENXIO || errno == EINTR)) {
            if (cancelled()) {
                errno = ECANCELED;
                return -1;
            }
            std::this_thread::sleep_for(READER_LOOK);
        }
        // The bytes go as a blocking write sends them, whatever the wait was.
        if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

int write_all(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all_at(int fd, std::uint64_t offset, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The rename survives a power cut only once the folder's entry is on disk.
void sync_folder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

FileIdentity identity_from(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::expected<PartFile, std::string> PartFile::open(const fs::path& path, WriteMode mode,
                                                    const std::function<bool()>& cancelled,
                                                    std::span<const FileIdentity> inputs) {
    return open_from(AT_FDCWD, path, path, mode, cancelled, inputs);
}

std::expected<PartFile, std::string> PartFile::open_in(int folder, const fs::path& path, WriteMode mode,
                                                       std::span<const FileIdentity> inputs) {
    return open_from(folder, path, path.filename(), mode, {}, inputs);
}

std::expected<PartFile, std::string> PartFile::open_from(int base, const fs::path& path, const fs::path& start,
                                                         WriteMode mode, const std::function<bool()>& cancelled,
                                                         std::span<const FileIdentity> inputs) {
    auto target = resolve(base, path, start, mode);
    if (!target) return std::unexpected(target.error());
    PartFile file;
    file.mode_ = mode;
    file.shown_ = path;
    file.inputs_.assign(inputs.begin(), inputs.end());
    if (target->kind == Kind::Straight) {
        file.fd_ = open_straight(base, target->path, cancelled);
        if (file.fd_ < 0) return std::unexpected(errno == EAGAIN ? not_regular(path) : sentence(path, errno));
        file.seekable_ = false;
        // /dev/stdout and its kin, named while the stream is closed, reach its stand-in.
        if (const auto closed = closed_stream_reached(file.fd_))
            return std::unexpected(path.string() + ": " + std::string(*closed));
        if (file.is_input(file.replaces())) return std::unexpected(overwrites_input(path));
        return file;
    }
    const bool by_name = base == AT_FDCWD;
    if (by_name && target->kind == Kind::Missing && mode != WriteMode::RegularOnly && target->path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(target->path.parent_path(), error);
        if (error) return std::unexpected(path.string() + ": " + error.message());
    }
    // Every later step goes through this handle: the file ends in the folder it was made in.
    file.folder_ = ::openat(base, folder_of(target->path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.folder_ < 0) return std::unexpected(sentence(path, errno));
    file.name_ = target->path.filename().string();
    if (file.is_input(file.replaces())) return std::unexpected(overwrites_input(path));
    // What a killed writer left for this name goes first; a live writer's part
    // file stays. (A caller that works in a folder of its own sweeps it itself.)
    if (by_name) sweep_parts_of(target->path);
    file.part_ = part_name(file.name_);
    file.fd_ = create_part(file.folder_, file.part_);
    if (file.fd_ < 0) {
        const int error = errno;
        file.part_.clear();
        return std::unexpected(sentence(path, error));
    }
    if (target->kind == Kind::Regular && ::fchmod(file.fd_, target->mode) != 0) {
        const int error = errno;
        file.abandon();
        return std::unexpected(sentence(path, error));
    }
    return file;
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      seekable_(other.seekable_),
      write_failed_(other.write_failed_),
      mode_(other.mode_),
      shown_(std::move(other.shown_)),
      name_(std::move(other.name_)),
      part_(std::exchange(other.part_, {})),
      inputs_(std::move(other.inputs_)) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        abandon();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::exchange(other.folder_, -1);
        seekable_ = other.seekable_;
        write_failed_ = other.write_failed_;
        mode_ = other.mode_;
        shown_ = std::move(other.shown_);
        name_ = std::move(other.name_);
        part_ = std::exchange(other.part_, {});
        inputs_ = std::move(other.inputs_);
    }
    return *this;
}

PartFile::~PartFile() { abandon(); }

bool PartFile::is_input(const std::optional<FileIdentity>& target, std::span<const FileIdentity> also) const {
    return target && (std::find(inputs_.begin(), inputs_.end(), *target) != inputs_.end() ||
                      std::find(also.begin(), also.end(), *target) != also.end());
}

std::expected<void, std::string> PartFile::append(std::span<const char> bytes) {
    if (fd_ < 0) return std::unexpected(sentence(shown_, EBADF));
    if (const int error = write_all(fd_, bytes)) {
        write_failed_ = true;
        return std::unexpected(sentence(shown_, error));
    }
    return {};
}

std::expected<void, std::string> PartFile::write_at(std::uint64_t offset, std::span<const char> bytes) {
    if (fd_ < 0) return std::unexpected(sentence(shown_, EBADF));
    if (!seekable_) return std::unexpected(sentence(shown_, ESPIPE));
    if (const int error = write_all_at(fd_, offset, bytes)) {
        write_failed_ = true;
        return std::unexpected(sentence(shown_, error));
    }
    return {};
}

std::expected<void, std::string> PartFile::finish(std::span<const FileIdentity> also) {
    if (fd_ < 0) return std::unexpected(sentence(shown_, EBADF));
    if (part_.empty()) {
        // Written straight: a device or FIFO has nothing to sync or rename.
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0 && errno != EINTR) return std::unexpected(sentence(shown_, errno));
        return {};
    }
    auto fail = [this](std::string why) {
        abandon();
        return std::unexpected(std::move(why));
    };
    if (::fsync(fd_) != 0) return fail(sentence(shown_, errno));
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return fail(sentence(shown_, errno));
    // The name may have become an input while the work ran (a link re-pointed).
    if (is_input(replaces(), also)) return fail(overwrites_input(shown_));
    const unsigned flags = mode_ == WriteMode::NoReplace ? RENAME_NOREPLACE : 0;
    if (::renameat2(folder_, part_.c_str(), folder_, name_.c_str(), flags) != 0) return fail(sentence(shown_, errno));
    part_.clear();
    sync_folder(folder_);
    ::close(std::exchange(folder_, -1));
    return {};
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identity_from(info);
}

std::vector<FileIdentity> identities_of(std::span<const fs::path> inputs) {
    std::vector<FileIdentity> identities;
    for (const fs::path& input : inputs)
        if (const auto file = identity_of(input)) identities.push_back(*file);
    return identities;
}

std::string overwrites_input(const fs::path& path) {
    return path.string() + ": " + std::string(WOULD_OVERWRITE_INPUT);
}

std::optional<FileIdentity> PartFile::replaces() const {
    struct stat info {};
    if (folder_ < 0) {
        if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
        return identity_from(info);
    }
    // The rename replaces the name itself: whatever a link there led to stays.
    if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identity_from(info);
}

void PartFile::abandon() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!part_.empty()) ::unlinkat(folder_, part_.c_str(), 0);
    part_.clear();
    if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

std::size_t sweep_parts_of(const fs::path& target, PartAge age) {
    const std::string name = target.filename().string();
    if (name.empty()) return 0;
    return sweep(folder_of(target), age, [&](const PartOwner& owner) {
        return owner.base == cut_base(name, owner.suffix_bytes);
    });
}

std::size_t sweep_parts_in(const fs::path& folder, std::span<const std::string_view> endings) {
    return sweep(folder, PartAge::Stale, [&](const PartOwner& owner) {
        return std::ranges::any_of(endings, [&](std::string_view ending) {
            return owner.base.size() > ending.size() && owner.base.ends_with(ending);
        });
    });
}

std::expected<WriteTarget, std::string> write_target(const fs::path& path, WriteMode mode) {
    auto target = resolve(AT_FDCWD, path, path, mode);
    if (!target) return std::unexpected(target.error());
    const TargetKind kind = target->kind == Kind::Straight  ? TargetKind::Straight
                            : target->kind == Kind::Regular ? TargetKind::Regular
                                                            : TargetKind::Missing;
    return WriteTarget{kind, std::move(target->path)};
}

std::expected<void, std::string> write_whole(const fs::path& path, std::span<const char> bytes, WriteMode mode,
                                             std::span<const FileIdentity> inputs) {
    auto file = PartFile::open(path, mode, {}, inputs);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->append(bytes); !written) return written;
    return file->finish();
}

}  // namespace tarnvik::platform

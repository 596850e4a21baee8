#include "tarnvik_core/kept.hpp"

// Sections: [section] program file · [section] where stores live ·
//           [section] store folders · [section] read · [section] write · [section] sweep
//
// Every file operation goes through a descriptor of the store folder that was
// checked once (a real folder, ours, writable by nobody else), so a folder swapped
// for a link after the check is never followed.

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tarnvik_core/siphash.hpp"

namespace tarnvik_core::kept {
namespace {

namespace fs = std::filesystem;

// Version text mixed into every entry name.
constexpr std::string_view VERSION = "1.0.0";

constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t TEMPORARY_LIFE_S = 3600;  // a crashed writer's leftover, then deleted
constexpr std::int64_t ENTRY_LIFE_S = 604800;    // 7 days without a write or a hit

// Nanoseconds since the epoch; 128 bits so that no file time, however odd, overflows
// when ages are taken.
using Nanos = __int128;

Nanos nanos(const timespec& time) { return Nanos{time.tv_sec} * NS_PER_S + time.tv_nsec; }

// A file descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// [section] program file

struct ProgramStamp {
    std::uint64_t size_bytes;
    std::uint64_t modified_ns;  // st_mtim in nanoseconds since the epoch, wrapped to 64 bits
};

// Lies in this library, so its address names the file that holds the library.
const char anchor = 0;

// The file that holds this library: the executable for programs linking it
// statically, the shared library itself for a plug-in loaded into a host.
std::optional<ProgramStamp> find_program_stamp() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(&anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return std::nullopt;
    // The main program's map has an empty name (dladdr would give argv[0], which
    // need not be a path); the kernel's link names its file.
    const char* path = (map->l_name != nullptr && map->l_name[0] != '\0') ? map->l_name
                                                                          : "/proc/self/exe";
    struct stat status{};
    if (::stat(path, &status) != 0) return std::nullopt;
    return ProgramStamp{static_cast<std::uint64_t>(status.st_size),
                        static_cast<std::uint64_t>(nanos(status.st_mtim))};
}

// The file of the running code does not change under it, so it is read once.
const std::optional<ProgramStamp>& program_stamp() {
    static const std::optional<ProgramStamp> stamp = find_program_stamp();
    return stamp;
}

void append_le(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t entry_hash(std::string_view key, const ProgramStamp& stamp) {
    std::vector<std::uint8_t> stream(key.begin(), key.end());
    stream.push_back(0xFF);
    append_le(stream, stamp.size_bytes);
    append_le(stream, stamp.modified_ns);
    stream.insert(stream.end(), VERSION.begin(), VERSION.end());
    stream.push_back(0xFF);
    return siphash::siphash13({}, stream);
}

// [section] where stores live

const char* set_variable(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// $QUORZEL_KEPT_DIR, else the user's cache folder (never a folder shared by all
// users): $XDG_CACHE_HOME when absolute, as the XDG rules ask, else ~/.cache.
std::optional<fs::path> cache_root() {
    if (const char* dir = set_variable("QUORZEL_KEPT_DIR")) return fs::path(dir);
    if (const char* xdg = set_variable("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg);
    if (const char* home = set_variable("HOME")) return fs::path(home) / ".cache";
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir) / ".cache";
    return std::nullopt;
}

// [section] store folders

// Creates the folder and any missing parents, private to the user (0700, as the
// XDG rules ask for the cache folder). Failures are left to the open that follows.
void make_folders(const fs::path& folder) {
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        ::mkdir(partial.c_str(), 0700);
    }
}

// Opens a store folder, or refuses it: a link, not a folder, owned by another
// user, or writable by group or others (they could plant entries or links).
Fd open_store(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return dir;
    struct stat status{};
    if (::fstat(dir.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fd();
    return dir;
}

// [section] read

// Reads the whole regular file of at most `most_bytes`; none on any failure,
// or when the file is (or grows) larger.
std::optional<std::vector<std::uint8_t>> read_all(int fd, std::uint64_t most_bytes) {
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(status.st_size) > most_bytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {  // grew since fstat
            if (filled > most_bytes) return std::nullopt;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(2 * bytes.size(), most_bytes + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > most_bytes) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

// [section] write

bool write_all(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, std::min<std::size_t>(count, SSIZE_MAX));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// "{hash}.part{pid}-{tid}": unique per writing thread of every process.
std::string temporary_name(std::string_view entry_name) {
    const std::string_view stem = entry_name.substr(0, entry_name.find('.'));
    return fmt::format("{}.part{}-{}", stem, ::getpid(), ::gettid());
}

// Writes key, newline and data to a new temporary file; false (and no file left)
// on any failure.
bool write_temporary(int dir, const std::string& name, std::string_view key,
                     std::span<const std::uint8_t> data) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd file(::openat(dir, name.c_str(), flags, 0600));
    if (!file && errno == EEXIST) {
        // Only this user writes here and this thread writes one entry at a time, so
        // the name is a leftover of a crashed writer whose ids came round again.
        ::unlinkat(dir, name.c_str(), 0);
        file.reset(::openat(dir, name.c_str(), flags, 0600));
    }
    if (!file) return false;
    std::string header(key);
    header.push_back('\n');
    bool written = write_all(file.get(), reinterpret_cast<const std::uint8_t*>(header.data()),
                             header.size()) &&
                   write_all(file.get(), data.data(), data.size());
    written = ::close(file.release()) == 0 && written;
    if (!written) ::unlinkat(dir, name.c_str(), 0);
    return written;
}

// [section] sweep

enum class Shape { Other, Entry, Temporary };

bool is_hex_name(std::string_view text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only names this cache makes are swept: "{16 hex}.{extension}" and the
// temporary forms "{16 hex}.part{pid}" and "{16 hex}.part{pid}-{tid}". Anything
// else kept in the folder is left alone.
Shape shape_of(std::string_view name, std::string_view extension) {
    if (name.size() < 18 || name[16] != '.' || !is_hex_name(name.substr(0, 16)))
        return Shape::Other;
    const std::string_view rest = name.substr(17);
    if (rest == extension) return Shape::Entry;
    if (!rest.starts_with("part")) return Shape::Other;
    const std::string_view ids = rest.substr(4);
    const std::size_t dash = ids.find('-');
    if (dash == std::string_view::npos) return is_digits(ids) ? Shape::Temporary : Shape::Other;
    return is_digits(ids.substr(0, dash)) && is_digits(ids.substr(dash + 1)) ? Shape::Temporary
                                                                            : Shape::Other;
}

struct Listed {
    Nanos modified;
    std::uint64_t size_bytes;
    std::string name;
    auto operator<=>(const Listed&) const = default;
};

// Deletes temporary files an hour old and entries unused for seven days, then the
// oldest entries (by time, then size, then name) while the rest exceed the cap.
void sweep(int dir, std::string_view extension, std::uint64_t cap_bytes) {
    const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);

    std::vector<Listed> entries;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name = item->d_name;
        const Shape shape = shape_of(name, extension);
        if (shape == Shape::Other) continue;
        struct stat status{};
        if (::fstatat(dir, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        const Nanos modified = nanos(status.st_mtim);
        const Nanos age = std::max<Nanos>(nanos(now) - modified, 0);
        if (shape == Shape::Temporary) {
            if (age >= Nanos{TEMPORARY_LIFE_S} * NS_PER_S) ::unlinkat(dir, item->d_name, 0);
        } else if (age > Nanos{ENTRY_LIFE_S} * NS_PER_S) {
            ::unlinkat(dir, item->d_name, 0);
        } else {
            entries.push_back({modified, static_cast<std::uint64_t>(status.st_size),
                               std::string(name)});
        }
    }
    ::closedir(listing);

    std::sort(entries.begin(), entries.end());
    std::uint64_t total = 0;
    for (const Listed& entry : entries) total += entry.size_bytes;
    for (const Listed& entry : entries) {
        if (total <= cap_bytes) break;
        if (::unlinkat(dir, entry.name.c_str(), 0) == 0) total -= entry.size_bytes;
    }
}

}  // namespace

std::optional<std::filesystem::path> file(std::string_view word, std::string_view key,
                                          std::string_view extension) noexcept {
    try {
        const std::optional<ProgramStamp>& stamp = program_stamp();
        if (!stamp) return std::nullopt;
        std::optional<fs::path> root = cache_root();
        if (!root) return std::nullopt;
        return *root / word / fmt::format("{:016x}.{}", entry_hash(key, *stamp), extension);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> read(std::string_view word, std::string_view key,
                                              std::string_view extension, std::uint64_t most_bytes) noexcept {
    try {
        const std::optional<fs::path> path = file(word, key, extension);
        if (!path) return std::nullopt;
        const Fd dir = open_store(path->parent_path());
        if (!dir) return std::nullopt;
        // Non-blocking, so that a pipe put in an entry's place cannot hang the open.
        const Fd entry(::openat(dir.get(), path->filename().c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!entry) return std::nullopt;
        std::optional<std::vector<std::uint8_t>> content = read_all(entry.get(), most_bytes);
        if (!content) return std::nullopt;

        const auto newline = std::find(content->begin(), content->end(), std::uint8_t{'\n'});
        const std::string_view first_line(reinterpret_cast<const char*>(content->data()),
                                          static_cast<std::size_t>(newline - content->begin()));
        if (newline == content->end() || first_line != key) return std::nullopt;

        // A hit makes the entry new, so that entries in use outlive the sweep.
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(entry.get(), times);
        return std::vector<std::uint8_t>(newline + 1, content->end());
    } catch (...) {
        return std::nullopt;
    }
}

void write(std::string_view word, std::string_view key, std::string_view extension,
           std::span<const std::uint8_t> data, std::uint64_t cap_bytes) noexcept {
    try {
        const std::optional<fs::path> path = file(word, key, extension);
        if (!path || !path->has_parent_path()) return;
        const fs::path folder = path->parent_path();
        make_folders(folder);
        const Fd dir = open_store(folder);
        if (!dir) return;

        const std::string name = path->filename();
        const std::string temporary = temporary_name(name);
        if (write_temporary(dir.get(), temporary, key, data) &&
            ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
            ::unlinkat(dir.get(), temporary.c_str(), 0);
        sweep(dir.get(), extension, cap_bytes);
    } catch (...) {
        // Dropped, as every failure of the cache.
    }
}

}  // namespace tarnvik_core::kept

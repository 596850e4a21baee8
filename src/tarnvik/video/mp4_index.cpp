#include "tarnvik/video/mp4_index.hpp"

#include "tarnvik/platform/write_whole.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// An MP4 file is a run of boxes, each "size, type, payload":
//
//   top level:  [size:32][type:4] payload          size counts the header
//               [1][type:4][size:64] payload        a 16-byte header (large boxes)
//               [0][type:4] payload …               runs to the end of the file
//   in "moov":  [size:32][type:4] payload only; "moov", "trak", "mdia", "minf",
//               "stbl" hold boxes; "stco"/"co64" hold the chunk offsets:
//               [size][type][version+flags:4][count:32][count × 32- or 64-bit entry]
//
// The encoder writes ftyp, mdat, moov. Moving moov in front of mdat pushes every
// byte of mdat back by moov's size, so every chunk offset grows by that much.
// Every sum of sizes and offsets is checked in 64 bits: a damaged size that
// wrapped would pass the checks and copy the wrong bytes.
namespace tarnvik::video::mp4 {
namespace {

constexpr std::string_view DAMAGED_BOX = "a damaged box";
constexpr std::string_view DAMAGED_INDEX = "a damaged index";
constexpr std::string_view NO_INDEX = "no index in the video";
constexpr std::string_view NO_PICTURES = "no pictures in the video";
constexpr std::string_view TOO_LARGE = "the video is too large for its index";
constexpr std::string_view EDIT_LIST = "the video has an edit list";

// The media data goes from file to file through this buffer: one read and one
// write per block, and the system calls are what costs. Measured on tmpfs (the
// page cache at both ends), 1 GiB of media data: 8 KiB 0.7 GB/s, 64 KiB
// 1.5 GB/s, 256 KiB 1.85 GB/s, 1 MiB 1.9 GB/s.
constexpr std::size_t COPY_BYTES = 256 * 1024;

std::unexpected<std::string> refusal(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

std::uint32_t be32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint64_t be64(const std::uint8_t* at) { return (std::uint64_t{be32(at)} << 32) | be32(at + 4); }

void put_be32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

void put_be64(std::uint8_t* at, std::uint64_t value) {
    put_be32(at, static_cast<std::uint32_t>(value >> 32));
    put_be32(at + 4, static_cast<std::uint32_t>(value));
}

bool type_is(std::span<const std::uint8_t> box, std::string_view type) {
    return std::memcmp(box.data() + 4, type.data(), 4) == 0;
}

// ---- the index (moov) ----

bool holds_boxes(std::span<const std::uint8_t> box) {
    return type_is(box, "moov") || type_is(box, "trak") || type_is(box, "mdia") || type_is(box, "minf") ||
           type_is(box, "stbl");
}

// Adds `delta` to the entries of one "stco" or "co64" box (header included).
std::expected<void, std::string> shift_table(std::span<std::uint8_t> table, std::uint64_t delta) {
    const bool wide = type_is(table, "co64");
    if (table.size() < 16) return refusal(DAMAGED_INDEX);
    const std::uint64_t count = be32(table.data() + 12);
    const std::uint64_t width = wide ? 8 : 4;
    if (count * width > table.size() - 16) return refusal(DAMAGED_INDEX);
    std::uint8_t* entry = table.data() + 16;
    for (std::uint64_t i = 0; i < count; ++i, entry += width) {
        if (wide) {
            const std::uint64_t offset = be64(entry);
            if (delta > std::numeric_limits<std::uint64_t>::max() - offset) return refusal(DAMAGED_INDEX);
            put_be64(entry, offset + delta);
        } else {
            const std::uint64_t offset = be32(entry);
            if (delta > std::numeric_limits<std::uint32_t>::max() - offset) return refusal(TOO_LARGE);
            put_be32(entry, static_cast<std::uint32_t>(offset + delta));
        }
    }
    return {};
}

// Walks the boxes inside `box` from `start`, depth first in file order, with a
// stack of its own: a damaged index may nest boxes as deep as its size allows.
std::expected<void, std::string> shift_inner(std::span<std::uint8_t> box, std::size_t start, std::uint64_t delta,
                                             bool& edits) {
    struct Level {
        std::span<std::uint8_t> box;
        std::size_t at;  // the next child's offset in `box`; never past its end
    };
    std::vector<Level> levels{{box, std::min(start, box.size())}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.box.size() - level.at < 8) {
            levels.pop_back();
            continue;
        }
        const std::size_t size = be32(level.box.data() + level.at);
        if (size < 8 || size > level.box.size() - level.at) return refusal(DAMAGED_INDEX);
        const std::span<std::uint8_t> child = level.box.subspan(level.at, size);
        level.at += size;
        if (type_is(child, "stco") || type_is(child, "co64")) {
            if (auto shifted = shift_table(child, delta); !shifted) return shifted;
        } else if (holds_boxes(child)) {
            levels.push_back({child, 8});  // `level` is spent from here
        } else if (type_is(child, "edts") || type_is(child, "elst")) {
            edits = true;
        }
    }
    return {};
}

// ---- the top-level boxes ----

struct Box {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // header included
    std::array<char, 4> type{};
    bool is(std::string_view name) const { return std::memcmp(type.data(), name.data(), 4) == 0; }
};

// Reads exactly `into.size()` bytes at `offset`, or fails with a sentence.
using ReadAt = std::function<std::expected<void, std::string>(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The box at `at`, a file of `length` bytes; nothing when fewer than 8 bytes
// remain there (what is left is not a box and is not copied).
std::expected<std::optional<Box>, std::string> box_at(const ReadAt& read, std::uint64_t length, std::uint64_t at) {
    if (at > length || length - at < 8) return std::nullopt;
    std::array<std::uint8_t, 16> head{};
    if (auto got = read(at, std::span(head).first(8)); !got) return std::unexpected(got.error());
    Box box{at, be32(head.data()), {}};
    std::memcpy(box.type.data(), head.data() + 4, 4);
    std::uint64_t header = 8;
    if (box.size == 1) {
        header = 16;
        if (length - at < header) return refusal(DAMAGED_BOX);
        if (auto got = read(at + 8, std::span(head).subspan(8)); !got) return std::unexpected(got.error());
        box.size = be64(head.data() + 8);
    } else if (box.size == 0) {
        box.size = length - at;
    }
    if (box.size < header || box.size > length - at) return refusal(DAMAGED_BOX);
    return box;
}

// Calls `each` with every top-level box in file order; stops at its first error.
std::expected<void, std::string> each_box(const ReadAt& read, std::uint64_t length,
                                          const std::function<std::expected<void, std::string>(const Box&)>& each) {
    for (std::uint64_t at = 0;;) {
        auto box = box_at(read, length, at);
        if (!box) return std::unexpected(box.error());
        if (!*box) return {};
        if (auto done = each(**box); !done) return done;
        at += (*box)->size;  // within `length`: checked by box_at
    }
}

// The work file, read at offsets; closed when dropped.
class WorkFile {
   public:
    static std::expected<WorkFile, std::string> open(const std::filesystem::path& path) {
        return held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    // A copy of the caller's descriptor, so the caller's stays open.
    static std::expected<WorkFile, std::string> of(int fd) { return held(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }
    WorkFile(WorkFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}
    WorkFile& operator=(WorkFile&&) = delete;
    ~WorkFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::uint64_t length() const { return length_; }

    // A file that ends before the bytes do (cut short meanwhile) reads as a damaged box.
    std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
        while (!into.empty()) {
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return refusal(DAMAGED_BOX);
            const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(os_error(errno));
            if (n == 0) return refusal(DAMAGED_BOX);
            into = into.subspan(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

   private:
    WorkFile() = default;
    // Its length from the file's own record: an offset shared with the caller stays where it was.
    static std::expected<WorkFile, std::string> held(int fd) {
        if (fd < 0) return std::unexpected(os_error(errno));
        WorkFile file;
        file.fd_ = fd;
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(os_error(errno));
        file.length_ = static_cast<std::uint64_t>(info.st_size);
        return file;
    }
    int fd_ = -1;
    std::uint64_t length_ = 0;
};

std::span<const char> chars_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::expected<void, std::string> copy_box(const WorkFile& work, const Box& box, std::span<std::uint8_t> buffer,
                                          platform::PartFile& out) {
    for (std::uint64_t at = box.offset, left = box.size; left > 0;) {
        const std::span<std::uint8_t> block = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (auto got = work.read_at(at, block); !got) return got;
        if (auto put = out.append(chars_of(block)); !put) return put;
        at += block.size();
        left -= block.size();
    }
    return {};
}

// Copies the work file into `out` with the index first.
std::expected<void, std::string> move_index(const WorkFile& work, platform::PartFile& out) {
    const ReadAt read = [&work](std::uint64_t offset, std::span<std::uint8_t> into) {
        return work.read_at(offset, into);
    };

    // The first index and the first media data; the boxes are walked again to
    // copy them, so that no list of them is held (a damaged file may have millions).
    std::optional<Box> moov;
    std::optional<Box> mdat;
    auto listed = each_box(read, work.length(), [&](const Box& box) -> std::expected<void, std::string> {
        if (!moov && box.is("moov")) moov = box;
        if (!mdat && box.is("mdat")) mdat = box;
        return {};
    });
    if (!listed) return listed;
    if (!moov) return refusal(NO_INDEX);
    if (!mdat) return refusal(NO_PICTURES);

    std::vector<std::uint8_t> index(static_cast<std::size_t>(moov->size));
    if (auto got = work.read_at(moov->offset, index); !got) return got;
    const bool moves = mdat->offset < moov->offset;
    const auto edits = shift(index, moves ? moov->size : 0);
    if (!edits) return std::unexpected(edits.error());
    if (*edits) return refusal(EDIT_LIST);
    // An index that ran to the end of the file (size 0) no longer does once in front.
    if (moves && be32(index.data()) == 0) {
        if (moov->size > std::numeric_limits<std::uint32_t>::max()) return refusal(DAMAGED_INDEX);
        put_be32(index.data(), static_cast<std::uint32_t>(moov->size));
    }

    std::vector<std::uint8_t> buffer(COPY_BYTES);
    return each_box(read, work.length(), [&](const Box& box) -> std::expected<void, std::string> {
        if (moves) {
            if (box.is("moov")) return {};
            if (box.offset == mdat->offset) {
                if (auto put = out.append(chars_of(index)); !put) return put;
            }
        }
        return copy_box(work, box, buffer, out);
    });
}

}  // namespace

std::expected<bool, std::string> shift(std::span<std::uint8_t> moov, std::uint64_t delta) {
    // A large index box (32-bit size 1) has its 64-bit size before its children.
    const std::size_t header = moov.size() >= 16 && be32(moov.data()) == 1 ? 16 : 8;
    bool edits = false;
    if (auto walked = shift_inner(moov, header, delta, edits); !walked) return std::unexpected(walked.error());
    return edits;
}

std::expected<void, std::string> index_first(const std::filesystem::path& work_path, platform::PartFile& out) {
    auto work = WorkFile::open(work_path);
    if (!work) return std::unexpected(work.error());
    return move_index(*work, out);
}

std::expected<void, std::string> index_first(int work_fd, platform::PartFile& out) {
    auto work = WorkFile::of(work_fd);
    if (!work) return std::unexpected(work.error());
    return move_index(*work, out);
}

}  // namespace tarnvik::video::mp4

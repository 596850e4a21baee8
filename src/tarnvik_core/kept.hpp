#pragma once
// The disk cache of computed data: results that take seconds to compute and are
// the same for the same inputs (room impulse responses, per-velocity level
// tables) are kept on disk between runs, shared by every program of the system
// and by several instances at once.
//
// A store is a folder named by a word, under the cache root:
//   $QUORZEL_KEPT_DIR (when set and not empty), else $XDG_CACHE_HOME, else ~/.cache.
// An entry is one file "{:016x}.{extension}", named by SipHash-1-3 (keys zero) of
//   key bytes, 0xFF, program file size (u64 LE), its modification time in ns
//   (u64 LE), "1.0.0", 0xFF
// where the program file is the file that holds this library (the executable, or
// a shared library that links it), so a rebuilt program looks for names of its
// own. The file holds the key, a newline, then the data; a read takes it only
// when the first line equals the key.
//
// Writes go to "{:016x}.part{pid}-{tid}" (created exclusively, never through a
// link) and become the entry by one rename, so a reader sees a whole old entry
// or a whole new one. Every write ends with a sweep of the store: temporary
// files an hour old and entries unused for seven days go, then the oldest
// entries until the store fits its cap. A read that hits makes its entry new.
//
// The store folder must be a real folder (not a link) owned by this user and
// writable by nobody else; otherwise the cache is off for it: reads miss and
// writes drop. Every failure is silent; callers compute on a miss.
//
// Any thread of any process may read and write at the same time; no locks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnvik_core::kept {

struct Store {
    std::string_view word;         // the store's folder name
    std::string_view extension;    // of its entries
    std::uint64_t cap_bytes;       // the sweep keeps the entries' total size at or under this
    std::uint64_t most_entry_bytes;  // a larger entry file (key line included) is a miss, never read
};

// A room entry may be as large as the store; a level table is 1 KiB under a key of a few KiB.
inline constexpr Store ROOMS{"quorzel-rooms", "irs", 419430400, 419430400};     // 400 MiB
inline constexpr Store DYNAMICS{"quorzel-dynamics", "levels", 16777216, 65536};  // 16 MiB, 64 KiB

// The entry's full path, or none when the program file cannot be found, its size
// and time cannot be read, or there is no cache root (no home folder).
std::optional<std::filesystem::path> file(std::string_view word, std::string_view key,
                                          std::string_view extension) noexcept;

// The entry's data (possibly empty), or none on a miss: no entry, an unreadable
// one, a file of more than `most_bytes` (which is not read), a first line other
// than the key, or a store folder that is refused.
std::optional<std::vector<std::uint8_t>> read(std::string_view word, std::string_view key,
                                              std::string_view extension, std::uint64_t most_bytes) noexcept;

// Stores the data under the key (replacing an older entry), then sweeps the
// store down to `cap_bytes`. Never reports a failure; a failed write is dropped.
// A key that holds a newline is written but never found.
void write(std::string_view word, std::string_view key, std::string_view extension,
           std::span<const std::uint8_t> data, std::uint64_t cap_bytes) noexcept;

// The same, for one of the stores above.
inline std::optional<std::vector<std::uint8_t>> read(const Store& store,
                                                     std::string_view key) noexcept {
    return read(store.word, key, store.extension, store.most_entry_bytes);
}
inline void write(const Store& store, std::string_view key,
                  std::span<const std::uint8_t> data) noexcept {
    write(store.word, key, store.extension, data, store.cap_bytes);
}

}  // namespace tarnvik_core::kept

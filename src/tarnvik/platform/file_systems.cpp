#include "tarnvik/platform/file_systems.hpp"

#include <sys/vfs.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace tarnvik::platform {
namespace fs = std::filesystem;
namespace file_systems {

// statfs's f_type of the network file systems (linux/magic.h and the file
// systems' own sources; not all of them are in every kernel's headers).
constexpr std::array<std::uint32_t, 8> NETWORK_MAGIC = {
    0x6969,      // NFS (nfs, nfs4)
    0x517B,      // SMB (smbfs)
    0xFF534D42,  // CIFS (cifs, smb3)
    0xFE534D42,  // SMB2
    0x01021997,  // 9P
    0x5346414F,  // AFS (kAFS)
    0x6B414653,  // AFS (OpenAFS)
    0x00C36400,  // Ceph
};
constexpr std::uint32_t FUSE_MAGIC = 0x65735546;

constexpr std::array<std::string_view, 10> NETWORK_TYPES = {
    "nfs", "nfs4", "cifs", "smb3", "9p", "afs", "ceph", "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.rclone",
};

// What the kernel says of the file system under `path`: nothing when it
// cannot say (the path is missing, or on FUSE).
std::optional<bool> kernel_says(const fs::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
    const auto type = static_cast<std::uint32_t>(info.f_type);
    if (type == FUSE_MAGIC) return std::nullopt;
    for (std::uint32_t magic : NETWORK_MAGIC)
        if (type == magic) return true;
    return false;
}

// A mount table's field with its octal escapes ("\040" for a space) undone.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at, char most) { return field[at] >= '0' && field[at] <= most; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The next field of a mount-table line (space- or tab-separated) from `at`.
std::string_view next_field(std::string_view line, std::size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    return line.substr(start, at - start);
}

// Whether the mount point `point` is `path` or one of its folders.
bool holds(std::string_view point, std::string_view path) {
    if (point == "/") return path.starts_with('/');
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

// The type of the mount table's entry for `path`; the longest mount point
// wins, and of equal ones the later (mounted over the earlier).
bool network_in_table(std::string_view path, std::string_view table) {
    std::size_t best = 0;
    bool network = false;
    bool found = false;
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
        std::size_t at = 0;
        next_field(line, at);  // the device
        const std::string point = unescaped(next_field(line, at));
        const std::string_view type = next_field(line, at);
        if (point.empty() || type.empty() || !holds(point, path)) continue;
        if (found && point.size() < best) continue;
        found = true;
        best = point.size();
        network = false;
        for (std::string_view t : NETWORK_TYPES) network = network || t == type;
    }
    return network;
}

// `path` as the mount table names it: absolute, with links in the part that
// exists resolved, no "." or ".." and no slash at its end.
std::string table_form(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) resolved = path.lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

bool on_network_with(const fs::path& path, const std::function<std::string()>& table) {
    if (const auto said = kernel_says(path)) return *said;
    return network_in_table(table_form(path), table());
}

std::string mounts_text() {
    std::ifstream in("/proc/self/mounts");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace file_systems

bool on_network(const fs::path& path) { return file_systems::on_network_with(path, file_systems::mounts_text); }

bool on_network(const fs::path& path, std::string_view mount_table) {
    return file_systems::on_network_with(path, [mount_table] { return std::string(mount_table); });
}

}  // namespace tarnvik::platform

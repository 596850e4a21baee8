/*
 * Runs outside programs and reads made video files without linking any FFmpeg library.
 * `run_program` spawns a program with its output captured in temporary files, and `installed`,
 * `probe` and `picture_stamps` go through it, the last two reading ffprobe's JSON with
 * nlohmann::json. The box functions read the whole file into memory. `probe_boxes` splits a byte
 * range into MP4-style boxes, and `probe_walk` recurses into the container types, starting from
 * each top-level "moov". `Stamp` turns a packet's time-base stamps into whole 100 ns units with
 * 128-bit arithmetic.
 */
#include "support/video_probe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

// Handed to posix_spawnp so the child inherits this process's environment, PATH included.
extern char** environ;

namespace tarnvik::testing::video {

namespace fs = std::filesystem;

namespace {

// Reads the whole file; a missing or unreadable file gives an empty string.
std::string probe_slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// [programs]
Ran run_program(const std::vector<std::string>& arguments) {
    Ran ran;
    // With no program to run, the result keeps status -1 and empty output.
    if (arguments.empty()) return ran;
    // mkstemp rewrites the XXXXXX in place, so these arrays then hold the real names used for
    // reading back and unlinking.
    char out_name[] = "/tmp/video_probe_out_XXXXXX";
    char err_name[] = "/tmp/video_probe_err_XXXXXX";
    const int out = ::mkstemp(out_name), err = ::mkstemp(err_name);
    if (out < 0 || err < 0) return ran;
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to files rather than pipes, so the parent need not read while it
    // waits for the child.
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // Standard input is /dev/null, so a program that reads input gets end of file at once instead
    // of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]; a nonzero result means nothing ran.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    ::close(err);
    // When the spawn fails, status stays -1, but both files are still read (empty) and removed.
    if (spawned == 0) {
        int status = 0;
        // A wait interrupted by a signal is retried; any other failure leaves status as 0.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal reports -1, like one that never started.
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ran.out = probe_slurp(out_name);
    ran.err = probe_slurp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return ran;
}

bool installed(const std::string& program) {
    // The shell's `command -v` exits 0 only when it finds the name; `program` is pasted into the
    // command line unquoted.
    return run_program({"sh", "-c", "command -v " + program}).status == 0;
}

// [ffprobe]
std::optional<Probe> probe(const fs::path& file, std::string* failure) {
    // With "-v error", stderr carries only errors, which become the failure text.
    const Ran ran = run_program({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
    if (ran.status != 0) {
        if (failure) *failure = ran.err;
        return std::nullopt;
    }
    // Parsing without exceptions; invalid text yields a discarded value instead of throwing.
    const nlohmann::json json = nlohmann::json::parse(ran.out, nullptr, false);
    if (json.is_discarded()) {
        if (failure) *failure = "ffprobe's output is not JSON: " + ran.out;
        return std::nullopt;
    }
    auto text = [](const nlohmann::json& j, const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    // Takes either a JSON number or a numeric string such as "300"; a missing key gives 0.
    auto whole = [](const nlohmann::json& j, const char* key) -> std::int64_t {
        if (!j.contains(key)) return 0;
        if (j[key].is_number()) return j[key].get<std::int64_t>();
        return j[key].is_string() ? std::strtoll(j[key].get<std::string>().c_str(), nullptr, 10) : 0;
    };
    // Reads a string field as a number; a missing or non-numeric field gives 0.0.
    auto real = [&](const nlohmann::json& j, const char* key) {
        return std::strtod(text(j, key).c_str(), nullptr);
    };
    Probe p;
    for (const nlohmann::json& s : json.value("streams", nlohmann::json::array())) {
        Stream st;
        st.type = text(s, "codec_type");
        st.codec = text(s, "codec_name");
        st.profile = text(s, "profile");
        st.pixel_format = text(s, "pix_fmt");
        st.width = static_cast<int>(whole(s, "width"));
        st.height = static_cast<int>(whole(s, "height"));
        st.frame_rate = text(s, "r_frame_rate");
        st.average_rate = text(s, "avg_frame_rate");
        st.colour_space = text(s, "color_space");
        st.colour_range = text(s, "color_range");
        st.colour_transfer = text(s, "color_transfer");
        st.colour_primaries = text(s, "color_primaries");
        st.field_order = text(s, "field_order");
        st.sample_aspect = text(s, "sample_aspect_ratio");
        st.sample_rate = static_cast<int>(whole(s, "sample_rate"));
        st.channels = static_cast<int>(whole(s, "channels"));
        st.frames = whole(s, "nb_frames");
        st.duration = real(s, "duration");
        p.streams.push_back(st);
    }
    if (json.contains("format")) p.duration = real(json["format"], "duration");
    return p;
}

// [boxes]
namespace {

// Big-endian read of `count` bytes starting at `at`; callers check the range first. For example,
// bytes 00 00 00 18 give 24.
std::uint64_t probe_be(const std::string& bytes, std::uint64_t at, int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + std::uint64_t(i)]);
    return v;
}

// The boxes from `from` to `to` of `bytes`; stops at a damaged one.
std::vector<Box> probe_boxes(const std::string& bytes, std::uint64_t from, std::uint64_t to) {
    std::vector<Box> boxes;
    std::uint64_t at = from;
    // Eight bytes are needed for the 32-bit size and the four-character type.
    while (at + 8 <= to) {
        Box box;
        box.offset = at;
        box.size = probe_be(bytes, at, 4);
        box.type = bytes.substr(at + 4, 4);
        // A size of 1 means a 64-bit size follows the type, making a 16-byte header.
        if (box.size == 1) {
            if (at + 16 > to) break;
            box.size = probe_be(bytes, at + 8, 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = to - at;
        }
        // A size below the header (e.g. 4 < 8) would not advance past its own header, and one past
        // `to` would overrun, so both end the list.
        if (box.size < box.header || box.size > to - at) break;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

// Only these types are descended into; every other box is treated as a leaf.
bool probe_container(const std::string& type) {
    for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "mvex"})
        if (type == c) return true;
    return false;
}

// Visits depth-first in file order, the box before its children, whose range is the body after
// this box's header.
void probe_walk(const std::string& bytes, const Box& box, const std::function<void(const Box&)>& each) {
    each(box);
    if (!probe_container(box.type)) return;
    for (const Box& child : probe_boxes(bytes, box.offset + box.header, box.offset + box.size))
        probe_walk(bytes, child, each);
}

}  // namespace

std::vector<Box> top_boxes(const fs::path& file) {
    const std::string bytes = probe_slurp(file);
    return probe_boxes(bytes, 0, bytes.size());
}

bool index_holds(const fs::path& file, const std::string& type) {
    const std::string bytes = probe_slurp(file);
    bool found = false;
    for (const Box& top : probe_boxes(bytes, 0, bytes.size()))
        if (top.type == "moov") probe_walk(bytes, top, [&](const Box& b) { found = found || b.type == type; });
    return found;
}

std::vector<std::uint64_t> first_chunk_offsets(const fs::path& file) {
    const std::string bytes = probe_slurp(file);
    std::vector<std::uint64_t> offsets;
    for (const Box& top : probe_boxes(bytes, 0, bytes.size())) {
        if (top.type != "moov") continue;
        probe_walk(bytes, top, [&](const Box& b) {
            const std::uint64_t body = b.offset + b.header;
            // The body holds 4 bytes of version and flags, a 4-byte entry count, then 4-byte
            // (stco) or 8-byte (co64) offsets. The size check ensures one entry exists, e.g. at
            // least 8 + 8 + 4 = 20 bytes for stco, and the count must be nonzero.
            if ((b.type == "stco" || b.type == "co64") && b.size >= b.header + 8 + (b.type == "stco" ? 4 : 8) &&
                probe_be(bytes, body + 4, 4) > 0)
                offsets.push_back(b.type == "stco" ? probe_be(bytes, body + 8, 4) : probe_be(bytes, body + 8, 8));
        });
    }
    return offsets;
}

namespace {

// ⌊value × num × 10,000,000 / den⌋, exact for any stamp a file holds.
std::int64_t probe_in_100ns(std::int64_t value, int num, int den) {
    // 128 bits hold pts × num × 10,000,000 even for pts near the int64 limit, which 64 bits would
    // overflow.
    const __int128 scaled = static_cast<__int128>(value) * num * 10000000;
    __int128 quotient = scaled / den;
    // Division truncates toward zero, so a negative inexact quotient steps down to the floor. For
    // example, −1 × 1 × 10,000,000 / 3 truncates to −3333333 and floors to −3333334.
    if ((scaled % den != 0) && ((scaled < 0) != (den < 0))) --quotient;
    return static_cast<std::int64_t>(quotient);
}

}  // namespace

std::int64_t Stamp::time_100ns() const { return probe_in_100ns(pts, num, den); }
// The end is pts + duration, so a packet without a duration ends where it starts.
std::int64_t Stamp::end_100ns() const { return probe_in_100ns(pts + duration, num, den); }

// ffprobe reads the packets as a player's demuxer does, in order of decoding.
std::vector<Stamp> picture_stamps(const fs::path& file) {
    std::vector<Stamp> stamps;
    // Asks only for the first video stream's time base and each packet's pts and duration.
    const Ran ran = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=time_base:packet=pts,duration", "-of", "json", file.string()});
    if (ran.status != 0) return stamps;
    const nlohmann::json json = nlohmann::json::parse(ran.out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return stamps;
    int num = 1, den = 1;
    const std::string base = json["streams"][0].value("time_base", std::string("1/1"));
    // A malformed time base or a nonpositive denominator gives no stamps, so probe_in_100ns always
    // divides by a positive value.
    if (std::sscanf(base.c_str(), "%d/%d", &num, &den) != 2 || den <= 0) return stamps;
    for (const nlohmann::json& packet : json.value("packets", nlohmann::json::array())) {
        // Packets without an integer pts are skipped rather than counted as zero.
        if (!packet.contains("pts") || !packet["pts"].is_number_integer()) continue;
        const std::int64_t duration =
            packet.contains("duration") && packet["duration"].is_number_integer() ? packet["duration"].get<std::int64_t>() : 0;
        stamps.push_back(Stamp{packet["pts"].get<std::int64_t>(), duration, num, den});
    }
    return stamps;
}

}  // namespace tarnvik::testing::video

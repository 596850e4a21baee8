// Feeds any bytes to the MP4 index move as a work file, and to its offset
// arithmetic as an index box (the first 8 bytes giving the delta). The move
// ends with one of its sentences, or makes a file no longer than the work
// file that a second move copies byte for byte (the index already stands
// first, its offsets moved once). The arithmetic never changes a byte for a
// delta of 0, and a delta changes its answer only by an offset too large.
#include "require.hpp"
#include "scratch.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/video/mp4_index.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fuzz::require;
using Bytes = std::vector<std::uint8_t>;
namespace mp4 = tarnvik::video::mp4;

constexpr std::array<std::string_view, 6> SENTENCES = {
    "a damaged box",         "no index in the video",         "no pictures in the video",
    "a damaged index",       "the video is too large for its index", "the video has an edit list",
};

bool one_of_the_sentences(const std::string& error) {
    for (std::string_view s : SENTENCES)
        if (error == s) return true;
    return false;
}

// The folder the second files are made in, removed at exit.
const fs::path& scratch() { return fuzz::scratch_folder("fuzz-mp4-index"); }

// Moves the index of a work file holding `work`; the second file's bytes, or the error.
std::expected<Bytes, std::string> moved(const Bytes& work) {
    const int fd = ::memfd_create("work", MFD_CLOEXEC);
    require(fd >= 0, "a memory file can be made");
    require(::write(fd, work.data(), work.size()) == static_cast<ssize_t>(work.size()), "the work file is written");
    auto out = tarnvik::platform::PartFile::open(scratch() / "video.mp4", tarnvik::platform::WriteMode::NoReplace);
    require(out.has_value(), "the second file opens");
    const auto done = mp4::index_first("/proc/self/fd/" + std::to_string(fd), *out);
    ::close(fd);
    Bytes made;
    if (done) {
        const fs::directory_iterator part(scratch());
        require(part != fs::directory_iterator(), "the second file is there");
        std::ifstream in(part->path(), std::ios::binary);
        made.assign(std::istreambuf_iterator<char>(in), {});
    }
    out->abandon();
    if (!done) return std::unexpected(done.error());
    return made;
}

void check_move(const Bytes& work) {
    const auto made = moved(work);
    if (!made) {
        require(one_of_the_sentences(made.error()), "a refusal is one of the move's sentences");
        return;
    }
    require(made->size() <= work.size(), "the second file is no longer than the work file");
    const auto again = moved(*made);
    require(again.has_value(), "a moved file moves again");
    require(*again == *made, "a moved file comes out of a second move byte for byte");
}

void check_shift(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return;
    std::uint64_t delta = 0;
    for (std::size_t i = 0; i < 8; ++i) delta = (delta << 8) | bytes[i];
    const Bytes index(bytes.begin() + 8, bytes.end());

    Bytes unmoved = index;
    const auto at_zero = mp4::shift(unmoved, 0);
    require(unmoved == index, "a delta of 0 changes no byte");
    if (!at_zero) require(at_zero.error() == "a damaged index", "a delta of 0 finds only a damaged index");

    Bytes shifted = index;
    const auto at_delta = mp4::shift(shifted, delta);
    if (at_delta) {
        require(at_zero.has_value(), "an index refused at delta 0 is refused at every delta");
        require(*at_delta == *at_zero, "the edit boxes are found whatever the delta");
    } else {
        require(at_delta.error() == "a damaged index" || at_delta.error() == "the video is too large for its index",
                "a delta adds only an offset that is too large");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_move(Bytes(bytes.begin(), bytes.end()));
    check_shift(bytes);
    return 0;
}

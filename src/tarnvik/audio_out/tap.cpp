/*
 * Writes the tap WAV. TapFile::create replaces the path with a new file that holds a float header
 * counting no data. append adds interleaved samples up to the byte limit, and update_header
 * rewrites the header in place with the current sizes. TapWriter's thread owns the TapFile and
 * drains the shared ring into it in chunks, sleeping when the ring is empty and refreshing the
 * header about once a second. It ends once stop_ is set and a read finds nothing.
 */
#include "tarnvik/audio_out/tap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::audio_out {

namespace {

// Both the stdio buffer and the writer's chunk: 8192 bytes is 2048 floats, or 1024 stereo frames.
constexpr std::size_t BUFFER_BYTES = 8192;
// The ring read does not block, so an empty ring is polled at this interval.
constexpr auto IDLE_SLEEP = std::chrono::milliseconds(20);
constexpr auto HEADER_EVERY = std::chrono::seconds(1);

// Stereo 32-bit float: the extensible header with the IEEE float sub-format.
std::vector<char> header(std::uint32_t rate, std::uint32_t data_bytes) {
    return wav_header(2, rate, Format::F32, data_bytes);
}

}  // namespace

std::expected<TapFile, std::string> TapFile::create(const std::filesystem::path& path, std::uint32_t rate,
                                                    std::uint64_t max_data_bytes) {
    const auto fail = [&](int error) {
        return std::unexpected(fmt::format("the tap {}: {}", path.string(), std::strerror(error)));
    };
    // A new inode: the writer of an older player keeps its own file.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
    // O_EXCL makes the open fail, rather than reuse the file, if anything is at the path again
    // after the unlink.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    std::FILE* file = ::fdopen(fd, "wb");
    // When fdopen fails the descriptor is still open and must be closed here; errno is saved first
    // because close may change it.
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    std::setvbuf(file, nullptr, _IOFBF, BUFFER_BYTES);
    const auto h = header(rate, 0);
    // The header is flushed at once, so the file is a WAV of no samples before any arrive. fclose
    // on failure also closes fd.
    if (std::fwrite(h.data(), 1, h.size(), file) != h.size() || std::fflush(file) != 0) {
        const int error = errno;
        std::fclose(file);
        return fail(error);
    }
    TapFile tap(file, path, max_data_bytes);
    tap.rate_ = rate;
    return tap;
}

TapFile::TapFile(std::FILE* file, std::filesystem::path path, std::uint64_t max_data_bytes)
    : file_(file), path_(std::move(path)), max_data_bytes_(max_data_bytes) {}

// Nulling the source's file_ stops its destructor from writing a header or closing the stream.
TapFile::TapFile(TapFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      max_data_bytes_(other.max_data_bytes_),
      data_bytes_(other.data_bytes_),
      full_(other.full_),
      rate_(other.rate_) {}

TapFile::~TapFile() {
    if (file_ == nullptr) return;
    update_header();
    std::fclose(file_);
}

bool TapFile::append(std::span<const float> samples) {
    if (full_) return false;
    // room counts whole floats left under the limit. For example, a limit of 16 bytes with 8
    // written gives room 2.
    const std::uint64_t room = (max_data_bytes_ - data_bytes_) / sizeof(float);
    if (samples.size() > room) {
        // The cut keeps an even count, so the file ends on a whole stereo frame: room 5 writes 4
        // samples. The line is printed once, because full_ makes later calls return at the top.
        samples = samples.first(room & ~std::uint64_t{1});
        full_ = true;
        tarnvik_core::realtime::error_line(
            fmt::format("the tap {}: full, later sound is not written to it", base::printable(path_.string())));
    }
    // Little-endian floats are the file's own layout.
    const std::size_t written = std::fwrite(samples.data(), sizeof(float), samples.size(), file_);
    // data_bytes_ counts only what fwrite accepted. clearerr drops the stream's error flag; the
    // lost samples are not retried.
    data_bytes_ += written * sizeof(float);
    if (written < samples.size()) std::clearerr(file_);
    return !full_;
}

// The buffered samples are flushed before the header is rewritten at offset 0. Seeking back to the
// saved end lets the next append continue after the data. If ftell or the first seek fails, the
// header is left as it was.
void TapFile::update_header() {
    if (std::fflush(file_) != 0) std::clearerr(file_);
    const long at = std::ftell(file_);
    const auto h = header(rate_, static_cast<std::uint32_t>(data_bytes_));
    if (at >= 0 && std::fseek(file_, 0, SEEK_SET) == 0) {
        std::fwrite(h.data(), 1, h.size(), file_);
        std::fflush(file_);
        std::fseek(file_, at, SEEK_SET);
    }
    std::clearerr(file_);
}

TapWriter::TapWriter(TapFile file, std::shared_ptr<base::SpscRing<float>> ring) {
    // The lambda owns the TapFile and a share of the ring, and reads stop_ through this.
    thread_ = std::thread([this, file = std::move(file), ring = std::move(ring)]() mutable {
        base::guarded("the tap writer", [&] {
            std::array<float, BUFFER_BYTES / sizeof(float)> chunk;
            auto last_update = std::chrono::steady_clock::now();
            for (;;) {
                const std::size_t got = ring->read(chunk);
                if (got == 0) {
                    // stop_ is checked only after an empty read, so the thread ends only once the
                    // ring has been drained.
                    if (stop_.load(std::memory_order_acquire)) break;
                    std::this_thread::sleep_for(IDLE_SLEEP);
                } else {
                    // The result is ignored. A full file returns at once, so the ring goes on
                    // being emptied and the samples are dropped.
                    file.append(std::span<const float>(chunk).first(got));
                }
                // The header refresh goes by elapsed time, whether or not samples came, so the
                // sizes a reader sees are at most about a second old.
                if (std::chrono::steady_clock::now() - last_update >= HEADER_EVERY) {
                    file.update_header();
                    last_update = std::chrono::steady_clock::now();
                }
            }
        });
        // The file's destructor completes the header.
    });
}

TapWriter::~TapWriter() {
    // The release store pairs with the thread's acquire load.
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarnvik::audio_out

/*
 * Collects an encoder's output bytes for a part file. A seekable target takes each append at once
 * and is patched in place. Any other target has every byte held in memory in 1 MiB chunks, patched
 * there by write_at and written in one pass by finish, just before the part file itself is
 * finished. encode splits a render into blocks for an encoder.
 */
#include "tarnvik/audio_out/encoded_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik::audio_out {
namespace {
// A fixed chunk size lets write_at find any offset by division: offset 1,048,580 lies in chunk 1
// at byte 4.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;
}

EncodedFile::EncodedFile(platform::PartFile file) : file_(std::move(file)), holding_(!file_.seekable()) {}

std::expected<void, std::string> EncodedFile::append(std::span<const char> bytes) {
    if (!holding_) {
        auto appended = file_.append(bytes);
        if (appended) size_ += bytes.size();
        return appended;
    }
    while (!bytes.empty()) {
        // A new chunk starts when there is none or the last one is full, and is reserved whole so
        // its bytes never move.
        if (chunks_.empty() || chunks_.back().size() == CHUNK_BYTES) chunks_.emplace_back().reserve(CHUNK_BYTES);
        std::vector<char>& last = chunks_.back();
        const std::size_t n = std::min(bytes.size(), CHUNK_BYTES - last.size());
        last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        size_ += n;
    }
    return {};
}

std::expected<void, std::string> EncodedFile::write_at(std::uint64_t offset, std::span<const char> bytes) {
    // Checking offset first and then comparing the length with size_ - offset avoids an
    // overflowing sum.
    if (offset > size_ || bytes.size() > size_ - offset) tarnvik_core::fatal("index out of bounds: a header write past the end of the file");
    if (!holding_) return file_.write_at(offset, bytes);
    while (!bytes.empty()) {
        std::vector<char>& chunk = chunks_[static_cast<std::size_t>(offset / CHUNK_BYTES)];
        const std::size_t at = static_cast<std::size_t>(offset % CHUNK_BYTES);
        const std::size_t n = std::min(bytes.size(), CHUNK_BYTES - at);
        std::memcpy(chunk.data() + at, bytes.data(), n);
        bytes = bytes.subspan(n);
        offset += n;
    }
    return {};
}

std::expected<void, std::string> EncodedFile::finish(std::span<const platform::FileIdentity> also) {
    for (std::vector<char>& chunk : chunks_) {
        if (auto written = file_.append(chunk); !written) return written;
        // Swapping with an empty vector releases each chunk's memory as soon as it is written.
        std::vector<char>().swap(chunk);
    }
    return file_.finish(also);
}

void encode(const tarnvik_core::render::Rendered& render, AudioEncoder& encoder) {
    using tarnvik_core::stream::BLOCK_FRAMES;
    const std::size_t frames = std::min(render.left.size(), render.right.size());
    for (std::size_t at = 0; at < frames; at += BLOCK_FRAMES) {
        const std::size_t n = std::min(BLOCK_FRAMES, frames - at);
        if (!encoder.take(std::span(render.left).subspan(at, n), std::span(render.right).subspan(at, n))) return;
    }
}

}  // namespace tarnvik::audio_out

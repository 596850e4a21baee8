#pragma once
// Pictures and sound into an MP4 work file, on FFmpeg's libraries (av_writer.cpp):
//
//   painter.scene(t) ─► RGB picture ─► NV12 (BT.709, studio range) ─► H.264 ─┐
//   16-bit stereo, 1600 frames a picture ─► planar float ─► AAC-LC ──────────┴─► mp4 (index last)
//
// 30 frames a second exactly; the end card blends in from the song's length
// + 0.6 s to + 1.2 s. Reads `cancel` before every frame; writes `permille`
// (250–1000) after every frame and `seconds_left` after every 30th.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/make.hpp"

namespace tarnvik::video::make {

struct EncodeOptions {
    bool hardware = false;                  // try the graphics hardware's H.264 encoder (VA-API)
    std::optional<std::uint64_t> fail_at{}; // tests: this frame fails to encode
    bool no_encoder = false;                // tests: as if the libraries had no encoders
};

struct Encoded {
    enum class End : std::uint8_t { Done, NoEncoder, Failed };
    End end = End::Done;
    std::string failure;  // Failed: "{step}: {reason}", or exactly CANCELLED
};

// Frames of a video: (song length + tail) × 30, rounded half away from zero.
std::uint64_t frame_count(double song_length, bool card);

// Paints frame `j` into `out` (the frame's size): the scene at j / 30; with
// the end card, from the song's length + 0.6 s on the scene there, each byte
// moved toward the card's by min((t − length − 0.6) / 0.6, 1), rounded.
void paint_frame(const draw::Painter& painter, std::uint64_t j, draw::Picture& out);

// Encodes the whole video into the work file open for writing at `fd` (empty,
// at offset 0); the file is left incomplete after a failure.
Encoded encode(const draw::Painter& painter, std::span<const std::int16_t> samples, int fd,
               const EncodeOptions& options, Watch& watch);

// Whether the libraries hold an H.264 and an AAC encoder.
bool encoders_present();

}  // namespace tarnvik::video::make

#pragma once
// The video file's writer: H.264 pictures and AAC sound into an MP4 file, on
// FFmpeg's libraries (libavcodec, libavformat), which only the video encoders'
// module links (av_module.cpp). The first call of `open` or `encoders_present`
// loads it (av_loader.hpp); a process that makes no video never does.
//
//   NV12 picture j ─► libx264 (or the graphics hardware's h264_vaapi) ─┐
//   16-bit stereo ─► planar float, 1024 frames a packet ─► aac ────────┴─► mp4 muxer ─► our fd
//
// H.264 High, 8,000,000 bit/s, a key picture every 60, no B pictures,
// progressive, square pixels, BT.709 in studio range, exactly 30 pictures a
// second (picture j at j / 30, lasting 1 / 30). AAC-LC, 48000 Hz stereo,
// 192 kbit/s, its packets counted from sample 0. The index ("moov") comes
// after the media data, and no edit list is written.
//
// Every failure is one text "{step}: {FFmpeg's description}", the step naming
// what failed in the words of the table in av_module.cpp ("the picture's
// encoder", "the encoder failed", "the video could not be finished", …). A
// module that cannot be loaded fails `open` with "the video encoders' module
// {path} could not be loaded: {reason}", and `encoders_present` is false.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tarnvik::video::av {

struct Settings {
    std::uint32_t width = 0;   // even
    std::uint32_t height = 0;  // even
    bool hardware = false;     // try a VA-API render node's H.264 encoder first
    std::optional<std::uint64_t> fail_at{};  // tests: picture j fails as an encoder's failure would
};

class Writer {
public:
    // Sets up both encoders and the muxer, writing from offset 0 of `fd`
    // (open for reading and writing; seeks back to fill in sizes and stays the
    // caller's to close). With `hardware`, a render node that opens gives
    // h264_vaapi, and a failure of its setup is a failure (the caller may try
    // again without); with none, libx264 at once.
    static std::expected<Writer, std::string> open(int fd, const Settings& settings);

    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();  // without `finish`, the file is left incomplete

    // Picture j (0, 1, 2, … in order) as NV12 bytes: width × height luma, then
    // height / 2 rows of Cb, Cr pairs.
    std::expected<void, std::string> picture(std::span<const std::uint8_t> nv12, std::uint64_t j);

    // The next stereo frames of the sound, interleaved 16-bit, following on
    // from the last call's (the first starts at time 0).
    std::expected<void, std::string> sound(std::span<const std::int16_t> interleaved);

    // Writes the sound's short last packet, drains both encoders and writes
    // the index. Nothing may be written after it.
    std::expected<void, std::string> finish();

    // The pictures go to the graphics hardware's encoder.
    bool on_hardware() const noexcept;

private:
    struct Parts;
    explicit Writer(std::unique_ptr<Parts> parts) noexcept;
    std::unique_ptr<Parts> parts_;
};

// Whether the libraries hold an H.264 and an AAC encoder (false when the
// module cannot be loaded).
bool encoders_present();

}  // namespace tarnvik::video::av

#pragma once
// Reading a made video back, as a viewer would: ffprobe's account of its
// streams and packets, the file's boxes (video_probe.cpp: no FFmpeg library,
// so every test program may read them), and its pictures and sound decoded
// with libavcodec (video_decode.cpp, whose FFmpeg libraries only the programs
// that decode link).
//
// Sections: [programs] · [ffprobe] · [boxes] · [pictures] · [sound]
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnvik::testing::video {

// [programs] One run of a program with its arguments (no shell), both streams kept.
struct Ran {
    int status = -1;  // the exit status; -1 when it did not start or did not exit
    std::string out, err;
};
Ran run_program(const std::vector<std::string>& arguments);

// Whether `program` is on PATH.
bool installed(const std::string& program);

// [ffprobe] What ffprobe says of a file's streams.
struct Stream {
    std::string type;  // "video", "audio"
    std::string codec, profile, pixel_format;
    int width = 0, height = 0;
    std::string frame_rate, average_rate;  // "30/1"
    std::string colour_space, colour_range, colour_transfer, colour_primaries, field_order, sample_aspect;
    int sample_rate = 0, channels = 0;
    std::int64_t frames = 0;  // nb_frames
    double duration = 0.0;    // seconds
};
struct Probe {
    std::vector<Stream> streams;
    double duration = 0.0;  // the container's
};
// ffprobe -show_streams -show_format as JSON, read; the failure's text when it fails.
std::optional<Probe> probe(const std::filesystem::path& file, std::string* failure = nullptr);

// [boxes] The file's top-level boxes in order.
struct Box {
    std::string type;
    std::uint64_t offset = 0;  // of the box's header
    std::uint64_t size = 0;    // header included
    std::uint64_t header = 8;  // 16 for a 64-bit size
};
std::vector<Box> top_boxes(const std::filesystem::path& file);
// Whether a box of `type` lies anywhere inside the index ("moov"), at any depth.
bool index_holds(const std::filesystem::path& file, const std::string& type);
// Each track's first chunk offset (stco or co64), in track order.
std::vector<std::uint64_t> first_chunk_offsets(const std::filesystem::path& file);

// Video packets' times as the demuxer reads them, in order of decoding.
struct Stamp {
    std::int64_t pts = 0, duration = 0;
    int num = 1, den = 1;  // the stream's time base
    // In units of 100 ns, rounded down, as a player counting in them finds it.
    std::int64_t time_100ns() const;
    std::int64_t end_100ns() const;
};
std::vector<Stamp> picture_stamps(const std::filesystem::path& file);

// [pictures] One decoded picture: 4:2:0 planes without padding.
struct Planes {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y;       // width × height
    std::vector<std::uint8_t> cb, cr;  // width / 2 × height / 2
    double time = 0.0;                 // presentation time, seconds
};
struct Rgb {
    int r = 0, g = 0, b = 0;
};
// The pixel at (x, y) back in RGB: BT.709, studio range, its 2 × 2 block's chroma.
Rgb rgb_at(const Planes& planes, int x, int y);
// Peak signal-to-noise ratio, in dB, of the planes against NV12 bytes of the
// same size (luma and chroma bytes alike); infinite when equal.
double psnr(const Planes& planes, std::span<const std::uint8_t> nv12);

// Decodes every picture in presentation order, handing each with its index;
// `each` answers whether to go on. False when the file cannot be decoded.
bool each_picture(const std::filesystem::path& file, const std::function<bool(std::int64_t, const Planes&)>& each);
// Picture `index`, or none.
std::optional<Planes> picture(const std::filesystem::path& file, std::int64_t index);

// [sound] The whole sound, decoded.
struct Sound {
    int rate = 0;
    std::vector<float> left, right;
    double start = 0.0;  // presentation time of the first sample, seconds
};
std::optional<Sound> sound(const std::filesystem::path& file);

}  // namespace tarnvik::testing::video

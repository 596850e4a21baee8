// The pictures and sound of a made video, decoded with FFmpeg's libraries:
// linked only by the programs that read videos back (tests/CMakeLists.txt).
#include "support/video_probe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnvik::testing::video {

namespace fs = std::filesystem;

namespace {

// Owns one opened input with its packet, frame and optional decoder. The destructor frees whatever
// was set up, so `open` can return false at any step and leave the cleanup here.
struct ProbeInput {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int stream = -1;
    ~ProbeInput() {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    // Opens `file`'s best stream of `type`, with its decoder when `decode`.
    bool open(const fs::path& file, AVMediaType type, bool decode) {
        // Silences FFmpeg's logging process-wide so that decoding messages do not fill test
        // output.
        av_log_set_level(AV_LOG_QUIET);
        if (!packet || !frame) return false;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        // Without `decode`, `decoder` stays null, so `each_frame` may be called only after an
        // `open` with `decode` true.
        if (!decode) return true;
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec || !(decoder = avcodec_alloc_context3(codec))) return false;
        if (avcodec_parameters_to_context(decoder, par) < 0) return false;
        // A thread count of 0 lets libavcodec choose the number of threads itself.
        decoder->thread_count = 0;
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    // A missing timestamp counts as 0 s. Otherwise, e.g., 3000 in a 1/90000 time base gives about
    // 0.0333 s.
    double seconds(std::int64_t t) const {
        return t == AV_NOPTS_VALUE ? 0.0 : double(t) * av_q2d(format->streams[stream]->time_base);
    }
    // Decodes the stream, handing each frame to `each` until it answers false.
    bool each_frame(const std::function<bool(const AVFrame&)>& each) {
        // Once `each` answers false, `going` stops both draining and reading. `drain` takes every
        // frame ready, since one packet may yield none or several.
        bool going = true;
        auto drain = [&] {
            while (going && avcodec_receive_frame(decoder, frame) >= 0) {
                going = each(*frame);
                av_frame_unref(frame);
            }
        };
        while (going && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
                // A packet the decoder refuses ends with false; a false from `each` still ends
                // with true.
                if (sent < 0) return false;
                drain();
            } else {
                av_packet_unref(packet);
            }
        }
        // A null packet puts the decoder in draining mode, so frames it held back for reordering
        // come out at the end.
        if (going) {
            avcodec_send_packet(decoder, nullptr);
            drain();
        }
        return true;
    }
};

}  // namespace

// [pictures]
Rgb rgb_at(const Planes& p, int x, int y) {
    // Chroma has one sample per 2 × 2 block. For width 8, the pixel (5, 3) reads chroma index 1 ×
    // 4 + 2 = 6.
    const std::size_t c = std::size_t(y / 2) * std::size_t(p.width / 2) + std::size_t(x / 2);
    // In studio range, luma 16..235 maps to 0..1 and chroma 16..240 maps to −0.5..0.5 around 128.
    const double luma = (p.y[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] - 16.0) / 219.0;
    const double pb = (p.cb[c] - 128.0) / 224.0, pr = (p.cr[c] - 128.0) / 224.0;
    auto byte = [](double v) { return int(std::clamp(std::round(v * 255.0), 0.0, 255.0)); };
    // Each channel is rounded and clamped to 0..255. For example, Y = 235 with Cb = Cr = 128 gives
    // white (255, 255, 255).
    return {byte(luma + 1.5748 * pr), byte(luma - 0.1873 * pb - 0.4681 * pr), byte(luma + 1.8556 * pb)};
}

double psnr(const Planes& p, std::span<const std::uint8_t> nv12) {
    const std::size_t luma = std::size_t(p.width) * std::size_t(p.height);
    // NV12 stores all luma, then Cb and Cr interleaved at half resolution, hence the size of 1.5 ×
    // luma. Any other size returns 0 dB.
    if (nv12.size() != luma * 3 / 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < luma; ++i) sum += std::pow(double(p.y[i]) - nv12[i], 2);
    for (std::size_t i = 0; i < luma / 4; ++i) {
        sum += std::pow(double(p.cb[i]) - nv12[luma + 2 * i], 2);
        sum += std::pow(double(p.cr[i]) - nv12[luma + 2 * i + 1], 2);
    }
    if (sum == 0.0) return std::numeric_limits<double>::infinity();
    // The mean square error is taken over every byte, chroma included; for example, 1920 × 1080
    // gives 3,110,400 bytes.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(nv12.size())));
}

bool each_picture(const fs::path& file, const std::function<bool(std::int64_t, const Planes&)>& each) {
    ProbeInput in;
    if (!in.open(file, AVMEDIA_TYPE_VIDEO, true)) return false;
    Planes planes;
    std::int64_t index = 0;
    return in.each_frame([&](const AVFrame& f) {
        // Any pixel format other than 4:2:0 planar stops decoding, yet `each_frame` still reports
        // true.
        if (f.format != AV_PIX_FMT_YUV420P) return false;
        planes.width = f.width;
        planes.height = f.height;
        const std::size_t w = std::size_t(f.width), h = std::size_t(f.height);
        // The same Planes is refilled for every frame, so `each` must copy anything it keeps.
        planes.y.resize(w * h);
        planes.cb.resize(w / 2 * (h / 2));
        planes.cr.resize(w / 2 * (h / 2));
        // Rows are copied one at a time because a row's linesize may exceed the picture's width.
        for (std::size_t row = 0; row < h; ++row)
            std::copy_n(f.data[0] + row * std::size_t(f.linesize[0]), w, planes.y.data() + row * w);
        for (std::size_t row = 0; row < h / 2; ++row) {
            std::copy_n(f.data[1] + row * std::size_t(f.linesize[1]), w / 2, planes.cb.data() + row * (w / 2));
            std::copy_n(f.data[2] + row * std::size_t(f.linesize[2]), w / 2, planes.cr.data() + row * (w / 2));
        }
        planes.time = in.seconds(f.best_effort_timestamp);
        // The index counts frames in the order the decoder hands them out.
        return each(index++, planes);
    });
}

std::optional<Planes> picture(const fs::path& file, std::int64_t index) {
    std::optional<Planes> found;
    each_picture(file, [&](std::int64_t i, const Planes& p) {
        if (i == index) found = p;
        // Decoding goes on until picture `index` has been seen; with fewer pictures, `found` stays
        // empty.
        return i < index;
    });
    return found;
}

// [sound]
std::optional<Sound> sound(const fs::path& file) {
    ProbeInput in;
    if (!in.open(file, AVMEDIA_TYPE_AUDIO, true)) return std::nullopt;
    Sound s;
    bool first = true, planar_float = true;
    const bool decoded = in.each_frame([&](const AVFrame& f) {
        // The assignment both stops decoding and marks the sound unusable; only planar float
        // stereo is taken.
        if (f.format != AV_SAMPLE_FMT_FLTP || f.ch_layout.nb_channels != 2) return planar_float = false;
        // The start time and rate come from the first frame alone.
        if (first) s.start = in.seconds(f.best_effort_timestamp), s.rate = f.sample_rate, first = false;
        const auto* l = reinterpret_cast<const float*>(f.data[0]);
        const auto* r = reinterpret_cast<const float*>(f.data[1]);
        s.left.insert(s.left.end(), l, l + f.nb_samples);
        s.right.insert(s.right.end(), r, r + f.nb_samples);
        return true;
    });
    // Empty when decoding failed, the format did not fit, or no frame came out at all.
    if (!decoded || !planar_float || first) return std::nullopt;
    return s;
}

}  // namespace tarnvik::testing::video

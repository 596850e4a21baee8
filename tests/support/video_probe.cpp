#include "support/video_probe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tarnvik::testing::video {

namespace fs = std::filesystem;

namespace {

std::string probe_slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// [programs]
Ran run_program(const std::vector<std::string>& arguments) {
    Ran ran;
    if (arguments.empty()) return ran;
    char out_name[] = "/tmp/video_probe_out_XXXXXX";
    char err_name[] = "/tmp/video_probe_err_XXXXXX";
    const int out = ::mkstemp(out_name), err = ::mkstemp(err_name);
    if (out < 0 || err < 0) return ran;
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    ::close(err);
    if (spawned == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ran.out = probe_slurp(out_name);
    ran.err = probe_slurp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return ran;
}

bool installed(const std::string& program) {
    return run_program({"sh", "-c", "command -v " + program}).status == 0;
}

// [ffprobe]
std::optional<Probe> probe(const fs::path& file, std::string* failure) {
    const Ran ran = run_program({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
    if (ran.status != 0) {
        if (failure) *failure = ran.err;
        return std::nullopt;
    }
    const nlohmann::json json = nlohmann::json::parse(ran.out, nullptr, false);
    if (json.is_discarded()) {
        if (failure) *failure = "ffprobe's output is not JSON: " + ran.out;
        return std::nullopt;
    }
    auto text = [](const nlohmann::json& j, const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    auto whole = [](const nlohmann::json& j, const char* key) -> std::int64_t {
        if (!j.contains(key)) return 0;
        if (j[key].is_number()) return j[key].get<std::int64_t>();
        return j[key].is_string() ? std::strtoll(j[key].get<std::string>().c_str(), nullptr, 10) : 0;
    };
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

std::uint64_t probe_be(const std::string& bytes, std::uint64_t at, int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + std::uint64_t(i)]);
    return v;
}

// The boxes from `from` to `to` of `bytes`; stops at a damaged one.
std::vector<Box> probe_boxes(const std::string& bytes, std::uint64_t from, std::uint64_t to) {
    std::vector<Box> boxes;
    std::uint64_t at = from;
    while (at + 8 <= to) {
        Box box;
        box.offset = at;
        box.size = probe_be(bytes, at, 4);
        box.type = bytes.substr(at + 4, 4);
        if (box.size == 1) {
            if (at + 16 > to) break;
            box.size = probe_be(bytes, at + 8, 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = to - at;
        }
        if (box.size < box.header || box.size > to - at) break;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

bool probe_container(const std::string& type) {
    for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "mvex"})
        if (type == c) return true;
    return false;
}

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
            if ((b.type == "stco" || b.type == "co64") && b.size >= b.header + 8 + (b.type == "stco" ? 4 : 8) &&
                probe_be(bytes, body + 4, 4) > 0)
                offsets.push_back(b.type == "stco" ? probe_be(bytes, body + 8, 4) : probe_be(bytes, body + 8, 8));
        });
    }
    return offsets;
}

namespace {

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
        av_log_set_level(AV_LOG_QUIET);
        if (!packet || !frame) return false;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        if (!decode) return true;
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec || !(decoder = avcodec_alloc_context3(codec))) return false;
        if (avcodec_parameters_to_context(decoder, par) < 0) return false;
        decoder->thread_count = 0;
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    double seconds(std::int64_t t) const {
        return t == AV_NOPTS_VALUE ? 0.0 : double(t) * av_q2d(format->streams[stream]->time_base);
    }
    // Decodes the stream, handing each frame to `each` until it answers false.
    bool each_frame(const std::function<bool(const AVFrame&)>& each) {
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
                if (sent < 0) return false;
                drain();
            } else {
                av_packet_unref(packet);
            }
        }
        if (going) {
            avcodec_send_packet(decoder, nullptr);
            drain();
        }
        return true;
    }
};

}  // namespace

std::int64_t Stamp::time_100ns() const { return av_rescale_rnd(pts, std::int64_t(num) * 10000000, den, AV_ROUND_DOWN); }
std::int64_t Stamp::end_100ns() const {
    return av_rescale_rnd(pts + duration, std::int64_t(num) * 10000000, den, AV_ROUND_DOWN);
}

std::vector<Stamp> picture_stamps(const fs::path& file) {
    ProbeInput in;
    std::vector<Stamp> stamps;
    if (!in.open(file, AVMEDIA_TYPE_VIDEO, false)) return stamps;
    const AVRational base = in.format->streams[in.stream]->time_base;
    while (av_read_frame(in.format, in.packet) >= 0) {
        if (in.packet->stream_index == in.stream)
            stamps.push_back(Stamp{in.packet->pts, in.packet->duration, base.num, base.den});
        av_packet_unref(in.packet);
    }
    return stamps;
}

// [pictures]
Rgb rgb_at(const Planes& p, int x, int y) {
    const std::size_t c = std::size_t(y / 2) * std::size_t(p.width / 2) + std::size_t(x / 2);
    const double luma = (p.y[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] - 16.0) / 219.0;
    const double pb = (p.cb[c] - 128.0) / 224.0, pr = (p.cr[c] - 128.0) / 224.0;
    auto byte = [](double v) { return int(std::clamp(std::round(v * 255.0), 0.0, 255.0)); };
    return {byte(luma + 1.5748 * pr), byte(luma - 0.1873 * pb - 0.4681 * pr), byte(luma + 1.8556 * pb)};
}

double psnr(const Planes& p, std::span<const std::uint8_t> nv12) {
    const std::size_t luma = std::size_t(p.width) * std::size_t(p.height);
    if (nv12.size() != luma * 3 / 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < luma; ++i) sum += std::pow(double(p.y[i]) - nv12[i], 2);
    for (std::size_t i = 0; i < luma / 4; ++i) {
        sum += std::pow(double(p.cb[i]) - nv12[luma + 2 * i], 2);
        sum += std::pow(double(p.cr[i]) - nv12[luma + 2 * i + 1], 2);
    }
    if (sum == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(nv12.size())));
}

bool each_picture(const fs::path& file, const std::function<bool(std::int64_t, const Planes&)>& each) {
    ProbeInput in;
    if (!in.open(file, AVMEDIA_TYPE_VIDEO, true)) return false;
    Planes planes;
    std::int64_t index = 0;
    return in.each_frame([&](const AVFrame& f) {
        if (f.format != AV_PIX_FMT_YUV420P) return false;
        planes.width = f.width;
        planes.height = f.height;
        const std::size_t w = std::size_t(f.width), h = std::size_t(f.height);
        planes.y.resize(w * h);
        planes.cb.resize(w / 2 * (h / 2));
        planes.cr.resize(w / 2 * (h / 2));
        for (std::size_t row = 0; row < h; ++row)
            std::copy_n(f.data[0] + row * std::size_t(f.linesize[0]), w, planes.y.data() + row * w);
        for (std::size_t row = 0; row < h / 2; ++row) {
            std::copy_n(f.data[1] + row * std::size_t(f.linesize[1]), w / 2, planes.cb.data() + row * (w / 2));
            std::copy_n(f.data[2] + row * std::size_t(f.linesize[2]), w / 2, planes.cr.data() + row * (w / 2));
        }
        planes.time = in.seconds(f.best_effort_timestamp);
        return each(index++, planes);
    });
}

std::optional<Planes> picture(const fs::path& file, std::int64_t index) {
    std::optional<Planes> found;
    each_picture(file, [&](std::int64_t i, const Planes& p) {
        if (i == index) found = p;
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
        if (f.format != AV_SAMPLE_FMT_FLTP || f.ch_layout.nb_channels != 2) return planar_float = false;
        if (first) s.start = in.seconds(f.best_effort_timestamp), s.rate = f.sample_rate, first = false;
        const auto* l = reinterpret_cast<const float*>(f.data[0]);
        const auto* r = reinterpret_cast<const float*>(f.data[1]);
        s.left.insert(s.left.end(), l, l + f.nb_samples);
        s.right.insert(s.right.end(), r, r + f.nb_samples);
        return true;
    });
    if (!decoded || !planar_float || first) return std::nullopt;
    return s;
}

}  // namespace tarnvik::testing::video

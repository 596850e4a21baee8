// The video file's writer on FFmpeg's libraries: the video encoders' module
// (lib/bellowyn/video_encoders.so), which the application loads on first use
// and calls through the table of av_table.hpp only. What av_writer.hpp says of
// the Writer holds for the Session here.
//
// Sections: [steps] what each failure is called · [file] the muxer's output on
// our descriptor · [setup] · [pictures] · [sound] · [finish] · [table] the entry
//
// Pictures are stamped in the encoder's time base 1/30 (picture j at j, lasting
// 1: libx264 leaves a packet's duration 0, which would shorten the video by a
// picture) and rescaled to the stream's; the mp4 muxer's time scale for them is
// a multiple of 30, so every time is exact, and a player counting in 100 ns
// finds picture j at ⌊j × 10,000,000 / 30⌋. The sound is stamped in samples
// from 0. The AAC encoder's 1024 samples of priming make its first packet
// start before 0; without an edit list the muxer moves both tracks by that
// much, so sound and pictures stay in step and picture 0 shows 21.3 ms longer.
#include "tarnvik/video/av_table.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnvik::video::av {

// What Writer::open's Settings say (av_writer.hpp).
struct SessionSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hardware = false;
    std::optional<std::uint64_t> fail_at{};
};

namespace {

// [steps] Which FFmpeg call fails under which step text (a failure reads
// "{step}: {av_strerror's text}"; a call that gives no object reads as
// running out of memory):
//
// | FFmpeg call                                                         | step                                        |
// |---------------------------------------------------------------------|---------------------------------------------|
// | avformat_alloc_output_context2 ("mp4"), av_dict_set (use_editlist)  | the writer's settings                       |
// | av_malloc (the file's buffer), avio_alloc_context (on the fd)       | the video file could not be made            |
// | avcodec_alloc_context3 (pictures), av_hwframe_ctx_alloc, _init      | the picture's format                        |
// | avcodec_find_encoder_by_name (libx264, h264_vaapi), avformat_new_stream (pictures) | the picture's encoder        |
// | av_dict_set (preset, profile)                                       | the encoder's settings                      |
// | avcodec_open2 (pictures), avcodec_parameters_from_context           | the picture's encoder takes no such pictures|
// | avcodec_alloc_context3 (sound)                                      | the sound's format                          |
// | avcodec_find_encoder_by_name (aac), avformat_new_stream (sound)     | the sound's encoder                         |
// | avcodec_open2 (sound), avcodec_parameters_from_context              | the sound's encoder takes no such sound     |
// | avformat_write_header                                               | the encoders did not start                  |
// | av_frame_alloc, av_frame_get_buffer, av_packet_alloc,               | memory for the encoder                      |
// |   av_frame_make_writable, av_hwframe_get_buffer, av_hwframe_transfer_data |                                       |
// | (a picture out of order: its time would not follow)                 | the encoder                                 |
// | avcodec_send_frame, avcodec_receive_packet, av_interleaved_write_frame, |                                         |
// |   a failed write to the file (the test setting's picture too)      | the encoder failed                          |
// | the short last sound packet, the encoders' drain (a null frame),    | the video could not be finished             |
// |   av_write_trailer, avio_flush                                      |                                             |
constexpr const char* SETTINGS = "the writer's settings";
constexpr const char* FILE_MADE = "the video file could not be made";
constexpr const char* PICTURE_FORMAT = "the picture's format";
constexpr const char* PICTURE_ENCODER = "the picture's encoder";
constexpr const char* ENCODER_SETTINGS = "the encoder's settings";
constexpr const char* NO_SUCH_PICTURES = "the picture's encoder takes no such pictures";
constexpr const char* SOUND_FORMAT = "the sound's format";
constexpr const char* SOUND_ENCODER = "the sound's encoder";
constexpr const char* NO_SUCH_SOUND = "the sound's encoder takes no such sound";
constexpr const char* NOT_STARTED = "the encoders did not start";
constexpr const char* MEMORY = "memory for the encoder";
constexpr const char* STAMPING = "the encoder";
constexpr const char* ENCODER_FAILED = "the encoder failed";
constexpr const char* NOT_FINISHED = "the video could not be finished";

constexpr int RATE = 48000;               // sound frames a second
constexpr int SOUND_PACKET = 1024;        // the AAC encoder's frames a packet
constexpr std::int64_t VIDEO_BITS = 8000000;
constexpr std::int64_t SOUND_BITS = 192000;
constexpr int GOP = 60;                   // a key picture every two seconds
constexpr int FILE_BUFFER = 1 << 16;

std::unexpected<std::string> failed(const char* step, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return std::unexpected(std::string(step) + ": " + text);
}

// The libraries' own log lines stay off standard error: the command line
// prints nothing while it works, and every failure comes back as a text.
void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// [file] The muxer writes through this: our descriptor, which the caller owns.
int write_to_fd(void* opaque, std::uint8_t* bytes, int size) {
    const int fd = *static_cast<const int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t seek_in_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? std::int64_t{st.st_size} : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t{at};
}

// The graphics hardware's render nodes, in name order.
std::vector<std::string> render_nodes() {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD")) nodes.push_back(entry.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// The first render node VA-API opens, or none.
AVBufferRef* open_render_node() {
    for (const std::string& node : render_nodes()) {
        AVBufferRef* device = nullptr;
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) == 0) return device;
    }
    return nullptr;
}

// The picture settings both encoders share.
void set_picture_format(AVCodecContext* c, const SessionSettings& s) {
    c->width = static_cast<int>(s.width);
    c->height = static_cast<int>(s.height);
    c->time_base = AVRational{1, 30};
    c->framerate = AVRational{30, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->field_order = AV_FIELD_PROGRESSIVE;
    c->bit_rate = VIDEO_BITS;
    c->gop_size = GOP;
    c->max_b_frames = 0;
    c->profile = FF_PROFILE_H264_HIGH;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = 0;  // as many as the encoder likes
}

}  // namespace

struct Session {
    int fd = -1;  // the muxer's output's opaque value points here
    SessionSettings settings;
    AVFormatContext* mux = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVBufferRef* device = nullptr;   // the render node, on the hardware
    AVFrame* picture = nullptr;      // NV12 in memory, reused
    AVFrame* upload = nullptr;       // a hardware surface, taken per picture from its pool
    AVFrame* chunk = nullptr;        // 1024 frames of planar float, reused
    AVPacket* packet = nullptr;
    int chunk_fill = 0;              // frames in `chunk`
    std::int64_t next_sample = 0;    // time of `chunk`'s first frame, in samples
    std::uint64_t next_picture = 0;
    bool started = false;            // the header is written
    bool finished = false;

    ~Session() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&picture);
        av_frame_free(&upload);
        av_frame_free(&chunk);
        av_packet_free(&packet);
        av_buffer_unref(&device);
        if (mux) {
            mux->pb = nullptr;
            avformat_free_context(mux);  // ends the muxer's work, the file as it is
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    std::expected<void, std::string> set_up();
    std::expected<void, std::string> set_up_pictures();
    std::expected<void, std::string> set_up_sound();
    int send(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame);
    int send_chunk();

    std::expected<void, std::string> add_picture(std::span<const std::uint8_t> nv12, std::uint64_t j);
    std::expected<void, std::string> add_sound(std::span<const std::int16_t> interleaved);
    std::expected<void, std::string> finish();
};

// [setup]
std::expected<void, std::string> Session::set_up() {
    if (avformat_alloc_output_context2(&mux, nullptr, "mp4", nullptr) < 0 || !mux)
        return failed(SETTINGS, AVERROR(ENOMEM));
    auto* buffer = static_cast<unsigned char*>(av_malloc(FILE_BUFFER));
    if (!buffer) return failed(FILE_MADE, AVERROR(ENOMEM));
    io = avio_alloc_context(buffer, FILE_BUFFER, 1, &fd, nullptr, write_to_fd, seek_in_fd);
    if (!io) {
        av_free(buffer);
        return failed(FILE_MADE, AVERROR(ENOMEM));
    }
    mux->pb = io;
    mux->flags |= AVFMT_FLAG_CUSTOM_IO;

    if (auto made = set_up_pictures(); !made) return made;
    if (auto made = set_up_sound(); !made) return made;

    AVDictionary* options = nullptr;
    // No edit list (the index move refuses one); the index stays last (the move is ours).
    if (const int e = av_dict_set(&options, "use_editlist", "0", 0); e < 0) return failed(SETTINGS, e);
    const int e = avformat_write_header(mux, &options);
    av_dict_free(&options);
    if (e < 0) return failed(NOT_STARTED, e);
    started = true;
    if (!(packet = av_packet_alloc())) return failed(MEMORY, AVERROR(ENOMEM));
    return {};
}

std::expected<void, std::string> Session::set_up_pictures() {
    if (settings.hardware) device = open_render_node();
    const AVCodec* codec = avcodec_find_encoder_by_name(device ? "h264_vaapi" : "libx264");
    if (!codec) return failed(PICTURE_ENCODER, AVERROR_ENCODER_NOT_FOUND);
    if (!(video = avcodec_alloc_context3(codec))) return failed(PICTURE_FORMAT, AVERROR(ENOMEM));
    set_picture_format(video, settings);
    if (mux->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    if (device) {
        // The same NV12 pictures, uploaded into the hardware's surfaces.
        AVBufferRef* surfaces = av_hwframe_ctx_alloc(device);
        if (!surfaces) return failed(PICTURE_FORMAT, AVERROR(ENOMEM));
        auto* frames = reinterpret_cast<AVHWFramesContext*>(surfaces->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = video->width;
        frames->height = video->height;
        frames->initial_pool_size = 20;
        if (const int e = av_hwframe_ctx_init(surfaces); e < 0) {
            av_buffer_unref(&surfaces);
            return failed(PICTURE_FORMAT, e);
        }
        video->pix_fmt = AV_PIX_FMT_VAAPI;
        video->hw_frames_ctx = surfaces;  // the context owns it now
        if (!(upload = av_frame_alloc())) return failed(MEMORY, AVERROR(ENOMEM));
    } else {
        video->pix_fmt = AV_PIX_FMT_NV12;
        int e = av_dict_set(&options, "preset", "veryfast", 0);
        if (e >= 0) e = av_dict_set(&options, "profile", "high", 0);
        if (e < 0) {
            av_dict_free(&options);
            return failed(ENCODER_SETTINGS, e);
        }
    }
    int e = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (e < 0) return failed(NO_SUCH_PICTURES, e);
    if (!(video_stream = avformat_new_stream(mux, nullptr))) return failed(PICTURE_ENCODER, AVERROR(ENOMEM));
    video_stream->time_base = video->time_base;
    video_stream->avg_frame_rate = video->framerate;
    video_stream->sample_aspect_ratio = video->sample_aspect_ratio;
    if ((e = avcodec_parameters_from_context(video_stream->codecpar, video)) < 0) return failed(NO_SUCH_PICTURES, e);

    if (!(picture = av_frame_alloc())) return failed(MEMORY, AVERROR(ENOMEM));
    picture->format = AV_PIX_FMT_NV12;
    picture->width = video->width;
    picture->height = video->height;
    if ((e = av_frame_get_buffer(picture, 0)) < 0) return failed(MEMORY, e);
    return {};
}

std::expected<void, std::string> Session::set_up_sound() {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return failed(SOUND_ENCODER, AVERROR_ENCODER_NOT_FOUND);
    if (!(audio = avcodec_alloc_context3(codec))) return failed(SOUND_FORMAT, AVERROR(ENOMEM));
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = RATE;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = SOUND_BITS;
    audio->profile = FF_PROFILE_AAC_LOW;
    audio->time_base = AVRational{1, RATE};
    if (mux->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int e = avcodec_open2(audio, codec, nullptr);
    if (e < 0) return failed(NO_SUCH_SOUND, e);
    if (!(audio_stream = avformat_new_stream(mux, nullptr))) return failed(SOUND_ENCODER, AVERROR(ENOMEM));
    audio_stream->time_base = audio->time_base;
    if ((e = avcodec_parameters_from_context(audio_stream->codecpar, audio)) < 0) return failed(NO_SUCH_SOUND, e);

    if (!(chunk = av_frame_alloc())) return failed(MEMORY, AVERROR(ENOMEM));
    chunk->format = AV_SAMPLE_FMT_FLTP;
    chunk->sample_rate = RATE;
    chunk->nb_samples = audio->frame_size > 0 ? audio->frame_size : SOUND_PACKET;
    if ((e = av_channel_layout_copy(&chunk->ch_layout, &audio->ch_layout)) < 0) return failed(MEMORY, e);
    if ((e = av_frame_get_buffer(chunk, 0)) < 0) return failed(MEMORY, e);
    return {};
}

// Hands `frame` (null: the end) to `encoder` and writes every packet it gives.
int Session::send(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
    int e = avcodec_send_frame(encoder, frame);
    if (e < 0) return e;
    for (;;) {
        e = avcodec_receive_packet(encoder, packet);
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
        if (e < 0) return e;
        if (encoder == video && packet->duration == 0) packet->duration = 1;
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        if ((e = av_interleaved_write_frame(mux, packet)) < 0) return e;  // the muxer took the packet
        if (io->error < 0) return io->error;
    }
}

int Session::send_chunk() {
    chunk->pts = next_sample;
    next_sample += chunk->nb_samples;
    const int e = send(audio, audio_stream, chunk);
    chunk_fill = 0;
    return e;
}

// [pictures]
std::expected<void, std::string> Session::add_picture(std::span<const std::uint8_t> nv12, std::uint64_t j) {
    Session& p = *this;
    const std::size_t w = p.settings.width, h = p.settings.height;
    if (p.finished || j != p.next_picture || nv12.size() != w * h * 3 / 2) return failed(STAMPING, AVERROR(EINVAL));
    if (p.settings.fail_at && *p.settings.fail_at == j) return failed(ENCODER_FAILED, AVERROR_EXTERNAL);

    AVFrame* frame = p.picture;
    if (const int e = av_frame_make_writable(frame); e < 0) return failed(MEMORY, e);
    for (std::size_t row = 0; row < h; ++row)
        std::memcpy(frame->data[0] + row * std::size_t(frame->linesize[0]), nv12.data() + row * w, w);
    const std::uint8_t* chroma = nv12.data() + w * h;
    for (std::size_t row = 0; row < h / 2; ++row)
        std::memcpy(frame->data[1] + row * std::size_t(frame->linesize[1]), chroma + row * w, w);
    frame->pts = static_cast<std::int64_t>(j);
    if (p.device) {
        if (const int e = av_hwframe_get_buffer(p.video->hw_frames_ctx, p.upload, 0); e < 0) return failed(MEMORY, e);
        int e = av_hwframe_transfer_data(p.upload, frame, 0);
        if (e < 0) {
            av_frame_unref(p.upload);
            return failed(MEMORY, e);
        }
        p.upload->pts = frame->pts;
        e = p.send(p.video, p.video_stream, p.upload);
        av_frame_unref(p.upload);
        if (e < 0) return failed(ENCODER_FAILED, e);
    } else if (const int e = p.send(p.video, p.video_stream, frame); e < 0) {
        return failed(ENCODER_FAILED, e);
    }
    ++p.next_picture;
    return {};
}

// [sound] Each dithered 16-bit value becomes value / 32768, the encoder's planar float.
std::expected<void, std::string> Session::add_sound(std::span<const std::int16_t> interleaved) {
    Session& p = *this;
    if (p.finished) return failed(STAMPING, AVERROR(EINVAL));
    std::size_t at = 0;
    const std::size_t frames = interleaved.size() / 2;
    while (at < frames) {
        if (p.chunk_fill == 0)
            if (const int e = av_frame_make_writable(p.chunk); e < 0) return failed(MEMORY, e);
        auto* left = reinterpret_cast<float*>(p.chunk->data[0]);
        auto* right = reinterpret_cast<float*>(p.chunk->data[1]);
        const std::size_t take = std::min(frames - at, std::size_t(p.chunk->nb_samples - p.chunk_fill));
        for (std::size_t i = 0; i < take; ++i) {
            left[p.chunk_fill + int(i)] = static_cast<float>(interleaved[2 * (at + i)]) / 32768.0f;
            right[p.chunk_fill + int(i)] = static_cast<float>(interleaved[2 * (at + i) + 1]) / 32768.0f;
        }
        p.chunk_fill += static_cast<int>(take);
        at += take;
        if (p.chunk_fill == p.chunk->nb_samples)
            if (const int e = p.send_chunk(); e < 0) return failed(ENCODER_FAILED, e);
    }
    return {};
}

// [finish]
std::expected<void, std::string> Session::finish() {
    Session& p = *this;
    if (p.finished) return failed(NOT_FINISHED, AVERROR(EINVAL));
    p.finished = true;
    if (p.chunk_fill > 0) {
        const int full = p.chunk->nb_samples;
        p.chunk->nb_samples = p.chunk_fill;  // the short last packet
        const int e = p.send_chunk();
        p.chunk->nb_samples = full;
        if (e < 0) return failed(NOT_FINISHED, e);
    }
    if (const int e = p.send(p.video, p.video_stream, nullptr); e < 0) return failed(NOT_FINISHED, e);
    if (const int e = p.send(p.audio, p.audio_stream, nullptr); e < 0) return failed(NOT_FINISHED, e);
    if (const int e = av_write_trailer(p.mux); e < 0) return failed(NOT_FINISHED, e);
    avio_flush(p.io);
    if (p.io->error < 0) return failed(NOT_FINISHED, p.io->error);
    return {};
}

// [table] The entry: each function hands a failure's text back in the caller's
// Failure, and lets nothing escape into the application's frames.
namespace {

void fill(Failure* failure, std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof failure->text - 1);
    std::memcpy(failure->text, text.data(), n);
    failure->text[n] = '\0';
}

// Runs `step`, turning its failure or anything it throws into 0 and a text.
template <typename Step>
int table_step(Failure* failure, Step step) {
    try {
        if (auto done = step(); !done) {
            fill(failure, done.error());
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        fill(failure, std::string(MEMORY) + ": out of memory");
    } catch (const std::exception& e) {
        fill(failure, std::string(ENCODER_FAILED) + ": " + e.what());
    }
    return 0;
}

int table_encoders_present() {
    quiet_libraries();
    return avcodec_find_encoder(AV_CODEC_ID_H264) != nullptr && avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
}

Session* table_open(int fd, const TableSettings* given, Failure* failure) {
    std::unique_ptr<Session> session;
    const int made = table_step(failure, [&]() -> std::expected<void, std::string> {
        quiet_libraries();
        session = std::make_unique<Session>();
        session->fd = fd;
        session->settings.width = given->width;
        session->settings.height = given->height;
        session->settings.hardware = given->hardware != 0;
        if (given->fails) session->settings.fail_at = given->fail_at;
        return session->set_up();
    });
    return made ? session.release() : nullptr;
}

int table_picture(Session* session, const std::uint8_t* nv12, std::size_t bytes, std::uint64_t j, Failure* failure) {
    return table_step(failure, [&] { return session->add_picture({nv12, bytes}, j); });
}

int table_sound(Session* session, const std::int16_t* interleaved, std::size_t values, Failure* failure) {
    return table_step(failure, [&] { return session->add_sound({interleaved, values}); });
}

int table_finish(Session* session, Failure* failure) {
    return table_step(failure, [&] { return session->finish(); });
}

int table_on_hardware(const Session* session) { return session->device != nullptr; }

void table_close(Session* session) { delete session; }

constexpr Table VIDEO_ENCODERS_TABLE{
    .version = TABLE_VERSION,
    .size = sizeof(Table),
    .encoders_present = table_encoders_present,
    .open = table_open,
    .picture = table_picture,
    .sound = table_sound,
    .finish = table_finish,
    .on_hardware = table_on_hardware,
    .close = table_close,
};

}  // namespace

}  // namespace tarnvik::video::av

// The module's one exported name (av_table.hpp: TABLE_ENTRY).
extern "C" __attribute__((visibility("default"))) const tarnvik::video::av::Table* tarnvik_video_encoders_table() {
    return &tarnvik::video::av::VIDEO_ENCODERS_TABLE;
}

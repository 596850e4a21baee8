#include "tarnvik_core/audio.hpp"

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "tarnvik_core/numbers.hpp"

// Sections: [section] reading the file · [section] FLAC · [section] WAV · [section] folding and resampling

namespace tarnvik_core::audio {

// [section] reading the file

std::string limit_text(std::uintmax_t bytes) {
    constexpr std::uintmax_t GIB = std::uintmax_t{1} << 30;
    if (bytes % GIB == 0) return std::to_string(bytes / GIB) + " GiB";
    return std::to_string(bytes >> 20) + " MiB";
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path,
                                                                  std::uintmax_t most_bytes, Links links) {
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) return std::unexpected(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
    const auto too_large = [&] { return std::unexpected("the file is larger than " + limit_text(most_bytes)); };
    const auto claimed = static_cast<std::uintmax_t>(info.st_size);
    if (claimed > most_bytes) return too_large();
    // The size read at the open is a hint: the file may shrink or grow meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(claimed) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > most_bytes) return too_large();
            bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(have + (1 << 16), most_bytes + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::strerror(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > most_bytes) return too_large();
    bytes.resize(have);
    return bytes;
}

namespace {

// No header's count alone sizes a buffer: at most this many samples are
// reserved ahead; beyond that the buffer grows as samples arrive.
constexpr std::uint64_t MOST_RESERVED = std::uint64_t{1} << 24;

std::string too_long(std::uint64_t most_frames) {
    return "the file holds more than " + std::to_string(most_frames) + " sample frames, the most that is read";
}

// [section] FLAC

struct FlacState {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::vector<float> samples;
    std::uint32_t rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    bool failed = false;
    bool too_long = false;
    std::uint64_t most_frames = MOST_FRAMES;
    std::string error;
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data) {
    auto& state = *static_cast<FlacState*>(data);
    const std::size_t left = state.bytes.size() - state.at;
    if (left == 0) {
        *count = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const std::size_t n = std::min(*count, left);
    std::memcpy(buffer, state.bytes.data() + state.at, n);
    state.at += n;
    *count = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const buffer[], void* data) {
    auto& state = *static_cast<FlacState*>(data);
    const unsigned channels = frame->header.channels;
    if (state.channels == 0 || channels != state.channels) {
        state.failed = true;
        state.error = "a frame's channel count differs from the stream's";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A frame states its own bit depth; a stream info that claims another does not scale it.
    const unsigned bits = std::max(frame->header.bits_per_sample != 0 ? frame->header.bits_per_sample : state.bits, 1u);
    const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1));
    if (state.samples.size() / channels + frame->header.blocksize > state.most_frames) {
        state.failed = state.too_long = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        for (unsigned c = 0; c < channels; ++c) state.samples.push_back(static_cast<float>(buffer[c][i]) * scale);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void read_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto& state = *static_cast<FlacState*>(data);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = metadata->data.stream_info;
    state.rate = info.sample_rate;
    state.channels = info.channels;
    state.bits = info.bits_per_sample;
    const std::uint64_t total = info.total_samples * info.channels;
    state.samples.reserve(static_cast<std::size_t>(std::min(total, MOST_RESERVED)));
}

// The decoder's names for damage are no sentence for a user.
std::string damage(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "the FLAC stream lost its sync";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a FLAC frame header is damaged";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a FLAC frame is damaged (its checksum differs)";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "the FLAC stream's metadata is damaged";
        default: break;
    }
    return "the FLAC stream cannot be read";
}

void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto& state = *static_cast<FlacState*>(data);
    if (state.failed) return;
    state.failed = true;
    state.error = damage(status);
}

struct DecoderFree {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// [section] WAV

struct Memory {
    std::span<const std::uint8_t> bytes;
    sf_count_t at = 0;
};

sf_count_t memory_length(void* data) { return static_cast<sf_count_t>(static_cast<Memory*>(data)->bytes.size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
    auto& memory = *static_cast<Memory*>(data);
    const auto size = static_cast<sf_count_t>(memory.bytes.size());
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? memory.at + offset : size + offset;
    memory.at = std::clamp<sf_count_t>(to, 0, size);
    return memory.at;
}
sf_count_t memory_read(void* buffer, sf_count_t count, void* data) {
    auto& memory = *static_cast<Memory*>(data);
    const sf_count_t left = static_cast<sf_count_t>(memory.bytes.size()) - memory.at;
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
    std::memcpy(buffer, memory.bytes.data() + memory.at, static_cast<std::size_t>(n));
    memory.at += n;
    return n;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* data) { return static_cast<Memory*>(data)->at; }

std::string unread_format(int subtype) {
    const char* name = nullptr;
    switch (subtype) {
        case SF_FORMAT_DOUBLE: name = "64-bit float"; break;
        case SF_FORMAT_ULAW: name = "µ-law"; break;
        case SF_FORMAT_ALAW: name = "A-law"; break;
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40: name = "ADPCM"; break;
        case SF_FORMAT_GSM610: name = "GSM 6.10"; break;
        default: break;
    }
    const std::string what = name ? std::string(name) + " WAV" : "this WAV sample format";
    return what + " is not read; save it as 32-bit float or 24-bit";
}

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

std::expected<Interleaved, std::string> flac(std::span<const std::uint8_t> bytes, std::uint64_t most_frames) {
    std::unique_ptr<FLAC__StreamDecoder, DecoderFree> decoder(FLAC__stream_decoder_new());
    if (!decoder) return std::unexpected("the FLAC decoder cannot be made");
    FlacState state;
    state.bytes = bytes;
    state.most_frames = most_frames;
    // The stream MD5 is not checked: damage is caught frame by frame by the CRCs.
    const auto init = FLAC__stream_decoder_init_stream(decoder.get(), read_bytes, nullptr, nullptr, nullptr, nullptr,
                                                       write_frame, read_metadata, note_error, &state);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::unexpected("the FLAC decoder cannot start");
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || state.channels == 0) {
        if (state.failed && !state.error.empty()) return std::unexpected(state.error);
        if (state.channels == 0 && FLAC__stream_decoder_get_state(decoder.get()) < FLAC__STREAM_DECODER_END_OF_STREAM)
            return std::unexpected("the stream has no stream info");
        return std::unexpected("the FLAC stream cannot be read");
    }
    if (state.rate == 0) return std::unexpected("the stream says its sample rate is 0");
    // Each frame is decoded on its own; the first damaged one ends the signal.
    while (!state.failed) {
        const auto before = FLAC__stream_decoder_get_state(decoder.get());
        if (before == FLAC__STREAM_DECODER_END_OF_STREAM || before == FLAC__STREAM_DECODER_ABORTED) break;
        if (!FLAC__stream_decoder_process_single(decoder.get())) {
            if (!state.failed) {
                state.failed = true;
                state.error = "the FLAC stream cannot be read";
            }
        }
    }
    if (state.too_long) return std::unexpected(too_long(most_frames));
    if (state.failed) {
        // Keep whole frames decoded before the damage.
        state.samples.resize(state.samples.size() - state.samples.size() % state.channels);
        if (state.samples.empty()) return std::unexpected(state.error);
    }
    return Interleaved{stereo(std::move(state.samples), static_cast<std::uint16_t>(state.channels)), state.rate};
}

std::expected<Interleaved, std::string> wav(std::span<const std::uint8_t> bytes, std::uint64_t most_frames) {
    Memory memory{bytes, 0};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileClose> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
    // The library's own texts name its structures, not the file's fault.
    if (!file) return std::unexpected("the WAV file's header cannot be read");
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX)
        return std::unexpected("not a RIFF/WAVE file");
    if (info.channels <= 0) return std::unexpected("the file says it has no channels");
    if (info.channels > 0xFFFF) return std::unexpected("the file says it has more than 65535 channels");
    if (info.samplerate <= 0) return std::unexpected("the file says its sample rate is 0");
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    const bool integer = subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_16 ||
                         subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32;
    // Integers come scaled by 2^-(bits-1), 32-bit floats unchanged; other
    // sample kinds are refused by name rather than measured as silence.
    if (!integer && subtype != SF_FORMAT_FLOAT) return std::unexpected(unread_format(subtype));
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> samples;
    samples.reserve(std::min<std::size_t>(bytes.size(), MOST_RESERVED));
    std::vector<float> chunk(4096 * channels);
    for (;;) {
        const sf_count_t frames = sf_readf_float(file.get(), chunk.data(), 4096);
        if (frames <= 0) break;
        if (samples.size() / channels + static_cast<std::uint64_t>(frames) > most_frames)
            return std::unexpected(too_long(most_frames));
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + frames * static_cast<sf_count_t>(channels));
    }
    return Interleaved{stereo(std::move(samples), static_cast<std::uint16_t>(channels)),
                       static_cast<std::uint32_t>(info.samplerate)};
}

std::expected<Interleaved, std::string> decode_bytes(std::span<const std::uint8_t> bytes, FlacDecoder flac_decoder) {
    const auto decode_flac = [&](std::span<const std::uint8_t> stream) {
        return flac_decoder ? flac_decoder(stream) : flac(stream);
    };
    auto starts = [&](const char* magic) { return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0; };
    if (starts("fLaC")) {
        auto first = decode_flac(bytes);
        if (first) return first;
        // Some writers state a minimum block size the decoder refuses; with the
        // maximum in its place such a stream decodes.
        const bool stream_info_first = bytes.size() >= 13 && (bytes[4] & 0x7F) == 0;
        if (stream_info_first && (bytes[8] != bytes[10] || bytes[9] != bytes[11])) {
            std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
            copy[8] = copy[10];
            copy[9] = copy[11];
            if (auto second = decode_flac(copy)) return second;
        }
        return first;
    }
    if (starts("RIFF")) return wav(bytes);
    return std::unexpected("neither a FLAC nor a WAV file");
}

std::expected<Interleaved, std::string> decode(const std::filesystem::path& path) {
    auto with_path = [&](const std::string& why) { return path.string() + ": " + why; };
    auto bytes = read_whole(path, MOST_AUDIO_BYTES);
    if (!bytes) return std::unexpected(with_path(bytes.error()));
    auto sound = decode_bytes(*bytes);
    if (!sound) return std::unexpected(with_path(sound.error()));
    return sound;
}

// [section] folding and resampling

std::vector<float> stereo(std::vector<float> samples, std::uint16_t channels) {
    if (channels == 2) {
        samples.resize(samples.size() & ~std::size_t{1});
        return samples;
    }
    std::vector<float> out;
    if (channels == 0) return out;
    if (channels == 1) {
        out.reserve(samples.size() * 2);
        for (float s : samples) {
            out.push_back(s);
            out.push_back(s);
        }
        return out;
    }
    const std::size_t frames = samples.size() / channels;
    const bool last_has_two = samples.size() % channels >= 2;
    out.reserve((frames + 1) * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        out.push_back(samples[f * channels]);
        out.push_back(samples[f * channels + 1]);
    }
    if (last_has_two) {
        out.push_back(samples[frames * channels]);
        out.push_back(samples[frames * channels + 1]);
    }
    return out;
}

namespace {
Split split(const Interleaved& sound) {
    Split out;
    const std::size_t frames = sound.samples.size() / 2;
    out.left.resize(frames);
    out.right.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        out.left[f] = sound.samples[2 * f];
        out.right[f] = sound.samples[2 * f + 1];
    }
    out.rate = sound.rate;
    return out;
}
}  // namespace

Split resample(const Interleaved& sound, std::uint32_t rate) {
    if (sound.rate == rate) return split(sound);
    Split out;
    out.rate = rate;
    const std::size_t n = sound.samples.size() / 2;
    if (rate == 0 || sound.rate == 0 || n == 0) return out;
    const double step = static_cast<double>(sound.rate) / rate;
    const double by_step = std::max(0.0, (static_cast<double>(n) - 2.0) / step);
    const double by_rate = std::floor(static_cast<double>(rate) * static_cast<double>(n) / sound.rate);
    const auto count = std::min(numbers::saturate<std::uint64_t>(std::floor(by_step)),
                                numbers::saturate<std::uint64_t>(by_rate));
    std::vector<std::array<double, 2>> pairs(static_cast<std::size_t>(count));
    const auto last = static_cast<std::int64_t>(n) - 1;
    auto at = [&](std::int64_t i, int channel) {
        return static_cast<double>(sound.samples[2 * static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last)) + channel]);
    };
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const double p = static_cast<double>(j) * step;
        const auto whole = numbers::saturate<std::int64_t>(std::floor(p));
        const double t = p - static_cast<double>(whole);
        for (int c = 0; c < 2; ++c) {
            const double y0 = at(whole - 1, c), y1 = at(whole, c), y2 = at(whole + 1, c), y3 = at(whole + 2, c);
            const double a3 = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3;
            const double a2 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
            const double a1 = 0.5 * (y2 - y0);
            pairs[j][static_cast<std::size_t>(c)] = ((a3 * t + a2) * t + a1) * t + y1;
        }
    }
    out.left.resize(pairs.size());
    out.right.resize(pairs.size());
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        out.left[j] = static_cast<float>(pairs[j][0]);
        out.right[j] = static_cast<float>(pairs[j][1]);
    }
    return out;
}

std::expected<Split, std::string> read_audio_file(const std::filesystem::path& path) {
    auto sound = decode(path);
    if (!sound) return std::unexpected(sound.error());
    // Split in place: the interleaved buffer becomes the left channel, so a long
    // file is held one and a half times over at most, not twice.
    Split out;
    std::vector<float>& samples = sound->samples;
    const std::size_t frames = samples.size() / 2;
    out.right.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) out.right[f] = samples[2 * f + 1];
    for (std::size_t f = 0; f < frames; ++f) samples[f] = samples[2 * f];
    samples.resize(frames);
    out.left = std::move(samples);
    out.rate = sound->rate;
    return out;
}

std::expected<Split, std::string> load_audio(const std::filesystem::path& path, std::uint32_t rate) {
    auto sound = decode(path);
    if (!sound) return std::unexpected(sound.error());
    return resample(*sound, rate);
}

}  // namespace tarnvik_core::audio

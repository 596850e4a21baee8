/*
 * Decodes FLAC and WAV input into interleaved stereo floats and hands them out block by block,
 * plus a bounded whole-file reader and helpers that split or resample the result. A `Source` gives
 * both decoders one byte view, either a span in memory or an open descriptor read with `pread`.
 * `any_blocks` picks the decoder from the leading bytes: libFLAC is driven through callbacks that
 * share a `FlacState`, and libsndfile through virtual I/O over a `Cursor`. Each decoder folds its
 * frames to stereo and passes them to an `OnBlock`. `Collected` gathers those blocks for the entry
 * points that return one buffer, which `resample` and `read_audio_file` then reshape.
 */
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
#include <new>
#include <optional>
#include <system_error>

#include "tarnvik_core/numbers.hpp"

// Sections: [section] reading the file · [section] FLAC · [section] WAV · [section] folding and resampling

namespace tarnvik_core::audio {

// [section] reading the file

std::string limit_text(std::uintmax_t bytes) {
    // A limit that is a whole number of GiB is named in GiB, any other in whole MiB, rounded down:
    // 2 << 30 gives "2 GiB", 16 << 20 gives "16 MiB", and 1.5 MiB gives "1 MiB".
    constexpr std::uintmax_t GIB = std::uintmax_t{1} << 30;
    if (bytes % GIB == 0) return std::to_string(bytes / GIB) + " GiB";
    return std::to_string(bytes >> 20) + " MiB";
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path,
                                                                  std::uintmax_t most_bytes, Links links) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then refuses
    // anything that is not a regular file before a single byte is read.
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) return std::unexpected(std::strerror(errno));
    // Closes the descriptor on every return path, early failures included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
    const auto too_large = [&] { return std::unexpected("the file is larger than " + limit_text(most_bytes)); };
    const auto claimed = static_cast<std::uintmax_t>(info.st_size);
    // Refuses a file whose stated size is already over the limit before any buffer is allocated.
    if (claimed > most_bytes) return too_large();
    // The size read at the open is a hint: the file may shrink or grow meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(claimed) + 1);
    // The buffer holds one byte more than the stated size, so a file that kept its size ends with
    // a read of 0 before the buffer is full. A full buffer means the file grew. With a limit of
    // 100 and a stated size of 100, the buffer has 101 bytes; a file grown to 150 fills all 101,
    // so `have` becomes 101, which is over the limit.
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > most_bytes) return too_large();
            // Growth is in steps of 64 KiB, capped at one byte past the limit, so the next full
            // buffer always proves the file is over the limit.
            bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(have + (1 << 16), most_bytes + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(std::strerror(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    // Catches a file that reached exactly limit + 1 bytes and then hit end of file in the same
    // pass.
    if (have > most_bytes) return too_large();
    bytes.resize(have);
    return bytes;
}

namespace {

std::string too_long(std::uint64_t most_frames) {
    return "the file holds more than " + std::to_string(most_frames) + " sample frames, the most that is read";
}

constexpr const char* NOT_FINITE = "the file holds a sample that is not a finite number (NaN or infinity)";

// The bytes a decoder reads: a span in memory, or a file read where asked (its
// size taken once, at the open). `block_sizes`, when set, stands in for bytes
// 8 to 11 (a FLAC stream info's stated block sizes), for the retry below.
struct Source {
    // Used only when `fd` is negative; `size` bounds both kinds of read.
    std::span<const std::uint8_t> memory;
    int fd = -1;
    std::uint64_t size = 0;
    // Bytes 8 to 11 are the first metadata block's minimum and maximum block sizes when that block
    // is a FLAC STREAMINFO, since "fLaC" and a 4-byte block header come first.
    std::optional<std::array<std::uint8_t, 4>> block_sizes;
    std::string error;  // the system's sentence for a failed read of the file

    // A memory source never has an error and never overlays block sizes.
    static Source of(std::span<const std::uint8_t> bytes) { return Source{bytes, -1, bytes.size(), {}, {}}; }

    // Up to `n` bytes from `at` into `into`; fewer at the end or after a failed read.
    std::size_t read_at(std::uint64_t at, std::uint8_t* into, std::size_t n) {
        // Reads past the end give 0, and a read that runs over the end is shortened, so callers
        // see end of stream instead of overrunning the buffer.
        if (at >= size) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
        std::size_t got = 0;
        if (fd < 0) {
            std::memcpy(into, memory.data() + at, n);
            got = n;
        }
        // A short or failed `pread` ends the loop; only the first failure's sentence is kept in
        // `error`, and callers check it after each read.
        while (fd >= 0 && got < n) {
            const ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && error.empty()) error = std::strerror(errno);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        if (block_sizes)
            for (std::uint64_t i = std::max<std::uint64_t>(at, 8); i < std::min<std::uint64_t>(at + got, 12); ++i)
                into[i - at] = (*block_sizes)[i - 8];
        // The overlay patches only the bytes of 8..11 that fall inside this read. With `at` = 10
        // and `got` = 4, bytes 10 and 11 become `block_sizes[2]` and `[3]`.
        return got;
    }
};

// What a decoder handed over, whether it then failed or not.
struct Decoded {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
};
using Outcome = std::expected<Decoded, std::string>;

// Hands a block to the caller; a caller that runs out of memory ends the read with a sentence.
bool hand_over(const OnBlock& block, std::span<const float> stereo, std::uint32_t rate, std::string& error) {
    // Only `bad_alloc` is turned into a sentence; any other exception from the callback leaves the
    // decoder untouched.
    try {
        block(stereo, rate);
        return true;
    } catch (const std::bad_alloc&) {
        error = "the sound does not fit in memory";
        return false;
    }
}

// [section] FLAC

struct FlacState {
    // The callbacks reach the byte source, the read position and the caller's block through this
    // struct, passed to libFLAC as client data.
    Source* source = nullptr;
    std::uint64_t at = 0;
    const OnBlock* block = nullptr;
    std::vector<float> stereo;  // one frame's, grown as frames arrive
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
    // Stays 0 until a STREAMINFO arrives; `write_frame` and `flac_blocks` both take 0 to mean no
    // stream info was seen.
    unsigned channels = 0;
    unsigned bits = 0;
    bool failed = false;
    bool too_long = false;
    std::uint64_t most_frames = MOST_FRAMES;
    std::string error;
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data) {
    auto& state = *static_cast<FlacState*>(data);
    const std::size_t n = state.source->read_at(state.at, buffer, *count);
    // A failed file read aborts the decoder, so `flac_blocks` reports the system's sentence, not a
    // decoding error.
    if (!state.source->error.empty()) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    state.at += n;
    *count = n;
    // A read of 0 bytes is the only signal of the end of the stream.
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const buffer[], void* data) {
    auto& state = *static_cast<FlacState*>(data);
    const unsigned channels = frame->header.channels;
    // A frame that comes before any stream info, or that changes the channel count, is refused, so
    // the fold below always has a right channel to point at.
    if (state.channels == 0 || channels != state.channels) {
        state.failed = true;
        state.error = "a frame's channel count differs from the stream's";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A frame states its own bit depth; a stream info that claims another does not scale it.
    const unsigned bits = std::max(frame->header.bits_per_sample != 0 ? frame->header.bits_per_sample : state.bits, 1u);
    // A sample is scaled by 2^-(bits-1): at 16 bits the scale is 1/32768, so 16384 becomes 0.5.
    // The max with 1 keeps the shift from going negative.
    const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1));
    const unsigned frames = frame->header.blocksize;
    // The limit is checked before the frame is handed over, so the caller never receives more than
    // `most_frames` frames in total.
    if (state.frames + frames > state.most_frames) {
        state.failed = state.too_long = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Folded to stereo as `stereo` folds: mono doubled, channels from the third on dropped.
    const FLAC__int32* left = buffer[0];
    const FLAC__int32* right = channels == 1 ? buffer[0] : buffer[1];
    state.stereo.resize(2 * std::size_t{frames});
    for (unsigned i = 0; i < frames; ++i) {
        state.stereo[2 * i] = static_cast<float>(left[i]) * scale;
        state.stereo[2 * i + 1] = static_cast<float>(right[i]) * scale;
    }
    // `frames` grows only after a successful hand-over, so `handed` counts exactly what the caller
    // received.
    if (!hand_over(*state.block, state.stereo, state.rate, state.error)) {
        state.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    state.frames += frames;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The stream info's count of samples may be anything: nothing is sized from it.
void read_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto& state = *static_cast<FlacState*>(data);
    // Other metadata blocks are ignored.
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = metadata->data.stream_info;
    state.rate = info.sample_rate;
    state.channels = info.channels;
    state.bits = info.bits_per_sample;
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
    // Only the first damage is reported; a later error cannot replace the sentence that ended the
    // stream.
    if (state.failed) return;
    state.failed = true;
    state.error = damage(status);
}

struct DecoderFree {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// The FLAC stream's frames, each handed over as it is decoded; `handed`
// counts the frames handed over, whether the stream then fails or not.
Outcome flac_blocks(Source& source, std::uint64_t most_frames, const OnBlock& block, std::uint64_t& handed) {
    // The unique_ptr deletes the decoder on every return path.
    std::unique_ptr<FLAC__StreamDecoder, DecoderFree> decoder(FLAC__stream_decoder_new());
    if (!decoder) return std::unexpected("the FLAC decoder cannot be made");
    FlacState state;
    state.source = &source;
    state.block = &block;
    state.most_frames = most_frames;
    // The stream MD5 is not checked: damage is caught frame by frame by the CRCs.
    const auto init = FLAC__stream_decoder_init_stream(decoder.get(), read_bytes, nullptr, nullptr, nullptr, nullptr,
                                                       write_frame, read_metadata, note_error, &state);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::unexpected("the FLAC decoder cannot start");
    // Metadata is read first, so the rate and channel count are known before any frame reaches
    // `write_frame`.
    const bool metadata = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
    // A failed file read takes priority over whatever the decoder made of the shortened bytes.
    if (!source.error.empty()) return std::unexpected(source.error);
    if (!metadata || state.channels == 0) {
        if (state.failed && !state.error.empty()) return std::unexpected(state.error);
        // A decoder that is still in a state before END_OF_STREAM has not reached the end of the
        // bytes, so the stream went on without ever giving a STREAMINFO.
        if (state.channels == 0 && FLAC__stream_decoder_get_state(decoder.get()) < FLAC__STREAM_DECODER_END_OF_STREAM)
            return std::unexpected("the stream has no stream info");
        return std::unexpected("the FLAC stream cannot be read");
    }
    if (state.rate == 0) return std::unexpected("the stream says its sample rate is 0");
    // Each frame is decoded on its own; the first damaged one ends the signal.
    while (!state.failed) {
        // Checking the state before each step stops the loop at the end of the stream or after an
        // abort from a callback.
        const auto before = FLAC__stream_decoder_get_state(decoder.get());
        if (before == FLAC__STREAM_DECODER_END_OF_STREAM || before == FLAC__STREAM_DECODER_ABORTED) break;
        // A failed step that no callback explained gets a generic sentence, so `failed` never
        // comes without an `error`.
        if (!FLAC__stream_decoder_process_single(decoder.get())) {
            if (!state.failed) {
                state.failed = true;
                state.error = "the FLAC stream cannot be read";
            }
        }
    }
    // Set on every path past the metadata, including failures, so the retry logic can tell whether
    // anything was delivered.
    handed = state.frames;
    if (!source.error.empty()) return std::unexpected(source.error);
    if (state.too_long) return std::unexpected(too_long(most_frames));
    // Frames decoded before the damage are kept.
    if (state.failed && state.frames == 0) return std::unexpected(state.error);
    return Decoded{state.frames, state.rate};
}

// Some writers state a minimum block size the decoder refuses; with the maximum
// in its place such a stream decodes. `attempt(block_sizes)` decodes with the
// stated sizes (none) or the given ones; a retry is made only when the first
// attempt handed nothing over, and its failure leaves the first one's sentence.
template <typename Attempt>
auto with_block_size_retry(std::span<const std::uint8_t> head, Attempt attempt) {
    // The first attempt always uses the stream's stated block sizes.
    auto first = attempt(std::optional<std::array<std::uint8_t, 4>>{});
    if (first.outcome) return first.outcome;
    // The retry is considered only when there are at least 13 bytes and the first metadata block's
    // type, the low 7 bits of byte 4, is 0 (STREAMINFO).
    const bool stream_info_first = head.size() >= 13 && (head[4] & 0x7F) == 0;
    // A retry needs a failed first attempt, nothing handed over, and minimum and maximum block
    // sizes that differ. For bytes 8..11 = 00 10 10 00 (minimum 16, maximum 4096), the retry
    // states 10 00 10 00, so both are 4096.
    if (first.handed == 0 && stream_info_first && (head[8] != head[10] || head[9] != head[11])) {
        auto second = attempt(std::array<std::uint8_t, 4>{head[10], head[11], head[10], head[11]});
        if (second.outcome) return second.outcome;
    }
    return first.outcome;
}

// [section] WAV

struct Cursor {
    // libsndfile's virtual I/O position over `source`; the `Source` has no position of its own.
    Source* source;
    sf_count_t at = 0;
};

sf_count_t cursor_length(void* data) { return static_cast<sf_count_t>(static_cast<Cursor*>(data)->source->size); }
sf_count_t cursor_seek(sf_count_t offset, int whence, void* data) {
    auto& cursor = *static_cast<Cursor*>(data);
    const auto size = static_cast<sf_count_t>(cursor.source->size);
    // Any `whence` other than SEEK_SET or SEEK_CUR is treated as SEEK_END.
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? cursor.at + offset : size + offset;
    // Positions are clamped to 0..size. With a size of 100, SEEK_END −10 gives 90, and SEEK_CUR
    // +50 from 80 gives 100.
    cursor.at = std::clamp<sf_count_t>(to, 0, size);
    return cursor.at;
}
sf_count_t cursor_read(void* buffer, sf_count_t count, void* data) {
    auto& cursor = *static_cast<Cursor*>(data);
    if (count <= 0) return 0;
    const std::size_t n = cursor.source->read_at(static_cast<std::uint64_t>(cursor.at), static_cast<std::uint8_t*>(buffer),
                                                 static_cast<std::size_t>(count));
    cursor.at += static_cast<sf_count_t>(n);
    return static_cast<sf_count_t>(n);
}
// The file is opened only for reading, so writes report 0 bytes.
sf_count_t cursor_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t cursor_tell(void* data) { return static_cast<Cursor*>(data)->at; }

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
    // Named formats give a specific sentence, for example "µ-law WAV is not read; save it as
    // 32-bit float or 24-bit"; any other format gets the generic wording.
    const std::string what = name ? std::string(name) + " WAV" : "this WAV sample format";
    return what + " is not read; save it as 32-bit float or 24-bit";
}

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The WAV file's frames in blocks of up to 4096. The count of frames its
// header gives (bounded by the file's size) is checked before any is decoded.
Outcome wav_blocks(Source& source, std::uint64_t most_frames, const OnBlock& block) {
    // The cursor, the io table and the info must outlive `file`, since libsndfile calls back
    // through them until `sf_close`.
    Cursor cursor{&source, 0};
    SF_VIRTUAL_IO io{cursor_length, cursor_seek, cursor_read, cursor_write, cursor_tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileClose> file(sf_open_virtual(&io, SFM_READ, &info, &cursor));
    // A failed file read surfaces first; otherwise it would show up as an unreadable header.
    if (!source.error.empty()) return std::unexpected(source.error);
    // The library's own texts name its structures, not the file's fault.
    if (!file) return std::unexpected("the WAV file's header cannot be read");
    // Only WAV and WAVEX containers are accepted, even though libsndfile may recognise others
    // behind the same leading bytes.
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
    // A header that gives no count (0 or less) skips this early check; the running count in the
    // loop still applies.
    if (info.frames > 0 && static_cast<std::uint64_t>(info.frames) > most_frames)
        return std::unexpected(too_long(most_frames));
    // Normalisation makes libsndfile scale integer samples into −1..1 as floats.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto rate = static_cast<std::uint32_t>(info.samplerate);
    constexpr sf_count_t CHUNK_FRAMES = 4096;
    // One chunk holds 4096 frames of every channel: 6 channels take 24576 floats. The stereo
    // buffer holds 8192 floats whatever the channel count.
    std::vector<float> chunk(static_cast<std::size_t>(CHUNK_FRAMES) * channels);
    std::vector<float> stereo_chunk(2 * static_cast<std::size_t>(CHUNK_FRAMES));
    std::uint64_t frames = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), CHUNK_FRAMES);
        // Checked before `got`, because a failed file read can look like a normal end of data.
        if (!source.error.empty()) return std::unexpected(source.error);
        if (got <= 0) break;
        // The chunk is refused as a whole before any of it is handed over, so the total handed
        // never exceeds `most_frames`.
        if (frames + static_cast<std::uint64_t>(got) > most_frames) return std::unexpected(too_long(most_frames));
        const auto n = static_cast<std::size_t>(got);
        const std::span<const float> read(chunk.data(), n * channels);
        // Non-finite floats can come only from float files; one such sample refuses the whole
        // file, even after earlier blocks were handed over.
        if (!std::all_of(read.begin(), read.end(), [](float s) { return std::isfinite(s); }))
            return std::unexpected(NOT_FINITE);
        // Folded to stereo as `stereo` folds.
        const std::size_t right = channels == 1 ? 0 : 1;
        for (std::size_t f = 0; f < n; ++f) {
            stereo_chunk[2 * f] = read[f * channels];
            stereo_chunk[2 * f + 1] = read[f * channels + right];
        }
        std::string error;
        if (!hand_over(block, std::span<const float>(stereo_chunk.data(), 2 * n), rate, error))
            return std::unexpected(error);
        frames += n;
    }
    return Decoded{frames, rate};
}

// Blocks of FLAC or WAV, told by the first four bytes.
Outcome any_blocks(Source& source, std::uint64_t most_frames, const OnBlock& block) {
    // 13 bytes cover the magic and bytes 4 and 8..11 that the block-size retry inspects.
    std::array<std::uint8_t, 13> head_bytes{};
    const std::size_t got = source.read_at(0, head_bytes.data(), head_bytes.size());
    if (!source.error.empty()) return std::unexpected(source.error);
    const std::span<const std::uint8_t> head(head_bytes.data(), got);
    // A file shorter than 4 bytes matches neither magic and falls through to the final refusal.
    auto starts = [&](const char* magic) { return head.size() >= 4 && std::memcmp(head.data(), magic, 4) == 0; };
    if (starts("fLaC")) {
        struct Attempt {
            Outcome outcome;
            std::uint64_t handed = 0;
        };
        return with_block_size_retry(head, [&](std::optional<std::array<std::uint8_t, 4>> block_sizes) {
            // Each attempt sets the overlay before decoding, so the first attempt reads the stated
            // sizes and a retry reads the replacements.
            source.block_sizes = block_sizes;
            Attempt attempt{Decoded{}, 0};
            attempt.outcome = flac_blocks(source, most_frames, block, attempt.handed);
            return attempt;
        });
    }
    if (starts("RIFF")) return wav_blocks(source, most_frames, block);
    return std::unexpected("neither a FLAC nor a WAV file");
}

// Every block in one interleaved buffer, grown as blocks arrive.
struct Collected {
    // Frames from an attempt that failed stay here, but `result` returns only the error, so they
    // are never exposed.
    std::vector<float> samples;
    OnBlock block() {
        // The lambda captures `this`, so the `Collected` must outlive every block it receives.
        return [this](std::span<const float> stereo, std::uint32_t) { samples.insert(samples.end(), stereo.begin(), stereo.end()); };
    }
    std::expected<Interleaved, std::string> result(const Outcome& outcome) {
        if (!outcome) return std::unexpected(outcome.error());
        return Interleaved{std::move(samples), outcome->rate};
    }
};

}  // namespace

std::expected<Interleaved, std::string> flac(std::span<const std::uint8_t> bytes, std::uint64_t most_frames) {
    Source source = Source::of(bytes);
    Collected collected;
    std::uint64_t handed = 0;
    // The in-memory path never retries; `handed` is filled in and then ignored.
    return collected.result(flac_blocks(source, most_frames, collected.block(), handed));
}

std::expected<Interleaved, std::string> wav(std::span<const std::uint8_t> bytes, std::uint64_t most_frames) {
    Source source = Source::of(bytes);
    Collected collected;
    return collected.result(wav_blocks(source, most_frames, collected.block()));
}

std::expected<Interleaved, std::string> decode_bytes(std::span<const std::uint8_t> bytes, FlacDecoder flac_decoder) {
    if (!flac_decoder) {
        Source source = Source::of(bytes);
        Collected collected;
        return collected.result(any_blocks(source, MOST_FRAMES, collected.block()));
    }
    // A stand-in FLAC decoder reads whole copies.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "fLaC", 4) != 0) return decode_bytes(bytes);
    struct Attempt {
        std::expected<Interleaved, std::string> outcome;
        std::uint64_t handed = 0;
    };
    return with_block_size_retry(bytes, [&](std::optional<std::array<std::uint8_t, 4>> block_sizes) {
        if (!block_sizes) return Attempt{flac_decoder(bytes)};
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        // The replacement sizes are written over bytes 8..11 of a private copy; the caller's bytes
        // are not changed.
        std::copy(block_sizes->begin(), block_sizes->end(), copy.begin() + 8);
        return Attempt{flac_decoder(copy)};
    });
}

std::string path_text(const std::filesystem::path& path) {
    return path.empty() ? std::string("an empty path") : path.string();
}

std::expected<Streamed, std::string> read_blocks(const std::filesystem::path& path, const OnBlock& block,
                                                 std::uint64_t most_frames) {
    auto with_path = [&](const std::string& why) { return std::unexpected(path_text(path) + ": " + why); };
    // Unlike `read_whole`, this open never adds O_NOFOLLOW, so a link at the end of the path is
    // followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return with_path(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return with_path(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return with_path("not a regular file");
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    // The size is read once, here; `Source` reads nothing past it, even if the file later grows.
    if (size > MOST_AUDIO_BYTES) return with_path("the file is larger than " + limit_text(MOST_AUDIO_BYTES));
    // A fd-backed source; `any_blocks` reads it with `pread` at explicit offsets, so the
    // descriptor's own position is never used.
    Source source{{}, fd, size, {}, {}};
    const Outcome outcome = any_blocks(source, most_frames, block);
    if (!outcome) return with_path(outcome.error());
    return Streamed{outcome->frames, outcome->rate};
}

std::expected<Interleaved, std::string> decode(const std::filesystem::path& path) {
    Collected collected;
    // Blocks are gathered at the default MOST_FRAMES limit; the rate comes from the stream result,
    // not from the blocks.
    const auto streamed = read_blocks(path, collected.block());
    if (!streamed) return std::unexpected(streamed.error());
    return Interleaved{std::move(collected.samples), streamed->rate};
}

// [section] folding and resampling

std::vector<float> stereo(std::vector<float> samples, std::uint16_t channels) {
    // Already stereo: an odd trailing sample is dropped, so 7 samples become 6.
    if (channels == 2) {
        samples.resize(samples.size() & ~std::size_t{1});
        return samples;
    }
    std::vector<float> out;
    if (channels == 0) return out;
    // Mono: each sample becomes a left/right pair, so 3 samples become 6.
    if (channels == 1) {
        out.reserve(samples.size() * 2);
        for (float s : samples) {
            out.push_back(s);
            out.push_back(s);
        }
        return out;
    }
    // More than two channels: the first two of each frame are kept. With 3 channels and 8 samples
    // there are 2 full frames, and 2 samples are left over, so the last pair is kept too and the
    // output has 6 samples.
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
    // An odd trailing sample is ignored.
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
    // Equal rates skip interpolation and only de-interleave.
    if (sound.rate == rate) return split(sound);
    Split out;
    out.rate = rate;
    const std::size_t n = sound.samples.size() / 2;
    // A zero rate on either side, or an empty sound, gives empty channels; `out.rate` still holds
    // the requested `rate`.
    if (rate == 0 || sound.rate == 0 || n == 0) return out;
    // `step` is the number of source frames per output frame: from 48000 to 24000 it is 2.0.
    const double step = static_cast<double>(sound.rate) / rate;
    // The count is the smaller of two bounds: one keeps the last sample position at or below n −
    // 2, the other is the exact rate ratio. With n = 1000 and a step of 2, these are 499 and 500,
    // so 499 frames are made. A sound of 1 frame gives 0.
    const double by_step = std::max(0.0, (static_cast<double>(n) - 2.0) / step);
    const double by_rate = std::floor(static_cast<double>(rate) * static_cast<double>(n) / sound.rate);
    const auto count = std::min(numbers::saturate<std::uint64_t>(std::floor(by_step)),
                                numbers::saturate<std::uint64_t>(by_rate));
    std::vector<std::array<double, 2>> pairs(static_cast<std::size_t>(count));
    const auto last = static_cast<std::int64_t>(n) - 1;
    // Neighbours outside 0..n−1 repeat the edge sample, so the first output frame takes y0 from
    // frame 0.
    auto at = [&](std::int64_t i, int channel) {
        return static_cast<double>(sound.samples[2 * static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last)) + channel]);
    };
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const double p = static_cast<double>(j) * step;
        // `whole` is the source frame at or before position p, and `t` in [0, 1) is the fraction
        // towards the next. With a step of 0.5, j = 3 gives whole = 1 and t = 0.5.
        const auto whole = numbers::saturate<std::int64_t>(std::floor(p));
        const double t = p - static_cast<double>(whole);
        for (int c = 0; c < 2; ++c) {
            const double y0 = at(whole - 1, c), y1 = at(whole, c), y2 = at(whole + 1, c), y3 = at(whole + 2, c);
            // Catmull-Rom cubic through y0..y3: at t = 0 it gives y1 and at t = 1 it gives y2, so
            // the curve passes through the source samples.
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
    // The right channel is copied out first, because the next loop overwrites the odd slots that
    // hold it.
    for (std::size_t f = 0; f < frames; ++f) out.right[f] = samples[2 * f + 1];
    // Slot f is written from slot 2f, which is at or after f, so each left sample is read before
    // anything overwrites it.
    for (std::size_t f = 0; f < frames; ++f) samples[f] = samples[2 * f];
    samples.resize(frames);
    out.left = std::move(samples);
    out.rate = sound->rate;
    return out;
}

// The whole interleaved sound is decoded before resampling, so both the decoded buffer and the
// resampled channels are held together.
std::expected<Split, std::string> load_audio(const std::filesystem::path& path, std::uint32_t rate) {
    auto sound = decode(path);
    if (!sound) return std::unexpected(sound.error());
    return resample(*sound, rate);
}

}  // namespace tarnvik_core::audio

// The decoders of background pictures: our own bounded header readers, then
// libjpeg-turbo, libpng's simplified reader and libexif.
//
// Sections: [section] headers · [section] EXIF · [section] JPEG · [section] PNG
// · [section] the decoders
//
// libjpeg reports a failure by calling a function that must not return: ours
// jumps (longjmp) back to `jpeg_guarded`, whose frame and the frames between
// hold only trivially destructible objects, so no destructor is skipped.
// libpng's simplified reader keeps its own jumps inside the library.
#include "tarnvik/video/picture_decode.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <string_view>

#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

namespace tarnvik::video::backdrop {
namespace {

// [section] headers

std::uint32_t picture_be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t picture_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::string_view EXIF_PREFIX{"Exif\0\0", 6};
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A JPEG's stored size from its first frame header (SOFn), and its first
// APP1 block that starts "Exif\0\0", walking the marker segments from the
// start of the file up to that frame header.
std::optional<Header> jpeg_header_of(std::span<const std::uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::span<const std::uint8_t> exif;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // a fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the image's end or data
        const std::size_t length = picture_be16(&b[i + 2]);
        if (length < 2 || length > b.size() - i - 2) return std::nullopt;
        const std::span<const std::uint8_t> segment = b.subspan(i + 4, length - 2);
        if (marker == 0xE1 && exif.empty() && segment.size() >= EXIF_PREFIX.size() &&
            std::memcmp(segment.data(), EXIF_PREFIX.data(), EXIF_PREFIX.size()) == 0)
            exif = segment;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (segment.size() < 5) return std::nullopt;
            Header h;
            h.height = picture_be16(&segment[1]);
            h.width = picture_be16(&segment[3]);
            if (h.width == 0 || h.height == 0) return std::nullopt;
            h.orientation = exif.empty() ? 1 : exif_orientation(exif);
            return h;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

// A PNG's stored size from its IHDR chunk, which must come first, and the
// eXIf chunk before its image data.
std::optional<Header> png_header_of(std::span<const std::uint8_t> b) {
    if (b.size() < 33 || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), b.begin())) return std::nullopt;
    if (picture_be32(&b[8]) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0) return std::nullopt;
    Header h;
    h.width = picture_be32(&b[16]);
    h.height = picture_be32(&b[20]);
    if (h.width == 0 || h.height == 0) return std::nullopt;
    for (std::size_t i = 8; i + 12 <= b.size();) {
        const std::size_t length = picture_be32(&b[i]);
        if (length > b.size() - i - 12) break;
        const std::uint8_t* type = &b[i + 4];
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "eXIf", 4) == 0) {
            // The chunk holds the TIFF block alone: the prefix that APP1
            // carries goes in front, as the EXIF reader expects.
            std::vector<std::uint8_t> block(EXIF_PREFIX.begin(), EXIF_PREFIX.end());
            block.insert(block.end(), type + 4, type + 4 + length);
            h.orientation = exif_orientation(block);
            break;
        }
        i += 12 + length;
    }
    return h;
}

// [section] EXIF

// The orientation as the first IFD of a TIFF block states it, read by hand
// within the block's bounds: 1 for anything odd. Only that IFD is looked at;
// the pointers out of it (the next IFD, the EXIF, GPS and interoperability
// IFDs) must stay inside the block and not point back at it.
std::uint8_t exif_first_ifd_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t{tiff[at]} | std::uint32_t{tiff[at + 1]} << 8 : picture_be16(&tiff[at]);
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : picture_be32(&tiff[at]);
    };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    if (ifd < 8 || ifd > tiff.size() - 2) return 1;
    const std::size_t entries = u16(ifd);
    const std::size_t end = ifd + 2 + 12 * entries;  // the next IFD's offset stands here
    if (end > tiff.size() - 4) return 1;
    const auto points_well = [&](std::size_t to) { return to == 0 || (to >= 8 && to < tiff.size() && (to < ifd || to >= end + 4)); };
    if (!points_well(u32(end))) return 1;
    std::uint8_t orientation = 1;
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t at = ifd + 2 + 12 * k;
        const std::uint32_t tag = u16(at), type = u16(at + 2), count = u32(at + 4);
        if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) {  // the EXIF, GPS and interoperability IFDs
            if (type != 4 || count != 1 || !points_well(u32(at + 8))) return 1;
        } else if (tag == 274) {
            const std::uint32_t value = u16(at + 8);
            if (type != 3 || count != 1 || value < 1 || value > 8) return 1;
            orientation = static_cast<std::uint8_t>(value);
        }
    }
    return orientation;
}

// The orientation that libexif reads from the block: tag 274 of the first
// IFD, an unsigned short; 0 when it gives none.
std::uint8_t exif_library_orientation(std::span<const std::uint8_t> block) {
    ExifData* data = exif_data_new();
    if (data == nullptr) return 0;
    // Read the entries as they are: following the standard would rewrite an
    // entry of the wrong type into the right one.
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data, block.data(), static_cast<unsigned>(block.size()));
    std::uint8_t orientation = 0;
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components == 1 && entry->size >= 2) {
        const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8) orientation = static_cast<std::uint8_t>(value);
    }
    exif_data_unref(data);
    return orientation;
}

// [section] JPEG

// One run of libjpeg over a file in memory: the header alone, or the pixels
// too. Plain data only, so that a jump out of the library skips nothing.
struct JpegRun {
    const std::uint8_t* data = nullptr;
    unsigned long size = 0;
    bool pixels_too = false;
    std::uint64_t want_width = 0, want_height = 0;  // in: the least size the DCT scaling may give
    unsigned scale = 8;                             // out, then in: the scale chosen, in eighths
    unsigned width = 0, height = 0;                 // out: the size decoded at that scale
    bool cmyk = false, adobe = false;               // out: four inks, and whether they are stored inverted
    std::uint8_t* out = nullptr;                    // in: width × height × 4 bytes for the pixels
    std::uint64_t most_scan_blocks = MOST_JPEG_SCAN_BLOCKS;  // in: the scans' budget
};

struct JpegFailure {
    jpeg_error_mgr manager;  // first: libjpeg sees only this
    std::jmp_buf jump;
};

// libjpeg's progress monitor and the budget it keeps: `manager` first, as
// libjpeg sees only that.
struct JpegProgress {
    jpeg_progress_mgr manager;
    std::uint64_t most_scan_blocks;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Called as libjpeg takes in each part of a scan, the first time with a new
// scan's number before any of its data: a scan past the budget ends the run
// as a failure before it costs anything.
void jpeg_watch_scans(j_common_ptr info) {
    if (!info->is_decompressor) return;
    const auto* d = reinterpret_cast<j_decompress_ptr>(info);
    const auto* progress = reinterpret_cast<const JpegProgress*>(info->progress);
    const auto scans = static_cast<std::uint64_t>(std::max(d->input_scan_number, 0));
    if (!jpeg_scans_allowed(scans, d->image_width, d->image_height, progress->most_scan_blocks)) jpeg_fail(info);
}

// A warning is a failure too (a truncated file is a warning to libjpeg, which
// would fill the rest grey), but for stray bytes between segments, which
// cameras write and which cost nothing.
void jpeg_warn(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) jpeg_fail(info);
}

bool jpeg_steps(JpegRun* run, jpeg_decompress_struct* info) {
    jpeg_mem_src(info, run->data, run->size);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    switch (info->jpeg_color_space) {
        case JCS_GRAYSCALE: case JCS_RGB: case JCS_YCbCr: info->out_color_space = JCS_EXT_RGBA; break;
        case JCS_CMYK: case JCS_YCCK: info->out_color_space = JCS_CMYK; break;
        default: return false;
    }
    run->cmyk = info->out_color_space == JCS_CMYK;
    run->adobe = info->saw_Adobe_marker != 0;
    info->scale_denom = 8;
    if (!run->pixels_too) {
        // The least scale in eighths that is still not under the size asked for.
        for (run->scale = 1; run->scale < 8; ++run->scale) {
            info->scale_num = run->scale;
            jpeg_calc_output_dimensions(info);
            if (info->output_width >= run->want_width && info->output_height >= run->want_height) break;
        }
    }
    info->scale_num = run->scale;
    jpeg_calc_output_dimensions(info);
    if (!run->pixels_too) {
        run->width = info->output_width;
        run->height = info->output_height;
        return true;
    }
    if (info->output_width != run->width || info->output_height != run->height) return false;
    jpeg_start_decompress(info);
    if (info->output_components != 4) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = run->out + std::size_t{info->output_scanline} * run->width * 4;
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(info);
    return true;
}

// Runs libjpeg; false when it fails. The jump lands here.
bool jpeg_guarded(JpegRun* run) {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    JpegProgress progress{{}, run->most_scan_blocks};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_warn;
    progress.manager.progress_monitor = jpeg_watch_scans;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress.manager;
    const bool done = jpeg_steps(run, &info);
    jpeg_destroy_decompress(&info);
    return done;
}

std::optional<Rgba> jpeg_pixels(std::span<const std::uint8_t> bytes, std::uint64_t want_width,
                                std::uint64_t want_height, std::uint64_t most_scan_blocks) {
    JpegRun run;
    run.data = bytes.data();
    run.size = bytes.size();
    run.most_scan_blocks = most_scan_blocks;
    run.want_width = want_width;
    run.want_height = want_height;
    if (!jpeg_guarded(&run)) return std::nullopt;
    Rgba picture;
    picture.width = run.width;
    picture.height = run.height;
    picture.pixels.resize(std::size_t{run.width} * run.height * 4);
    run.pixels_too = true;
    run.out = picture.pixels.data();
    if (!jpeg_guarded(&run)) return std::nullopt;
    if (run.cmyk) {
        // Four inks to light. Files with an Adobe segment store the inks
        // inverted (255 is no ink), as nearly every CMYK JPEG does.
        for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
            std::uint8_t* p = &picture.pixels[i];
            const unsigned k = run.adobe ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned light = run.adobe ? p[c] : 255u - p[c];
                p[c] = static_cast<std::uint8_t>((light * k + 127) / 255);
            }
            p[3] = 255;
        }
    }
    return picture;
}

// [section] PNG

std::optional<Rgba> png_pixels(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (image.width > MOST_PICTURE_SIDE || image.height > MOST_PICTURE_SIDE ||
        std::uint64_t{image.width} * image.height > MOST_PICTURE_PIXELS) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    // A 16-bit file without gamma is sRGB as an 8-bit one is, not linear.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    Rgba picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(std::size_t{image.width} * image.height * 4);
    if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        std::uint8_t* p = &picture.pixels[i];
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
    return picture;
}

bool png_reads_header(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const bool read = png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
    png_image_free(&image);
    return read;
}

bool picture_within_limits(const Header& h) {
    return h.width <= MOST_PICTURE_SIDE && h.height <= MOST_PICTURE_SIDE &&
           std::uint64_t{h.width} * h.height <= MOST_PICTURE_PIXELS;
}

}  // namespace

// [section] the decoders

std::uint8_t exif_orientation(std::span<const std::uint8_t> block) {
    if (block.size() < EXIF_PREFIX.size() || std::memcmp(block.data(), EXIF_PREFIX.data(), EXIF_PREFIX.size()) != 0)
        return 1;
    // libexif reads the tag; our own reading of the first IFD first makes sure
    // that the block is sound enough for its answer to be taken.
    const std::uint8_t ours = exif_first_ifd_orientation(block.subspan(EXIF_PREFIX.size()));
    if (ours == 1) return 1;
    return exif_library_orientation(block) == ours ? ours : 1;
}

bool jpeg_scans_allowed(std::uint64_t scans, std::uint64_t width, std::uint64_t height, std::uint64_t most_blocks) {
    if (scans > MOST_JPEG_SCANS) return false;
    if (scans == 0) return true;
    // scans × across × down ≤ most_blocks, without overflow.
    const std::uint64_t across = width / 8 + (width % 8 != 0), down = height / 8 + (height % 8 != 0);
    return across == 0 || down <= most_blocks / scans / across;
}

std::optional<Header> read_header(std::span<const std::uint8_t> bytes, Kind kind) {
    return kind == Kind::Png ? png_header_of(bytes) : jpeg_header_of(bytes);
}

bool library_reads_header(std::span<const std::uint8_t> bytes, Kind kind) {
    if (kind == Kind::Png) return png_reads_header(bytes);
    JpegRun run;
    run.data = bytes.data();
    run.size = bytes.size();
    return jpeg_guarded(&run);
}

std::optional<Rgba> decode_pixels(std::span<const std::uint8_t> bytes, Kind kind, std::uint64_t want_width,
                                  std::uint64_t want_height, std::uint64_t most_scan_blocks) {
    const std::optional<Header> header = read_header(bytes, kind);
    if (!header || !picture_within_limits(*header)) return std::nullopt;
    return kind == Kind::Png ? png_pixels(bytes) : jpeg_pixels(bytes, want_width, want_height, most_scan_blocks);
}

}  // namespace tarnvik::video::backdrop

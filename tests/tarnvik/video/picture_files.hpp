#pragma once
// Pictures written by the tests: PNGs through libpng (every colour type, 8 or
// 16 bits, interlaced or not, an eXIf chunk), JPEGs through libjpeg (grey,
// RGB or CMYK, baseline or progressive, an APP1 EXIF block), EXIF blocks built
// by hand, and header-only files that claim any size.
#include "tarnvik/video/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <algorithm>
#include <png.h>
#include <zlib.h>

// The libraries' headers define common words as macros; unity batches put
// other tests' files after this one, whose words they would rewrite.
#undef FAR
#undef LOCAL
#undef GLOBAL
#undef EXTERN
#undef METHODDEF
#undef TRUE
#undef FALSE

namespace tarnvik::video::picture_files {

// Straight (not premultiplied) RGBA, rows top first.
struct Rgba8 {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    static Rgba8 drawn(std::uint32_t width, std::uint32_t height,
                       const std::function<void(std::uint32_t, std::uint32_t, std::uint8_t*)>& at) {
        Rgba8 p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) at(x, y, &p.pixels[(std::size_t(y) * width + x) * 4]);
        return p;
    }
    static Rgba8 flat(std::uint32_t width, std::uint32_t height, text::Rgb c, std::uint8_t alpha = 255) {
        return drawn(width, height, [&](std::uint32_t, std::uint32_t, std::uint8_t* p) {
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = alpha;
        });
    }
};

// Four quadrants: `tl`, `tr`, `bl`, `br`.
inline Rgba8 quadrants(std::uint32_t width, std::uint32_t height, text::Rgb tl, text::Rgb tr, text::Rgb bl,
                       text::Rgb br) {
    return Rgba8::drawn(width, height, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const text::Rgb c = y < height / 2 ? (x < width / 2 ? tl : tr) : (x < width / 2 ? bl : br);
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    });
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

enum class PngForm { Rgba8, Rgb8, Rgb16, Grey8, GreyAlpha16, Palette };

struct PngOptions {
    PngForm form = PngForm::Rgba8;
    bool interlaced = false;
    std::vector<std::uint8_t> exif{};  // the eXIf chunk's bytes (a TIFF block, no "Exif\0\0"); none when empty
};

inline void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
inline void png_nothing(png_structp) {}

inline std::vector<std::uint8_t> png_bytes(const Rgba8& p, const PngOptions& o = {}) {
    // The rows in the chosen form, made before libpng is called.
    const int channels[] = {4, 3, 3, 1, 2, 1};
    const int depths[] = {8, 8, 16, 8, 16, 8};
    const int types[] = {PNG_COLOR_TYPE_RGBA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY,
                         PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_PALETTE};
    const int f = static_cast<int>(o.form);
    const std::size_t row_bytes = std::size_t(p.width) * channels[f] * depths[f] / 8;
    std::vector<std::uint8_t> raw(row_bytes * p.height);
    std::vector<png_color> palette;
    std::vector<png_byte> trans;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const std::uint8_t* s = &p.pixels[(std::size_t(y) * p.width + x) * 4];
            std::uint8_t* d = &raw[y * row_bytes + std::size_t(x) * channels[f] * depths[f] / 8];
            switch (o.form) {
                case PngForm::Rgba8: std::memcpy(d, s, 4); break;
                case PngForm::Rgb8: std::memcpy(d, s, 3); break;
                case PngForm::Rgb16:
                    for (int c = 0; c < 3; ++c) d[2 * c] = d[2 * c + 1] = s[c];  // v × 257
                    break;
                case PngForm::Grey8: d[0] = s[0]; break;
                case PngForm::GreyAlpha16: d[0] = d[1] = s[0], d[2] = d[3] = s[3]; break;
                case PngForm::Palette: {
                    std::size_t i = 0;
                    while (i < palette.size() && !(palette[i].red == s[0] && palette[i].green == s[1] &&
                                                   palette[i].blue == s[2] && trans[i] == s[3]))
                        ++i;
                    if (i == palette.size()) palette.push_back({s[0], s[1], s[2]}), trans.push_back(s[3]);
                    d[0] = static_cast<std::uint8_t>(i);
                    break;
                }
            }
        }
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_nothing);
    png_set_IHDR(png, info, p.width, p.height, depths[f], types[f],
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (o.form == PngForm::Palette) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    }
    if (!o.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(o.exif.size()), const_cast<png_bytep>(o.exif.data()));
    png_write_info(png, info);
    std::vector<png_bytep> rows(p.height);
    for (std::uint32_t y = 0; y < p.height; ++y) rows[y] = raw.data() + y * row_bytes;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

enum class JpegForm { Rgb, Grey, Cmyk };

struct JpegOptions {
    JpegForm form = JpegForm::Rgb;
    bool progressive = false;
    // A grey picture's progressive scans, 64 to 694 (0: none given): the DC
    // scan, then each of the 63 AC coefficients in a scan of its own, refined
    // bit by bit (up to 10 times each) until `scans` are written.
    int scans = 0;
    std::vector<std::uint8_t> app1{};  // a whole APP1 block ("Exif\0\0" …); none when empty
};

inline std::vector<std::uint8_t> jpeg_bytes(const Rgba8& p, const JpegOptions& o = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    const int channels = o.form == JpegForm::Grey ? 1 : o.form == JpegForm::Cmyk ? 4 : 3;
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = channels;
    info.in_color_space = o.form == JpegForm::Grey ? JCS_GRAYSCALE : o.form == JpegForm::Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, 1);
    if (o.progressive) jpeg_simple_progression(&info);
    std::vector<jpeg_scan_info> script;
    if (o.scans > 0) {
        script.push_back(jpeg_scan_info{1, {0}, 0, 0, 0, 0});
        int extra = o.scans - 64;  // refinements beyond one scan a coefficient
        for (int k = 1; k <= 63; ++k) {
            const int bits = std::min(extra, 10);
            extra -= bits;
            script.push_back(jpeg_scan_info{1, {0}, k, k, 0, bits});
            for (int a = bits; a >= 1; --a) script.push_back(jpeg_scan_info{1, {0}, k, k, a, a - 1});
        }
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, 1);
    if (!o.app1.empty()) jpeg_write_marker(&info, JPEG_APP0 + 1, o.app1.data(), static_cast<unsigned>(o.app1.size()));
    std::vector<std::uint8_t> row(std::size_t(p.width) * channels);
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* s = &p.pixels[std::size_t(info.next_scanline) * p.width * 4];
        for (std::uint32_t x = 0; x < p.width; ++x, s += 4) {
            std::uint8_t* d = &row[std::size_t(x) * channels];
            if (o.form == JpegForm::Grey) d[0] = s[0];
            else if (o.form == JpegForm::Rgb) std::memcpy(d, s, 3);
            else  // inverted inks, as files with an Adobe segment hold them: no black ink, C = 255 − R
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// An EXIF block by hand: "Exif\0\0", a TIFF header (little or big endian)
// whose first IFD stands at `ifd` and holds `entries`, then `next`.
struct ExifEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // a short value sits in the first two bytes
};

inline std::vector<std::uint8_t> exif_block(const std::vector<ExifEntry>& entries, bool little = true,
                                            std::uint32_t ifd = 8, std::uint32_t next = 0) {
    std::vector<std::uint8_t> tiff(std::max<std::size_t>(ifd + 2 + 12 * entries.size() + 4, 8));
    const auto put16 = [&](std::size_t at, std::uint32_t v) {
        if (at + 2 > tiff.size()) return;
        tiff[at] = std::uint8_t(little ? v : v >> 8), tiff[at + 1] = std::uint8_t(little ? v >> 8 : v);
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at + (little ? 0 : 2), v & 0xFFFF);
        put16(at + (little ? 2 : 0), v >> 16);
    };
    tiff[0] = tiff[1] = little ? 'I' : 'M';
    put16(2, 42);
    put32(4, ifd);
    put16(ifd, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::size_t at = ifd + 2 + 12 * k;
        put16(at, entries[k].tag);
        put16(at + 2, entries[k].type);
        put32(at + 4, entries[k].count);
        if (entries[k].type == 3) put16(at + 8, entries[k].value);
        else put32(at + 8, entries[k].value);
    }
    put32(ifd + 2 + 12 * entries.size(), next);
    std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff.begin(), tiff.end());
    return block;
}

inline std::vector<std::uint8_t> orientation_block(std::uint16_t orientation, bool little = true) {
    return exif_block({{274, 3, 1, orientation}}, little);
}

// A PNG of a signature and an IHDR that claims `width` × `height`, then IEND: no image data.
inline std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(n >> s));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        b.insert(b.end(), body.begin(), body.end());
        const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(crc >> s));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IEND", {});
    return b;
}

// A JPEG of its start and a baseline frame header claiming `width` × `height`: no image data.
inline std::vector<std::uint8_t> jpeg_header_only(std::uint16_t width, std::uint16_t height) {
    return {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, std::uint8_t(height >> 8), std::uint8_t(height),
            std::uint8_t(width >> 8), std::uint8_t(width), 1, 1, 0x11, 0, 0xFF, 0xD9};
}

}  // namespace tarnvik::video::picture_files

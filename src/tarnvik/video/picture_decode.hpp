#pragma once
// The decoders of background pictures, from bytes in memory: JPEG through
// libjpeg-turbo (grey, RGB and CMYK, baseline and progressive), PNG through
// libpng (every colour type, bit depth and interlacing), and the EXIF
// orientation of either through libexif. The libraries' headers stay in the
// .cpp file.
//
//   bytes ─► header: the stored size from the file's own header, read by a
//            small bounded parser, so that no library takes pixel memory
//            before the size is known to be allowed; and the EXIF block
//            (a JPEG's APP1 "Exif\0\0" block, a PNG's eXIf chunk)
//         ─► pixels: premultiplied RGBA, a JPEG already shrunk by its DCT
//            scaling (1/8 … 8/8) to the least size not under the one asked for
//
// Any failure of a library (a truncated file, a bad checksum, a colour space
// other than these) is a plain "no", and so is a progressive JPEG whose scans
// cost more than `jpeg_scans_allowed` lets them (decided as libjpeg reaches
// each scan, before its cost is spent): the libraries' error jumps end inside
// functions that hold nothing with a destructor.
#include "tarnvik/video/backdrop.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnvik::video::backdrop {

// What a picture's header says.
struct Header {
    std::uint32_t width = 0, height = 0;  // as stored
    std::uint8_t orientation = 1;         // EXIF orientation 1 … 8; 1 when none or odd
};

// The header of a picture of `kind`, or none when it does not read as one
// (not that kind, no size, a size of 0). The size is not checked against the
// limits here; the library is not asked.
std::optional<Header> read_header(std::span<const std::uint8_t> bytes, Kind kind);

// Whether the library reads the header as well (a fuller check than
// `read_header`'s, still without pixel memory).
bool library_reads_header(std::span<const std::uint8_t> bytes, Kind kind);

// Whether libjpeg may take in scan number `scans` (from 1) of a JPEG stored at
// `width` × `height`: at most MOST_JPEG_SCANS scans, and `scans` × the
// picture's 8×8 blocks at most `most_blocks` (MOST_JPEG_SCAN_BLOCKS, lower in
// tests).
bool jpeg_scans_allowed(std::uint64_t scans, std::uint64_t width, std::uint64_t height,
                        std::uint64_t most_blocks = MOST_JPEG_SCAN_BLOCKS);

// Premultiplied RGBA pixels, rows top to bottom, 4 bytes a pixel.
struct Rgba {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
};

// The picture's stored pixels (not turned), or none when the library fails
// or the header claims more than the limits allow. A JPEG is decoded at the
// least DCT scale at which it is still at least `want_width` × `want_height`
// (its full size when that is larger than the picture), its scans within
// `jpeg_scans_allowed(…, most_scan_blocks)`.
std::optional<Rgba> decode_pixels(std::span<const std::uint8_t> bytes, Kind kind, std::uint64_t want_width,
                                  std::uint64_t want_height, std::uint64_t most_scan_blocks = MOST_JPEG_SCAN_BLOCKS);

// The orientation (tag 274 of the first IFD) in an EXIF block as a JPEG's
// APP1 carries it: "Exif\0\0", then a TIFF header and its IFDs. Only that
// first IFD is read; an offset outside the block, an IFD pointing back at
// itself, a tag of the wrong type or count, or a value outside 1 … 8 gives 1.
std::uint8_t exif_orientation(std::span<const std::uint8_t> block);

}  // namespace tarnvik::video::backdrop

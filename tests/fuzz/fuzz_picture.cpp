// Feeds any bytes to the background pictures' reader, as a JPEG and as a PNG:
// the bounded header reader, the library's header check and the decode (at a
// small wanted size), and to the EXIF orientation reader as an APP1 block.
// A header that reads has a size of at least 1 × 1 and an orientation of 1 to
// 8; decoded pixels are four bytes for each of at least one pixel; the
// orientation of any block is 1 to 8.
#include "require.hpp"
#include "tarnvik/video/picture_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using fuzz::require;
using tarnvik::video::backdrop::Kind;

void read_as(std::span<const std::uint8_t> bytes, Kind kind) {
    const auto header = tarnvik::video::backdrop::read_header(bytes, kind);
    if (header) {
        require(header->width >= 1 && header->height >= 1, "a header that reads has a size");
        require(header->orientation >= 1 && header->orientation <= 8, "a header's orientation is 1 to 8");
    }
    (void)tarnvik::video::backdrop::library_reads_header(bytes, kind);
    const auto pixels = tarnvik::video::backdrop::decode_pixels(bytes, kind, 64, 64);
    if (pixels) {
        require(pixels->width >= 1 && pixels->height >= 1, "decoded pixels have a size");
        require(pixels->pixels.size() == std::size_t{4} * pixels->width * pixels->height,
                "decoded pixels are four bytes each");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    read_as(bytes, Kind::Jpeg);
    read_as(bytes, Kind::Png);
    const std::uint8_t orientation = tarnvik::video::backdrop::exif_orientation(bytes);
    require(orientation >= 1 && orientation <= 8, "an orientation is 1 to 8");
    return 0;
}

// Background pictures: the checks, the reading of JPEG and PNG with their
// EXIF orientation, the upright copies and the picture in the painter's base
// frame. Every picture is written here.
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/hand_picture.hpp"
#include "tarnvik/video/picture_decode.hpp"

#include "frame_check.hpp"
#include "support/scratch_folder.hpp"
#include "picture_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnvik::video {
namespace picture_test {

namespace fs = std::filesystem;
using namespace picture_files;
using text::Rgb;

// The upright quadrant colours by which the orientation checks tell which way a picture came out.
constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0};

// A scratch folder of the test's own, removed at its end.
class PictureFolder : public ::testing::Test {
protected:
    // Writes the bytes under the scratch folder and returns the full path, so each test builds its
    // pictures in memory first.
    fs::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir / name;
        write_bytes(p, bytes);
        return p;
    }
    // The scratch folder must be declared before dir: members are made in declaration order, and
    // dir is read from it.
    tarnvik::testing::ScratchFolder scratch{"pictures"};
    fs::path dir = scratch.path();
};

// Refusals are compared as whole sentences, and they name only the file's last component:
// "pics/a.jpg" is reported as "a.jpg".
std::string named(const std::string& sentence_start, const std::string& name, const std::string& end) {
    return sentence_start + name + end;
}
std::string unreadable_of(const std::string& name) {
    return named("The background picture ", name, " couldn't be read. Choose a JPEG or PNG photo.");
}
std::string gone_of(const std::string& name) { return named("The background picture ", name, " isn't there any more."); }
std::string too_large_of(const std::string& name) {
    return named("The background picture ", name, " is too large. Choose one under 100 megapixels and 50 MB.");
}

// A per-channel tolerance, so that JPEG's lossy colours can be compared with the colours that were
// drawn.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels are packed three bytes each with rows width × 3 bytes long, so x and y must lie inside
// the picture.
Rgb rgb_at(const hand::RgbPicture& p, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* at = p.pixels.data() + (y * p.width + x) * 3;
    return {at[0], at[1], at[2]};
}

// [section] allowed

TEST_F(PictureFolder, AllowedTakesPicturesByTheirNamesAndRefusesTheRest) {
    // Every file holds the same valid PNG, so each refusal below comes from the name, the kind of
    // file or its size, never from its content; even sunset.JPG is a PNG inside and is allowed.
    const auto photo = png_bytes(Rgba8::flat(4, 4, RED));
    file("sunset.JPG", photo), file("sunset.jpeg", photo), file("b.Png", photo), file("sunset.jpg.txt", photo);
    file(".jpg", photo), file("sunset.", photo);
    // A directory with a picture's name is reported as not there, like a missing file.
    fs::create_directory(dir / "holiday.jpg");
    // ASSERT, since the FIFO case below needs the pipe to exist; allowed must refuse it without
    // opening it.
    ASSERT_EQ(::mkfifo((dir / "a.jpg").c_str(), 0600), 0);
    // A link to an allowed picture is allowed under its own name.
    fs::create_symlink(dir / "b.Png", dir / "link.png");
    ::truncate(file("big.jpg", {}).c_str(), 50'000'000);
    ::truncate(file("bigger.jpg", {}).c_str(), 50'000'001);
    struct Case {
        std::string path;
        std::string refusal;  // empty: allowed
    };
    // Extensions match regardless of case; a name that only ends in a dot or is only an extension
    // is unreadable. big.jpg at exactly 50,000,000 bytes is allowed, while bigger.jpg one byte
    // over is too large. A network path gets its own refusal.
    const std::vector<Case> cases = {
        {(dir / "sunset.JPG").string(), ""},
        {(dir / "sunset.jpeg").string(), ""},
        {(dir / "b.Png").string(), ""},
        {(dir / "link.png").string(), ""},
        {(dir / "big.jpg").string(), ""},
        {(dir / "sunset.jpg.txt").string(), unreadable_of("sunset.jpg.txt")},
        {(dir / ".jpg").string(), unreadable_of(".jpg")},
        {(dir / "sunset.").string(), unreadable_of("sunset.")},
        {"pics/a.jpg", unreadable_of("a.jpg")},
        {"/", unreadable_of("/")},
        {"smb://nas/a.jpg", "The background picture a.jpg is on the network. Copy it to this PC first."},
        {(dir / "holiday.jpg").string(), gone_of("holiday.jpg")},
        {(dir / "a.jpg").string(), gone_of("a.jpg")},  // a FIFO: never opened, so never waited on
        {(dir / "missing.png").string(), gone_of("missing.png")},
        {(dir / "bigger.jpg").string(), too_large_of("bigger.jpg")},
    };
    for (const Case& c : cases) {
        // allowed returns the picture's kind or the refusal text; the refusal is printed when an
        // allowed case fails.
        const auto got = backdrop::allowed(c.path);
        if (c.refusal.empty())
            EXPECT_TRUE(got.has_value()) << c.path << ": " << got.error();
        else
            EXPECT_EQ(got.has_value() ? std::string("allowed") : got.error(), c.refusal) << c.path;
    }
    // The kind follows the extension, not the content: both files hold PNG bytes, yet sunset.jpeg
    // is Jpeg.
    EXPECT_EQ(backdrop::allowed(dir / "b.Png"), backdrop::Kind::Png);
    EXPECT_EQ(backdrop::allowed(dir / "sunset.jpeg"), backdrop::Kind::Jpeg);
    // The FIFO is refused by open too, without blocking on it.
    EXPECT_EQ(backdrop::open(dir / "a.jpg").error(), gone_of("a.jpg"));
    // open makes the same size check as allowed before reading anything.
    EXPECT_EQ(backdrop::open(dir / "bigger.jpg").error(), too_large_of("bigger.jpg"));
}

// [section] open

TEST_F(PictureFolder, OpenRefusesHugeHeadersBeforeAnyPixelAndUnreadableFiles) {
    // Noise, so that most of the file is image data and the cut falls in it.
    auto truncated = jpeg_bytes(Rgba8::drawn(64, 64, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        // Hashed pixel values give noise, which compresses poorly, so scan data dominates the file
        // and the cut below lands inside it.
        const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u);
        p[0] = std::uint8_t(h), p[1] = std::uint8_t(h >> 8), p[2] = std::uint8_t(h >> 16), p[3] = 255;
    }));
    // Keeping three quarters leaves the headers whole, so open succeeds and only the pixel decode
    // fails.
    truncated.resize(truncated.size() * 3 / 4);
    auto bad_crc = png_bytes(Rgba8::flat(16, 16, GREEN));
    bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside the image data chunk
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string refusal;
    };
    // The giants are a few bytes each: refused from their headers, with no
    // pixel memory taken. 20,000 × 5,000 passes the size check and is refused
    // only because it holds no image.
    const std::vector<Case> cases = {
        {"wide.png", png_header_only(20'001, 10), too_large_of("wide.png")},
        {"many.png", png_header_only(10'001, 10'000), too_large_of("many.png")},
        {"most.png", png_header_only(20'000, 5'000), unreadable_of("most.png")},
        {"wide.jpg", jpeg_header_only(20'001, 10), too_large_of("wide.jpg")},
        {"many.jpg", jpeg_header_only(10'001, 10'000), too_large_of("many.jpg")},
        {"most.jpg", jpeg_header_only(20'000, 5'000), unreadable_of("most.jpg")},
        {"png-named.jpg", png_bytes(Rgba8::flat(8, 8, RED)), unreadable_of("png-named.jpg")},
        {"jpeg-named.png", jpeg_bytes(Rgba8::flat(8, 8, RED)), unreadable_of("jpeg-named.png")},
        {"empty.png", {}, unreadable_of("empty.png")},
        {"zero.png", png_header_only(0, 10), unreadable_of("zero.png")},
    };
    // The limits these cases show: a side of 20,001 is too large even at 10 pixels high, and
    // 10,001 × 10,000 exceeds 100,000,000 pixels, while 20,000 × 5,000 meets both. A zero side, an
    // empty file or content that does not match its extension is unreadable.
    for (const Case& c : cases) {
        const auto got = backdrop::open(file(c.name, c.bytes));
        EXPECT_EQ(got.has_value() ? std::string("opened") : got.error(), c.refusal) << c.name;
    }
    // These headers read; their pixels do not.
    for (const auto& [name, bytes] : {std::pair{std::string("cut.jpg"), truncated}, std::pair{std::string("crc.png"), bad_crc}}) {
        // open reads only headers, so these files pass it; small_picture decodes the pixels and
        // meets the damage.
        const auto opened = backdrop::open(file(name, bytes));
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(hand::small_picture(dir / name).error(), unreadable_of(name));
    }
}

// A progressive JPEG is read up to 500 scans; one scan more makes it
// unreadable, refused while libjpeg takes its scans in.
TEST_F(PictureFolder, AJpegOfMoreThanFiveHundredScansIsUnreadable) {
    // A smooth grey ramp, so each progressive scan has data to refine.
    const Rgba8 grey = Rgba8::drawn(24, 16, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 9 + y * 5), p[3] = 255;
    });
    struct Case {
        int scans;
        bool reads;
    };
    // 500 scans still read and 501 do not; 64 and 694 sit well inside and outside that boundary.
    for (const Case c : {Case{64, true}, Case{500, true}, Case{501, false}, Case{694, false}}) {
        SCOPED_TRACE(c.scans);
        const std::string name = "scans-" + std::to_string(c.scans) + ".jpg";
        const auto bytes = jpeg_bytes(grey, {.form = JpegForm::Grey, .scans = c.scans});
        // The header reads whatever the scan count, so the refusal below can only come while
        // decoding.
        ASSERT_TRUE(backdrop::open(file(name, bytes)).has_value()) << "the header reads";
        const auto small = hand::small_picture(dir / name);
        EXPECT_EQ(small.has_value() ? std::string("read") : small.error(), c.reads ? "read" : unreadable_of(name));
    }
}

// The work of a progressive JPEG's scans is bounded as well as their count:
// scans × 8×8 blocks up to that of 50 scans at the size limit, whatever the
// picture's shape, a part block counted whole.
TEST(PictureScans, TheirWorkIsBoundedAsWellAsTheirCount) {
    // Zero selects the overload without a budget argument, so the function's default is tested.
    constexpr std::uint64_t UNSET = 0;  // the house's budget
    struct Case {
        std::uint64_t scans, width, height;
        bool allowed;
        std::uint64_t most_blocks = UNSET;
    };
    // At 10,000 × 10,000 there are 1250 × 1250 = 1,562,500 blocks, and 50 scans give the budget of
    // 78,125,000. 20,000 × 5,000 has 2500 × 625, the same count. 10,001 columns round up to 1251
    // blocks, giving 1,563,750 × 50, which is over. 5000 × 5000 has 390,625 blocks, so 200 scans
    // reach the budget exactly. 65,535 rounds to 8192 blocks a side: 67,108,864 blocks pass for
    // one scan but not for two.
    const Case cases[] = {
        {0, 10'000, 10'000, true},  // before the first scan
        {12, 10'000, 10'000, true},  // an ordinary progressive photo at the size limit
        {50, 10'000, 10'000, true},
        {51, 10'000, 10'000, false},
        {501, 10'000, 10'000, false},
        {50, 20'000, 5'000, true},
        {51, 20'000, 5'000, false},
        {50, 10'001, 10'000, false},  // a column of part blocks tips it over
        {200, 5'000, 5'000, true},    // a quarter of the limit's blocks: four times the scans
        {201, 5'000, 5'000, false},
        {500, 24, 16, true},  // small pictures meet the count first
        {501, 24, 16, false},
        {1, 65'535, 65'535, true},   // one scan of the largest a header can state
        {2, 65'535, 65'535, false},
        {9, 64, 64, true, 64 * 9},  // a lowered budget
        {10, 64, 64, false, 64 * 9},
        {10, 57, 64, false, 64 * 9},  // 57 columns are 8 blocks across, as 64 are
    };
    for (const Case& c : cases) {
        // The lowered budget of 576 covers 64 blocks × 9 scans of a 64 × 64 picture; a tenth scan
        // needs 640.
        const bool allowed = c.most_blocks == UNSET
                                 ? backdrop::jpeg_scans_allowed(c.scans, c.width, c.height)
                                 : backdrop::jpeg_scans_allowed(c.scans, c.width, c.height, c.most_blocks);
        EXPECT_EQ(allowed, c.allowed) << c.scans << " scans of " << c.width << " x " << c.height;
    }
}

TEST_F(PictureFolder, EveryFormReads) {
    // Left half red, right half half-transparent blue.
    const Rgba8 picture = Rgba8::drawn(40, 20, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
        // Alpha 128 on the right lets the check below see blending over SMALL_BACKGROUND.
        if (x < 20) p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        else p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128;
    });
    const Rgb ground = hand::SMALL_BACKGROUND;
    // Blue at alpha 128 over the ground: premultiplied 128, plus the ground's 127/255.
    const Rgb half_blue{static_cast<std::uint8_t>((ground.r * 127 + 127) / 255),
                        static_cast<std::uint8_t>((ground.g * 127 + 127) / 255),
                        static_cast<std::uint8_t>(128 + (ground.b * 127 + 127) / 255)};
    // Forms that store no alpha keep the right half fully blue.
    const Rgb opaque_blue = BLUE;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        Rgb left, right;
        int tolerance;
    };
    // Grey with the right half fully transparent: Grey8 keeps no alpha and shows 40, while
    // GreyAlpha16 shows the ground.
    const Rgba8 grey = Rgba8::drawn(40, 20, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
        p[0] = p[1] = p[2] = x < 20 ? 200 : 40, p[3] = x < 20 ? 255 : 0;
    });
    // PNG is lossless apart from blending, so its tolerance is 2; colour JPEG needs 12, and grey
    // JPEG 6.
    const std::vector<Case> cases = {
        {"rgba.png", png_bytes(picture), RED, half_blue, 2},
        {"interlaced.png", png_bytes(picture, {.form = PngForm::Rgba8, .interlaced = true}), RED, half_blue, 2},
        {"palette.png", png_bytes(picture, {.form = PngForm::Palette}), RED, half_blue, 2},
        {"rgb16.png", png_bytes(picture, {.form = PngForm::Rgb16}), RED, opaque_blue, 2},
        {"rgb.png", png_bytes(picture, {.form = PngForm::Rgb8, .interlaced = true}), RED, opaque_blue, 2},
        {"grey.png", png_bytes(grey, {.form = PngForm::Grey8}), {200, 200, 200}, {40, 40, 40}, 2},
        {"grey16.png", png_bytes(grey, {.form = PngForm::GreyAlpha16}), {200, 200, 200}, ground, 2},
        {"baseline.jpg", jpeg_bytes(picture), RED, opaque_blue, 12},
        {"progressive.jpg", jpeg_bytes(picture, {.progressive = true}), RED, opaque_blue, 12},
        {"grey.jpg", jpeg_bytes(grey, {.form = JpegForm::Grey}), {200, 200, 200}, {40, 40, 40}, 6},
        {"inks.jpg", jpeg_bytes(picture, {.form = JpegForm::Cmyk}), RED, opaque_blue, 12},
    };
    for (const Case& c : cases) {
        const auto small = hand::small_picture(file(c.name, c.bytes));
        ASSERT_TRUE(small.has_value()) << c.name << ": " << small.error();
        // 40 × 20 takes min(560 / 40, 240 / 20) = 12, giving 480 × 240.
        ASSERT_EQ(small->width, 480u) << c.name;
        ASSERT_EQ(small->height, 240u) << c.name;
        // x = 100 and x = 380 are the centres of the two 240-wide halves, far from the blended
        // seam.
        EXPECT_PRED3(near, rgb_at(*small, 100, 120), c.left, c.tolerance) << c.name;
        EXPECT_PRED3(near, rgb_at(*small, 380, 120), c.right, c.tolerance) << c.name;
    }
}

// [section] orientation

// The stored quadrants (top-left, top-right, bottom-left, bottom-right) of a
// picture whose upright quadrants are red, green, blue and yellow, for each
// EXIF orientation; 5 … 8 are stored with their sides exchanged.
struct Stored {
    int orientation;
    Rgb tl, tr, bl, br;
    // The transform that open reports for this orientation; it is the same table that transform_of
    // is checked against below.
    std::uint32_t transform;
};
// The entries are in orientation order, so STORED[5] is orientation 6.
const std::vector<Stored> STORED = {
    {1, RED, GREEN, BLUE, YELLOW, 0},   {2, GREEN, RED, YELLOW, BLUE, 8},  {3, YELLOW, BLUE, GREEN, RED, 2},
    {4, BLUE, YELLOW, RED, GREEN, 16},  {5, RED, BLUE, GREEN, YELLOW, 11}, {6, GREEN, YELLOW, RED, BLUE, 1},
    {7, YELLOW, GREEN, BLUE, RED, 9},   {8, BLUE, RED, YELLOW, GREEN, 3},
};

// Turned orientations are stored 48 × 64 so that every picture is 64 × 48 when upright.
Rgba8 stored_quadrants(const Stored& s) {
    const bool quarter = s.orientation >= 5;
    return quadrants(quarter ? 48 : 64, quarter ? 64 : 48, s.tl, s.tr, s.bl, s.br);
}

// The quarter points are the centres of the four upright quadrants.
void expect_upright(const hand::RgbPicture& p, int tolerance, const std::string& what) {
    const std::uint64_t w = p.width, h = p.height;
    EXPECT_PRED3(near, rgb_at(p, w / 4, h / 4), RED, tolerance) << what;
    EXPECT_PRED3(near, rgb_at(p, 3 * w / 4, h / 4), GREEN, tolerance) << what;
    EXPECT_PRED3(near, rgb_at(p, w / 4, 3 * h / 4), BLUE, tolerance) << what;
    EXPECT_PRED3(near, rgb_at(p, 3 * w / 4, 3 * h / 4), YELLOW, tolerance) << what;
}

TEST_F(PictureFolder, EachOrientationComesOutUpright) {
    for (const Stored& s : STORED) {
        // Each orientation is written in both the little-endian and the big-endian TIFF byte
        // order.
        for (const bool little : {true, false}) {
            const std::string tag = std::to_string(s.orientation) + (little ? "-ii" : "-mm");
            const std::vector<std::uint8_t> block = orientation_block(static_cast<std::uint16_t>(s.orientation), little);
            // PNG takes the block without its 6-byte "Exif" prefix, while the JPEG APP1 segment
            // keeps it; both must yield the same orientation.
            const fs::path png = file(tag + ".png", png_bytes(stored_quadrants(s), {.exif = {block.begin() + 6, block.end()}}));
            const fs::path jpg = file(tag + ".jpg", jpeg_bytes(stored_quadrants(s), {.app1 = block}));
            // The PNG must come out exact, while the JPEG is allowed its lossy drift.
            for (const auto& [path, tolerance] : {std::pair{png, 0}, std::pair{jpg, 12}}) {
                const auto opened = backdrop::open(path);
                ASSERT_TRUE(opened.has_value()) << opened.error();
                EXPECT_EQ(opened->transform, s.transform) << path;
                // open reports the size as stored, before any turn; the turn is applied only in
                // the copies.
                EXPECT_EQ(opened->width, s.orientation >= 5 ? 48u : 64u) << path;  // as stored
                const auto small = hand::small_picture(path);
                ASSERT_TRUE(small.has_value()) << small.error();
                // Upright 64 × 48 takes min(8.75, 5) = 5, giving 320 × 240.
                EXPECT_EQ(small->width, 320u) << path;  // 64 × 48 upright
                EXPECT_EQ(small->height, 240u) << path;
                expect_upright(*small, tolerance, path.filename().string());
            }
        }
    }
}

TEST(PictureExif, OddBlocksCountAsNoTurn) {
    struct Case {
        std::string what;
        std::vector<std::uint8_t> block;
        int orientation;
    };
    // A sound block for orientation 6, copied below and damaged in each copy.
    const auto six = orientation_block(6);
    auto past = six;
    past[6 + 4] = 0xA0, past[6 + 5] = 0x0F;  // the first IFD at 4000, in a block of 32 bytes
    auto short_block = exif_block({{274, 3, 1, 6}});
    short_block.resize(short_block.size() - 6);  // the entry's end and the next IFD's offset cut off
    // Every malformed block, and any value outside 1 … 8, counts as orientation 1, no turn, rather
    // than as an error.
    const std::vector<Case> cases = {
        {"sound", orientation_block(6), 6},
        {"big-endian", orientation_block(8, false), 8},
        {"among others", exif_block({{271, 2, 4, 0x6F6F6F}, {274, 3, 1, 3}, {0x8769, 4, 1, 0}}), 3},
        {"none", exif_block({{271, 2, 4, 0x6F6F6F}}), 1},
        {"far but inside", exif_block({{274, 3, 1, 6}}, true, 4000), 6},
        {"offset past its end", past, 1},
        {"cut short", short_block, 1},
        {"a loop", exif_block({{274, 3, 1, 6}}, true, 8, 8), 1},
        {"a sub-IFD pointing back", exif_block({{274, 3, 1, 6}, {0x8769, 4, 1, 8}}), 1},
        {"a long", exif_block({{274, 4, 1, 6}}), 1},
        {"two values", exif_block({{274, 3, 2, 6}}), 1},
        {"out of range", orientation_block(9), 1},
        {"no prefix", std::vector<std::uint8_t>(six.begin() + 6, six.end()), 1},
        {"no byte order", {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backdrop::exif_orientation(c.block), c.orientation) << c.what;
    // Orientations 0 and 9, outside the range, map to transform 0, like orientation 1.
    for (int o = 0; o <= 9; ++o)
        EXPECT_EQ(backdrop::transform_of(o), (std::array<std::uint32_t, 10>{0, 0, 8, 2, 16, 11, 1, 9, 3, 0})[o]) << o;
}

TEST_F(PictureFolder, PictureColourIsTheSmallCopysVividColour) {
    // A flat red picture gives red; a missing file is reported as gone, and a text file by its
    // name as unreadable.
    EXPECT_EQ(hand::picture_colour(file("red.png", png_bytes(Rgba8::flat(30, 20, RED)))), RED);
    EXPECT_EQ(hand::picture_colour(dir / "gone.jpg").error(), gone_of("gone.jpg"));
    EXPECT_EQ(hand::picture_colour("notes.txt").error(), unreadable_of("notes.txt"));
}

TEST_F(PictureFolder, CoverCopyCoversTheAreaOverTheThemesGround) {
    // Left half opaque red, right half transparent, 400 × 300 (as a 4000 × 3000 photo).
    const Rgba8 half = Rgba8::drawn(400, 300, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
        p[0] = 255, p[1] = p[2] = 0, p[3] = x < 200 ? 255 : 0;
    });
    const Rgb warm{21, 17, 15};
    // 400 × 300 has a 4000 × 3000 photo's proportions, so in the portrait area (false) the copy is
    // scaled by 3.96 to 1584 × 1188. The clear half is flattened onto the ground colour passed in.
    const auto cover = hand::cover_copy(file("half.png", png_bytes(half)), false, warm);
    ASSERT_TRUE(cover.has_value()) << cover.error();
    EXPECT_EQ(cover->sizes.cover_width, 1584u);
    EXPECT_EQ(cover->sizes.cover_height, 1188u);
    ASSERT_EQ(cover->pixels.size(), 1584u * 1188u * 3);
    // Wrapped as an RgbPicture so that rgb_at can read the cover's pixels.
    const hand::RgbPicture p{1584, 1188, cover->pixels};
    EXPECT_EQ(rgb_at(p, 100, 600), RED);
    // The cover copy is not cropped: x = 1500, beyond the area's 1080 width, still lies in the
    // clear right half, which shows the warm ground.
    EXPECT_EQ(rgb_at(p, 1500, 600), warm);
}

// [section] the painter

std::optional<draw::Painter> painted(const fs::path& picture, double position, draw::PictureLook look_of,
                                     draw::ThemeName theme = draw::ThemeName::Quillo) {
    draw::Look look;
    look.picture = picture;
    look.position = position;
    look.picture_look = look_of;
    look.theme = theme;
    // On failure a non-fatal failure is recorded and nullopt returned, so each caller must ASSERT
    // before reading the painter.
    auto made = draw::Painter::make({}, std::move(look));
    if (!made) {
        ADD_FAILURE() << made.error();
        return std::nullopt;
    }
    return std::move(*made);
}

TEST_F(PictureFolder, PainterCropsThePictureAtItsPosition) {
    // Left half red, right half green, in a 4000 × 3000 photo's proportions:
    // covering the tall region (1080 × 1188) it is 1584 × 1188, its halves
    // meeting at x = 792 of it; the window moves over an excess of 504.
    const fs::path halves = file("halves.png", png_bytes(quadrants(400, 300, RED, GREEN, RED, GREEN)));
    const draw::Geometry& g = draw::geometry_of(false);
    // A row halfway between the header and the keys, inside the picture.
    const int middle = (g.header_rows + g.keys_top) / 2;
    // The halves meet at x = 792 of the 1584-wide cover. Position 0.5 moves the window 252 across,
    // putting the seam at 792 − 252 = 540; position 1.0 moves it 504, putting the seam at 288.
    for (const auto& [position, boundary] : {std::pair{0.0, 792}, std::pair{0.5, 540}, std::pair{1.0, 288}}) {
        const auto painter = painted(halves, position, draw::PictureLook::AsIs);
        ASSERT_TRUE(painter);
        // The samples sit a few pixels off the seam, where scaling blends the two colours.
        EXPECT_EQ(testing::pixel(painter->base, boundary - 3, middle), RED) << position;
        EXPECT_EQ(testing::pixel(painter->base, boundary + 2, middle), GREEN) << position;
        // The picture fills rows header_rows … keys_top − 1 and no more.
        EXPECT_EQ(testing::pixel(painter->base, 10, g.header_rows), RED) << position;
        EXPECT_EQ(testing::pixel(painter->base, 10, g.keys_top - 1), RED) << position;
        // The rows just outside the area show the theme's background, not the picture.
        EXPECT_EQ(testing::pixel(painter->base, 10, g.header_rows - 1), draw::colours_of(draw::ThemeName::Quillo).background);
        EXPECT_EQ(testing::pixel(painter->base, 10, g.keys_top), draw::colours_of(draw::ThemeName::Quillo).background);
    }
    // A picture of the region's own proportions shows whole at any position.
    const fs::path exact = file("exact.png", png_bytes(quadrants(360, 396, RED, GREEN, BLUE, YELLOW)));
    const auto left = painted(exact, 0.0, draw::PictureLook::AsIs), right = painted(exact, 1.0, draw::PictureLook::AsIs);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->base.pixels, right->base.pixels);
    EXPECT_EQ(testing::pixel(left->base, 0, g.header_rows), RED);
    EXPECT_EQ(testing::pixel(left->base, g.width - 1, g.keys_top - 1), YELLOW);
}

TEST_F(PictureFolder, PainterShowsATurnedPictureUpright) {
    // Stored a quarter turn anticlockwise (orientation 6), 48 × 64; upright
    // 64 × 48, covering the tall region at 1584 × 1188, window from x = 252.
    const Stored& six = STORED[5];
    const fs::path jpg = file("six.jpg", jpeg_bytes(stored_quadrants(six), {.app1 = orientation_block(6)}));
    const auto painter = painted(jpg, 0.5, draw::PictureLook::AsIs);
    ASSERT_TRUE(painter);
    const draw::Geometry& g = draw::geometry_of(false);
    // 297 and 891 are a quarter and three quarters of the 1188 rows. With the window from 252, x =
    // 270 and 810 fall at cover x 522 and 1062, either side of its midline at 792.
    const int upper = g.header_rows + 297, lower = g.header_rows + 891;
    EXPECT_PRED3(near, testing::pixel(painter->base, 270, upper), RED, 12);
    EXPECT_PRED3(near, testing::pixel(painter->base, 810, upper), GREEN, 12);
    EXPECT_PRED3(near, testing::pixel(painter->base, 270, lower), BLUE, 12);
    EXPECT_PRED3(near, testing::pixel(painter->base, 810, lower), YELLOW, 12);
}

TEST_F(PictureFolder, PainterDimsBlursAndShowsTheGroundThroughClearParts) {
    // A single flat colour, so blurring alone changes nothing and any change seen comes from
    // dimming.
    const Rgb flat{215, 97, 221};
    const fs::path picture = file("flat.png", png_bytes(Rgba8::flat(50, 40, flat)));
    const Rgb ground = draw::colours_of(draw::ThemeName::Quillo).background;
    // Halfway to the ground, rounded: (15 − 215) / 2 + 215 = 115 and so on.
    const Rgb dimmed{115, 57, 121};
    const draw::Geometry& g = draw::geometry_of(false);
    struct Case {
        draw::PictureLook look;
        Rgb shown;
    };
    // Blurred shows the same dimmed colour as Dimmed, so blurring dims as well.
    for (const Case& c : {Case{draw::PictureLook::AsIs, flat}, Case{draw::PictureLook::Dimmed, dimmed},
                          Case{draw::PictureLook::Blurred, dimmed}}) {
        const auto painter = painted(picture, 0.5, c.look);
        ASSERT_TRUE(painter);
        // The area's top-left corner, a middle point and its bottom-right corner.
        for (const auto& [x, y] : {std::pair{0, g.header_rows}, std::pair{540, 900}, std::pair{1079, g.keys_top - 1}})
            EXPECT_EQ(testing::pixel(painter->base, x, y), c.shown) << int(c.look) << " at " << x << ", " << y;
    }
    // The dimmed values above rest on this ground of 15, 17, 21.
    EXPECT_EQ(ground, (Rgb{15, 17, 21}));
    // Transparent parts show the theme's background.
    const fs::path clear = file("clear.png", png_bytes(Rgba8::flat(50, 40, flat, 0), {.form = PngForm::Palette}));
    const auto light = painted(clear, 0.5, draw::PictureLook::AsIs, draw::ThemeName::Light);
    ASSERT_TRUE(light);
    EXPECT_EQ(testing::pixel(light->base, 540, 900), draw::colours_of(draw::ThemeName::Light).background);
}

TEST_F(PictureFolder, PainterRefusesAPictureItCannotRead) {
    draw::Look look;
    // A file with a JPEG header but no pixels it can decode: make fails with the unreadable
    // refusal instead of painting without the picture.
    look.picture = file("broken.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 10, 0, 10, 1, 1, 0x11, 0, 0xFF, 0xD9});
    const auto made = draw::Painter::make({}, look);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), unreadable_of("broken.jpg"));
    // A missing picture makes make fail with the gone refusal.
    look.picture = dir / "missing.png";
    EXPECT_EQ(draw::Painter::make({}, look).error(), gone_of("missing.png"));
}

}  // namespace picture_test
}  // namespace tarnvik::video

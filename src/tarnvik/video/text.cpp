/*
 * Measures and draws the video's text with FreeType, using typefaces embedded in the program.
 * `Fonts::embedded` opens one library holding one face per weight plus a symbol fallback. For each
 * character, `face` picks the glyph of the weight's own face, or else the fallback's. `advances`
 * gives each character a whole-pixel advance that `width`, `fit` and `draw` all share, so measured
 * and drawn text line up. `draw` renders each glyph to 8-bit coverage and blends it into a packed
 * RGB buffer.
 */
#include "tarnvik/video/text.hpp"

#include "tarnvik/video/characters.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnvik::embedded {
extern const std::span<const unsigned char> STRONG_FACE;          // Manrope SemiBold
extern const std::span<const unsigned char> EXTRABOLD_FACE;       // Manrope ExtraBold
extern const std::span<const unsigned char> STRONG_SYMBOLS_FACE;  // DejaVu Sans Bold
}  // namespace tarnvik::embedded

namespace tarnvik::video::text {

namespace numbers = tarnvik_core::numbers;

// One FreeType library with its faces. A face keeps the size last set and the
// last glyph loaded, so one `Fonts` serves one thread at a time.
struct Fonts::Faces {
    FT_Library library = nullptr;
    FT_Face own[2] = {nullptr, nullptr};  // by weight
    FT_Face fallback = nullptr;           // both weights'

    // Faces are released before the library they were opened in; members still null are skipped.
    ~Faces() {
        for (FT_Face f : own)
            if (f) FT_Done_Face(f);
        if (fallback) FT_Done_Face(fallback);
        if (library) FT_Done_FreeType(library);
    }

    // FreeType reads the glyphs from these bytes for as long as the face is open and does not copy
    // them; face index 0 is used.
    FT_Face open(std::span<const unsigned char> bytes) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
            tarnvik_core::fatal("reading the video's embedded typefaces");
        return face;
    }

    // weight & 1 maps any weight to a slot: odd weights take own[1], even ones own[0].
    FT_Face chosen(int weight, const Choice& choice) const { return choice.fallback ? fallback : own[weight & 1]; }
};

namespace {

// Units per em of a face, 1000 when it states none.
double units_per_em(FT_Face face) { return face->units_per_EM != 0 ? face->units_per_EM : 1000.0; }

// Positions far outside any frame behave alike; keeping them within this
// bound keeps every sum of pixel positions far from overflowing.
constexpr double FAR = 1e12;

}  // namespace

// Defined here, where Faces is complete, so the unique_ptr can destroy it.
Fonts::Fonts(std::unique_ptr<Faces> faces) : faces_(std::move(faces)) {}
Fonts::Fonts(Fonts&&) noexcept = default;
Fonts& Fonts::operator=(Fonts&&) noexcept = default;
Fonts::~Fonts() = default;

// Any FreeType failure here ends the program through fatal rather than yielding a Fonts without
// faces.
Fonts Fonts::embedded() {
    auto faces = std::make_unique<Faces>();
    if (FT_Init_FreeType(&faces->library) != 0) tarnvik_core::fatal("starting the video's text rasteriser");
    faces->own[0] = faces->open(embedded::STRONG_FACE);
    faces->own[1] = faces->open(embedded::EXTRABOLD_FACE);
    faces->fallback = faces->open(embedded::STRONG_SYMBOLS_FACE);
    return Fonts(std::move(faces));
}

// White space stays with the weight's face even when it has no glyph for it, so spaces never
// switch to the fallback. A character found in neither face gives glyph 0 of the weight's face.
Choice Fonts::face(int weight, char32_t c) const {
    const FT_UInt own = FT_Get_Char_Index(faces_->own[weight & 1], c);
    if (own != 0 || white_space(c)) return {false, own};
    if (faces_->fallback) {
        const FT_UInt other = FT_Get_Char_Index(faces_->fallback, c);
        if (other != 0) return {true, other};
    }
    return {false, 0};
}

// Advances are read unscaled in font units and scaled to the pixel size, then rounded to whole
// pixels. Example: 600 units at size 48 with 1000 units per em gives 28.8, stored as 29. A failed
// lookup counts as 0.
std::vector<Advance> Fonts::advances(std::string_view text, int weight, int size) const {
    std::vector<Advance> out;
    for (const char32_t c : characters(text)) {
        const Choice choice = face(weight, c);
        FT_Face f = faces_->chosen(weight, choice);
        FT_Fixed units = 0;
        if (FT_Get_Advance(f, choice.glyph, FT_LOAD_NO_SCALE, &units) != 0) units = 0;
        const double pixels = static_cast<double>(units) * size / units_per_em(f);
        out.push_back({c, static_cast<float>(numbers::round_saturate<std::int32_t>(pixels))});
    }
    return out;
}

std::int64_t Fonts::width(std::string_view text, int weight, int size) const {
    std::int64_t sum = 0;
    // The same rounded advances that draw moves its pen by, so this width is the drawn width.
    for (const Advance& a : advances(text, weight, size)) sum += numbers::saturate<std::int64_t>(a.advance);
    return sum;
}

Fitted Fonts::fit(std::string_view text, int weight, int size, int smallest, std::int64_t max_width) const {
    while (size > smallest && width(text, weight, size) > max_width) size -= 2;
    const std::vector<Advance> each = advances(text, weight, size);
    std::int64_t whole = 0;
    for (const Advance& a : each) whole += numbers::saturate<std::int64_t>(a.advance);
    // Fits at this size: the text is returned unchanged.
    if (whole <= max_width) return {std::string(text), size};

    // The longest start k that fits with "…" after it: the width of the first
    // k characters plus the ellipsis's advance.
    const std::int64_t ellipsis = width("\u2026", weight, size);
    std::size_t k = each.size();
    std::int64_t start_width = whole;
    while (k > 0 && start_width + ellipsis > max_width) start_width -= numbers::saturate<std::int64_t>(each[--k].advance);
    std::u32string kept;
    for (std::size_t i = 0; i < k; ++i) kept.push_back(each[i].character);
    while (!kept.empty() && white_space(kept.back())) kept.pop_back();
    kept.push_back(U'\u2026');
    return {utf8(kept), size};
}

void Fonts::draw(std::span<std::uint8_t> pixels, std::size_t width, std::string_view text, int weight, int size,
                 double x, double y, bool centred, Rgb colour) const {
    // Nothing is drawn for a zero width, empty text or a size outside 1..4096.
    if (width == 0 || size < 1 || size > 4096 || text.empty()) return;
    const std::int64_t columns = numbers::saturate<std::int64_t>(static_cast<double>(width));
    // The buffer is packed RGB, 3 bytes per pixel, so rows are its size over 3 × width.
    const std::int64_t rows = static_cast<std::int64_t>(pixels.size() / 3 / width);
    const std::vector<Advance> each = advances(text, weight, size);
    double total = 0.0;
    for (const Advance& a : each) total += a.advance;
    // With centred, x is the text's midpoint and the pen starts half the total advance to its
    // left.
    if (centred) x -= total / 2.0;
    // Pen and baseline are held within ±FAR before rounding, so later pen sums stay far from
    // overflow.
    std::int64_t pen = numbers::round_saturate<std::int64_t>(numbers::clamp_number(x, -FAR, FAR, 0.0));
    const std::int64_t baseline = numbers::round_saturate<std::int64_t>(numbers::clamp_number(y, -FAR, FAR, 0.0));
    const std::uint8_t target[3] = {colour.r, colour.g, colour.b};

    for (const Advance& a : each) {
        const Choice choice = face(weight, a.character);
        FT_Face f = faces_->chosen(weight, choice);
        // A glyph reaches at most a few ems from its origin: those far outside are not rasterised.
        const std::int64_t reach = 4 * std::int64_t{size};
        const bool near = pen - reach < columns && pen + reach > 0 && baseline + reach > 0 && baseline - reach < rows;
        // Each step must succeed in turn: pixel size, an unhinted outline load, an outline with at
        // least one contour (spaces have none) and an 8-bit grey render. If any step fails, the
        // glyph is skipped but the pen still advances.
        if (near && FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(size)) == 0 &&
            FT_Load_Glyph(f, choice.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            f->glyph->format == FT_GLYPH_FORMAT_OUTLINE && f->glyph->outline.n_contours > 0 &&
            FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bitmap = f->glyph->bitmap;
            const std::int64_t left = pen + f->glyph->bitmap_left;
            // bitmap_top counts upwards from the baseline, so the bitmap's first row sits that far
            // above it.
            const std::int64_t top = baseline - f->glyph->bitmap_top;
            const std::int64_t step = bitmap.pitch;
            for (std::int64_t r = 0; r < bitmap.rows; ++r) {
                const std::int64_t py = top + r;
                if (py < 0 || py >= rows) continue;
                const unsigned char* line =
                    bitmap.buffer + (step >= 0 ? r * step : (std::int64_t{bitmap.rows} - 1 - r) * -step);
                for (std::int64_t c = 0; c < bitmap.width; ++c) {
                    const std::int64_t px = left + c;
                    if (px < 0 || px >= columns || line[c] == 0) continue;
                    const double cover = std::min(line[c] / 255.0, 1.0);
                    std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * 3;
                    for (int k = 0; k < 3; ++k) {
                        // Linear blend towards the text colour: a black pixel under white text
                        // with coverage 128 becomes 128.
                        const double mixed = p[k] + (target[k] - p[k]) * cover;
                        p[k] = static_cast<std::uint8_t>(std::clamp(numbers::round_saturate<int>(mixed), 0, 255));
                    }
                }
            }
        }
        // Advances even for glyphs that were skipped or culled, so later characters keep the
        // positions that width measured.
        pen += numbers::saturate<std::int64_t>(a.advance);
    }
}

}  // namespace tarnvik::video::text

/*
 * Bakes the window's three text families into one shared toolkit atlas from font bytes compiled
 * into the program. `family_faces` gives the order of faces each family falls back through.
 * `build` adds every family at every size of TEXT_SIZES_PT, merging each later face into the first
 * so that a glyph the first lacks comes from a later one. `bake` rebuilds only when the zoom or
 * the texture limit changes, shrinking the scale until the texture fits, and each build bumps the
 * generation so windows upload the texture again; `font` then finds a baked font by its
 * family-major index.
 */
#include "tarnvik/live/gui/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <imgui.h>

namespace tarnvik::embedded {
// cmake/embed.cmake writes them from the installed font files (src/CMakeLists.txt).
extern const std::span<const unsigned char> WORDS_FACE;
extern const std::span<const unsigned char> STRONG_FACE;
extern const std::span<const unsigned char> MONO_FACE;
extern const std::span<const unsigned char> SYMBOLS_FACE;
extern const std::span<const unsigned char> STRONG_SYMBOLS_FACE;
extern const std::span<const unsigned char> MONO_SYMBOLS_FACE;
}  // namespace tarnvik::embedded

namespace tarnvik::live::gui {
namespace {

// The order must match the Family enum's values (words 0, strong 1, mono 2): `font` finds a
// family's row as its value times SIZES.
constexpr Family FAMILIES[] = {Family::words, Family::strong, Family::mono};
// Five sizes, so a build fills `fonts_` with 15 entries.
constexpr std::size_t SIZES = std::size(TEXT_SIZES_PT);

const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x024F,  // Basic Latin to Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // General Punctuation
    0x2190, 0x21FF,  // arrows
    0x2212, 0x2212,  // minus sign
    0x25A0, 0x25FF,  // geometric shapes
    0x2713, 0x2713,  // check mark
    0xFFFD, 0xFFFD,  // the stand-in for what is not baked
    0,
};

// A named face maps to its own bytes; the toolkit slot stands for the family's fallback, chosen by
// family, so the strong list's toolkit slot reads `sans_bold`. An empty span is skipped by
// `build`.
std::span<const unsigned char> face_bytes(Face face, Family family, const Faces& faces) {
    switch (face) {
        case Face::words: return faces.words;
        case Face::strong: return faces.strong;
        case Face::mono: return faces.mono;
        case Face::toolkit: break;
    }
    switch (family) {
        case Family::words: return faces.sans;
        case Family::strong: return faces.sans_bold;
        case Family::mono: return faces.sans_mono;
    }
    return {};
}

}  // namespace

// The spans are in the field order of Faces: words, strong, mono, sans, sans_bold, sans_mono.
Faces embedded_faces() {
    using namespace tarnvik::embedded;
    return Faces{WORDS_FACE, STRONG_FACE, MONO_FACE, SYMBOLS_FACE, STRONG_SYMBOLS_FACE, MONO_SYMBOLS_FACE};
}

// With every face present: words gives {words, toolkit, mono}, strong gives {strong, words,
// toolkit, mono}, mono gives {mono, toolkit}. The toolkit slot is listed even when its bytes are
// empty.
std::vector<Face> family_faces(Family family, const Faces& faces) {
    std::vector<Face> proportional;
    if (!faces.words.empty()) proportional.push_back(Face::words);
    proportional.push_back(Face::toolkit);
    if (!faces.mono.empty()) proportional.push_back(Face::mono);
    switch (family) {
        case Family::words: return proportional;
        case Family::strong: {
            std::vector<Face> strong;
            if (!faces.strong.empty()) strong.push_back(Face::strong);
            strong.insert(strong.end(), proportional.begin(), proportional.end());
            return strong;
        }
        case Family::mono: {
            std::vector<Face> mono;
            if (!faces.mono.empty()) mono.push_back(Face::mono);
            mono.push_back(Face::toolkit);
            return mono;
        }
    }
    return proportional;
}

// Compiles only while the toolkit's ImWchar is 16 bits wide.
const std::uint16_t* glyph_ranges() { return GLYPH_RANGES; }

FontAtlas& FontAtlas::shared() {
    // Never destroyed: windows of the process draw with it until it ends.
    static FontAtlas* const atlas = new FontAtlas(embedded_faces());
    return *atlas;
}

FontAtlas::FontAtlas(Faces faces) : faces_(faces), atlas_(IM_NEW(ImFontAtlas)) {}

FontAtlas::~FontAtlas() { IM_DELETE(atlas_); }

// An unset side is read as 4096, as `bake` reads it, so both compare alike. `scale_` is 0 until
// the first build, so the first call is always false. Comparing the asked zoom, not the shrunken
// scale, keeps a capped atlas from being rebuilt every frame.
bool FontAtlas::baked_for(float zoom, int largest_side) const {
    if (largest_side <= 0) largest_side = 4096;
    return zoom == wanted_ && largest_side == largest_side_ && scale_ > 0.0f;
}

void FontAtlas::bake(float zoom, int largest_side) {
    if (baked_for(zoom, largest_side)) return;
    if (largest_side <= 0) largest_side = 4096;
    wanted_ = zoom;
    largest_side_ = largest_side;
    float scale = zoom;
    build(scale);
    // The atlas grows with the square of the scale: shrink until it fits.
    for (int tries = 0; tries < 8 && std::max(atlas_->TexWidth, atlas_->TexHeight) > largest_side; ++tries) {
        // E.g. an 8192-pixel side with a 4096 limit gives over = 2, so a scale of 3.0 becomes
        // 1.425; at most eight shrinks follow the first build.
        const float over = static_cast<float>(std::max(atlas_->TexWidth, atlas_->TexHeight)) / largest_side;
        scale = scale / over * 0.95f;
        build(scale);
    }
}

void FontAtlas::build(float scale) {
    // Clearing the atlas frees the fonts it held, so the pointers in `fonts_` go with it.
    atlas_->Clear();
    fonts_.clear();
    for (Family family : FAMILIES) {
        const std::vector<Face> list = family_faces(family, faces_);
        for (float size_pt : TEXT_SIZES_PT) {
            ImFont* first = nullptr;
            for (Face face : list) {
                const std::span<const unsigned char> bytes = face_bytes(face, family, faces_);
                if (bytes.empty()) continue;
                ImFontConfig config;
                config.FontDataOwnedByAtlas = false;  // the bytes are the program's own
                // One sample per pixel each way keeps the atlas smaller; the glyphs are already
                // baked at the zoomed pixel size.
                config.OversampleH = 1;
                config.OversampleV = 1;
                // The first face with bytes opens a new font; each later one merges into it.
                config.MergeMode = first != nullptr;
                // The toolkit's call takes a non-const pointer; with FontDataOwnedByAtlas false it
                // does not free these bytes.
                ImFont* font = atlas_->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                                                            static_cast<int>(bytes.size()), size_pt * scale,
                                                            &config, GLYPH_RANGES);
                if (first == nullptr) first = font;
            }
            // One entry per family and size, null when every face of the list was empty, keeping
            // the layout `font` indexes.
            fonts_.push_back(first);
        }
    }
    atlas_->Build();
    scale_ = scale;
    ++generation_;
}

// The first size not below `size_pt`, else the largest: 13.2 gives 13.5, 11 gives 12.0, 20 gives
// 15.0. Null before any build.
ImFont* FontAtlas::font(Family family, float size_pt) const {
    if (fonts_.empty()) return nullptr;
    const std::size_t row = static_cast<std::size_t>(family) * SIZES;
    std::size_t at = 0;
    while (at + 1 < SIZES && TEXT_SIZES_PT[at] < size_pt) ++at;
    return fonts_[row + at];
}

}  // namespace tarnvik::live::gui

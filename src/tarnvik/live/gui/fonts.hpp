#pragma once
// The window's typefaces: three families baked into one toolkit font atlas
// that every window of the process shares.
//   "words"  Manrope Regular, then DejaVu Sans, then Hack     body text, labels, widget labels
//   "strong" Manrope SemiBold, then the words list             titles, names, chosen rows
//   "mono"   Hack Regular, then DejaVu Sans Mono               values and numbers
// DejaVu stands where the toolkit's own font would: it has the signs Manrope
// lacks (● ■ ▶). Each family is baked at every size the window names, at
// size × zoom pixels, and drawn at 1/zoom of that, so text is sharp at any
// zoom; the zoom is capped so that the atlas fits the largest texture the
// device takes, and past the cap text is drawn scaled.
#include <cstdint>
#include <span>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace tarnvik::live::gui {

enum class Family : std::uint8_t { words, strong, mono };

// The sizes the window draws text at, in points.
inline constexpr float TEXT_SIZES_PT[] = {12.0f, 12.5f, 13.0f, 13.5f, 15.0f};

// The font files a family is made of; an empty one is missing.
struct Faces {
    std::span<const unsigned char> words;     // Manrope Regular
    std::span<const unsigned char> strong;    // Manrope SemiBold
    std::span<const unsigned char> mono;      // Hack Regular
    std::span<const unsigned char> sans;      // DejaVu Sans: the toolkit's proportional font
    std::span<const unsigned char> sans_bold;  // DejaVu Sans Bold: its strong stand-in
    std::span<const unsigned char> sans_mono;  // DejaVu Sans Mono: its monospace font
};
// The faces compiled into the program.
Faces embedded_faces();

// One place in a family's list: the named faces, or the toolkit's own font
// of that family (DejaVu Sans, Sans Bold or Sans Mono).
enum class Face : std::uint8_t { words, strong, mono, toolkit };
// The faces a family searches, in order, built as the window's set-up does:
// "words" before the toolkit's proportional font, "mono" after it; "strong"
// before a copy of that list; "mono" before the toolkit's monospace font.
// Missing faces are left out.
std::vector<Face> family_faces(Family family, const Faces& faces);

// The Unicode ranges baked: Latin to Latin Extended-B, Greek, Cyrillic,
// General Punctuation, arrows, the minus sign, geometric shapes, the check
// mark and U+FFFD, which stands for any character not baked.
const std::uint16_t* glyph_ranges();

// The process's one atlas, made on first use and kept until the process ends.
class FontAtlas {
public:
    static FontAtlas& shared();

    // Bakes every family at every size for `zoom`, capped so that the atlas
    // fits `largest_side`; does nothing when it is already baked so.
    void bake(float zoom, int largest_side);
    // Whether `bake` with these would keep the atlas as it is.
    bool baked_for(float zoom, int largest_side) const;
    // The scale last baked at (0 before the first bake): pixels per point.
    float scale() const { return scale_; }
    // Changes with every bake: windows upload the atlas again.
    std::uint64_t generation() const { return generation_; }
    ImFontAtlas* atlas() { return atlas_; }
    // The family's font baked nearest to `size_pt` (the next larger, else the largest).
    ImFont* font(Family family, float size_pt) const;

    // An empty atlas of `faces` (the shared one has the embedded faces).
    explicit FontAtlas(Faces faces);
    ~FontAtlas();
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;

private:
    void build(float scale);
    Faces faces_;
    ImFontAtlas* atlas_;
    float scale_ = 0.0f;
    float wanted_ = 0.0f;
    int largest_side_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<ImFont*> fonts_;  // family-major, one per size of TEXT_SIZES_PT
};

}  // namespace tarnvik::live::gui

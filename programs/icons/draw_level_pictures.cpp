// Draws the level pictures, the wide scenes of the window's "Hidden" and
// "Mix & touch" views (8-bit RGB PNG), at build time.
//   draw_level_pictures ORGAN_HIDDEN.png ORGAN_MIX.png SYNTH_HIDDEN.png SYNTH_MIX.png
// The organ's: a row of organ pipes before a warm wall; the synthesizer's: a
// wave over dusk hills. Plain gradients and flat shapes, so that the files
// stay small (each embedded megabyte costs compile time in every build).
#include "png_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

struct Canvas {
    int width, height;
    std::vector<Rgb> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Top to bottom from `top` to `bottom`.
void gradient(Canvas& c, Rgb top, Rgb bottom) {
    for (int y = 0; y < c.height; ++y) {
        const Rgb row = mix(top, bottom, static_cast<float>(y) / static_cast<float>(c.height - 1));
        for (int x = 0; x < c.width; ++x) c.at(x, y) = row;
    }
}

// The organ: a wall in warm light, a gallery rail, and a row of pipes whose
// lengths rise to the middle, each shaded round from the left.
Canvas organ(int w, int h) {
    Canvas c(w, h);
    gradient(c, {0.30f, 0.16f, 0.08f}, {0.10f, 0.05f, 0.03f});
    const int rail = h * 3 / 4;
    for (int y = rail; y < h; ++y)
        for (int x = 0; x < w; ++x) c.at(x, y) = mix({0.36f, 0.20f, 0.10f}, {0.18f, 0.09f, 0.04f}, float(y - rail) / float(h - rail));
    const int pipes = 29;
    const float pitch = static_cast<float>(w) / pipes;
    for (int p = 0; p < pipes; ++p) {
        const float from_middle = std::abs(p - (pipes - 1) / 2.0f) / ((pipes - 1) / 2.0f);
        const int top = static_cast<int>(h * (0.12f + 0.38f * from_middle * from_middle));
        const int left = static_cast<int>(p * pitch + pitch * 0.18f);
        const int right = static_cast<int>((p + 1) * pitch - pitch * 0.18f);
        for (int x = left; x < right && x < w; ++x) {
            const float across = static_cast<float>(x - left) / static_cast<float>(std::max(right - left - 1, 1));
            // Quantised shading keeps the rows repetitive, so they compress.
            const float shade = std::round((0.55f + 0.45f * std::sin(across * 3.14159f)) * 12.0f) / 12.0f;
            const Rgb metal = mix({0.35f, 0.33f, 0.30f}, {0.86f, 0.80f, 0.66f}, shade);
            for (int y = top; y < rail; ++y) c.at(x, y) = metal;
            // The pipe's mouth.
            const int mouth = rail - static_cast<int>(pitch * 0.9f);
            if (across > 0.3f && across < 0.7f)
                for (int y = mouth; y < mouth + static_cast<int>(pitch * 0.25f) && y < rail; ++y) c.at(x, y) = {0.08f, 0.05f, 0.04f};
        }
    }
    return c;
}

// The synthesizer: a dusk sky, two rows of hills and a bright wave across.
Canvas synth(int w, int h) {
    Canvas c(w, h);
    gradient(c, {0.10f, 0.08f, 0.25f}, {0.55f, 0.25f, 0.45f});
    const auto hill = [&](float base, float height, float waves, float phase, Rgb colour) {
        for (int x = 0; x < w; ++x) {
            const float t = static_cast<float>(x) / static_cast<float>(w);
            const int top = static_cast<int>(h * (base - height * (0.5f + 0.5f * std::sin(t * waves * 6.28318f + phase))));
            for (int y = std::max(top, 0); y < h; ++y) c.at(x, y) = colour;
        }
    };
    hill(0.78f, 0.18f, 1.5f, 0.6f, {0.20f, 0.12f, 0.30f});
    hill(0.92f, 0.14f, 2.3f, 2.0f, {0.08f, 0.06f, 0.14f});
    for (int x = 0; x < w; ++x) {
        const float t = static_cast<float>(x) / static_cast<float>(w);
        const float y = h * (0.38f + 0.12f * std::sin(t * 5.0f * 6.28318f) * std::exp(-2.0f * t));
        for (int dy = -3; dy <= 3; ++dy) {
            const int row = static_cast<int>(y) + dy;
            if (row >= 0 && row < h) c.at(x, row) = {0.45f, 0.85f, 1.0f};
        }
    }
    return c;
}

bool write_picture(const char* path, const Canvas& c) {
    return write_png(path, c.width, c.height, 3, [&](int x, int y, float* out) {
        const Rgb p = c.pixels[static_cast<std::size_t>(y) * c.width + x];
        out[0] = p.r;
        out[1] = p.g;
        out[2] = p.b;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: draw_level_pictures ORGAN_HIDDEN.png ORGAN_MIX.png SYNTH_HIDDEN.png SYNTH_MIX.png\n");
        return 2;
    }
    // The organ edition's pictures are one pixel narrower than the others'.
    const bool ok = write_picture(argv[1], organ(2079, 756)) && write_picture(argv[2], organ(2079, 483)) &&
                    write_picture(argv[3], synth(2080, 756)) && write_picture(argv[4], synth(2080, 483));
    return ok ? 0 : 1;
}

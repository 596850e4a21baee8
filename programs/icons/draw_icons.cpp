// Draws the two editions' window icons (256 x 256 RGBA PNG) at build time.
//   draw_icons ORGAN.png SYNTH.png
// Shapes are bold so they stay readable at 32 x 32; edges are smoothed by
// 4 x 4 supersampling. Everything is drawn here, from plain geometry.
#include "png_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int SIZE = 256;
constexpr int SUB = 4;

struct Colour {
    float r, g, b, a;
};

struct Canvas {
    std::vector<Colour> pixels = std::vector<Colour>(SIZE * SIZE, Colour{0, 0, 0, 0});

    // Paints `colour` where `inside(x, y)` holds, weighted by how much of each
    // pixel is covered.
    void fill(const std::function<bool(float, float)>& inside, Colour colour) {
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                int hits = 0;
                for (int sy = 0; sy < SUB; ++sy)
                    for (int sx = 0; sx < SUB; ++sx)
                        if (inside(x + (sx + 0.5f) / SUB, y + (sy + 0.5f) / SUB)) ++hits;
                if (hits == 0) continue;
                float cover = colour.a * hits / float(SUB * SUB);
                Colour& p = pixels[y * SIZE + x];
                float out_a = cover + p.a * (1 - cover);
                auto mix = [&](float src, float dst) { return out_a > 0 ? (src * cover + dst * p.a * (1 - cover)) / out_a : 0; };
                p = {mix(colour.r, p.r), mix(colour.g, p.g), mix(colour.b, p.b), out_a};
            }
    }
};

std::function<bool(float, float)> rounded_rect(float x0, float y0, float x1, float y1, float radius) {
    return [=](float x, float y) {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        float cx = std::clamp(x, x0 + radius, x1 - radius), cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

std::function<bool(float, float)> thick_line(const std::vector<std::pair<float, float>>& points, float width) {
    return [=](float x, float y) {
        for (size_t i = 1; i < points.size(); ++i) {
            auto [ax, ay] = points[i - 1];
            auto [bx, by] = points[i];
            float dx = bx - ax, dy = by - ay;
            float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
            float px = ax + t * dx - x, py = ay + t * dy - y;
            if (px * px + py * py <= width * width / 4) return true;
        }
        return false;
    };
}

// The organ: nine drawbars in their colours, pulled to a registration, on wood.
Canvas organ() {
    Canvas c;
    c.fill(rounded_rect(8, 8, 248, 248, 40), {0.36f, 0.20f, 0.10f, 1});
    c.fill(rounded_rect(20, 20, 236, 236, 30), {0.52f, 0.31f, 0.15f, 1});
    c.fill(rounded_rect(28, 40, 228, 60, 6), {0.18f, 0.10f, 0.05f, 1});  // the slot rail
    const Colour brown{0.45f, 0.22f, 0.10f, 1}, white{0.95f, 0.93f, 0.88f, 1}, black{0.10f, 0.09f, 0.09f, 1};
    const Colour colours[9] = {brown, brown, white, white, black, white, black, black, white};
    const float pulled[9] = {0.95f, 0.95f, 0.95f, 0.35f, 0.15f, 0.15f, 0.1f, 0.1f, 0.6f};
    for (int i = 0; i < 9; ++i) {
        float x = 34 + i * 21.5f;
        float bottom = 60 + pulled[i] * 160;
        c.fill(rounded_rect(x + 4, 50, x + 13, bottom, 3), {0.75f, 0.72f, 0.68f, 1});  // the shaft
        c.fill(rounded_rect(x, bottom - 26, x + 17, bottom, 5), colours[i]);          // the tab
    }
    return c;
}

// The synthesizer: a resonant filter curve over a saw wave, on deep blue.
Canvas synth() {
    Canvas c;
    c.fill(rounded_rect(8, 8, 248, 248, 40), {0.06f, 0.08f, 0.22f, 1});
    c.fill(rounded_rect(20, 20, 236, 236, 30), {0.10f, 0.14f, 0.34f, 1});
    std::vector<std::pair<float, float>> saw{{36, 200}, {96, 140}, {96, 200}, {156, 140}, {156, 200}, {216, 140}, {216, 200}};
    c.fill(thick_line(saw, 14), {0.98f, 0.45f, 0.80f, 1});
    std::vector<std::pair<float, float>> curve;
    for (int i = 0; i <= 60; ++i) {
        float f = i / 60.0f;
        float x = 36 + f * 180;
        float peak = 0.55f, q = 0.07f;
        float response = 1.0f / (1.0f + std::pow(std::max(0.0f, f - peak) / 0.12f, 4.0f));
        float bump = 0.55f * std::exp(-(f - peak) * (f - peak) / (2 * q * q));
        curve.push_back({x, 110 - 50 * response - 60 * bump + 30});
    }
    c.fill(thick_line(curve, 14), {0.40f, 0.92f, 1.0f, 1});
    return c;
}

bool write_icon(const char* path, const Canvas& canvas) {
    return write_png(path, SIZE, SIZE, 4, [&](int x, int y, float* out) {
        const Colour& p = canvas.pixels[y * SIZE + x];
        out[0] = p.r;
        out[1] = p.g;
        out[2] = p.b;
        out[3] = p.a;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_icons ORGAN.png SYNTH.png\n");
        return 2;
    }
    if (!write_icon(argv[1], organ()) || !write_icon(argv[2], synth())) {
        std::fprintf(stderr, "draw_icons: cannot write the icons\n");
        return 1;
    }
    return 0;
}

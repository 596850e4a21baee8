// Draws the two editions' window icons (256 x 256 RGBA PNG) at build time,
// and the song videos' end card icons: the editions', the companion program's
// and the piano edition's, each at 150 and 130 pixels.
//   draw_icons ORGAN.png SYNTH.png
//   draw_icons --card FOLDER     (FOLDER/{scribbane,tarnvik,quorzel,bellowyn}_{150,130}.png)
// Shapes are bold so they stay readable at 32 x 32; edges are smoothed by
// 4 x 4 supersampling. Everything is drawn here, from plain geometry laid out
// on a 256-unit square, so a smaller icon is the same drawing scaled down.
#include "png_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 256;  // the drawing's units, and the window icons' pixels
constexpr int SUB = 4;

struct Colour {
    float r, g, b, a;
};

struct Canvas {
    int size = SIZE;  // pixels a side
    std::vector<Colour> pixels = std::vector<Colour>(size * size, Colour{0, 0, 0, 0});

    // Paints `colour` where `inside(x, y)` holds, weighted by how much of each
    // pixel is covered.
    void fill(const std::function<bool(float, float)>& inside, Colour colour) {
        const float unit = float(SIZE) / size;  // drawing units a pixel
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                int hits = 0;
                for (int sy = 0; sy < SUB; ++sy)
                    for (int sx = 0; sx < SUB; ++sx)
                        if (inside((x + (sx + 0.5f) / SUB) * unit, (y + (sy + 0.5f) / SUB) * unit)) ++hits;
                if (hits == 0) continue;
                float cover = colour.a * hits / float(SUB * SUB);
                Colour& p = pixels[y * size + x];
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
Canvas organ(int size = SIZE) {
    Canvas c{size};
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
Canvas synth(int size = SIZE) {
    Canvas c{size};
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

// The companion composing program: a quill over a stave with a note, on ink blue.
Canvas scribbane(int size) {
    Canvas c{size};
    c.fill(rounded_rect(8, 8, 248, 248, 40), {0.08f, 0.16f, 0.26f, 1});
    c.fill(rounded_rect(20, 20, 236, 236, 30), {0.93f, 0.90f, 0.82f, 1});
    for (int i = 0; i < 5; ++i) c.fill(rounded_rect(36, 96 + i * 20.0f, 220, 100 + i * 20.0f, 2), {0.20f, 0.22f, 0.28f, 1});
    c.fill(thick_line({{84, 176}, {84, 76}}, 8), {0.10f, 0.10f, 0.14f, 1});
    c.fill([](float x, float y) { return (x - 70) * (x - 70) / 300 + (y - 178) * (y - 178) / 160 <= 1; },
           {0.10f, 0.10f, 0.14f, 1});
    c.fill(thick_line({{150, 210}, {226, 46}}, 22), {0.85f, 0.36f, 0.20f, 1});  // the quill
    c.fill(thick_line({{150, 210}, {140, 232}}, 8), {0.10f, 0.10f, 0.14f, 1});  // its nib
    return c;
}

// The piano edition: an octave of keys, white and black, on graphite.
Canvas tarnvik(int size) {
    Canvas c{size};
    c.fill(rounded_rect(8, 8, 248, 248, 40), {0.12f, 0.12f, 0.14f, 1});
    c.fill(rounded_rect(20, 20, 236, 236, 30), {0.22f, 0.22f, 0.26f, 1});
    for (int i = 0; i < 7; ++i) c.fill(rounded_rect(36 + i * 26.3f, 52, 58 + i * 26.3f, 204, 5), {0.96f, 0.95f, 0.92f, 1});
    for (const int i : {0, 1, 3, 4, 5})
        c.fill(rounded_rect(53 + i * 26.3f, 52, 67 + i * 26.3f, 140, 3), {0.08f, 0.08f, 0.09f, 1});
    return c;
}

bool write_icon(const std::string& path, const Canvas& canvas) {
    return write_png(path.c_str(), canvas.size, canvas.size, 4, [&](int x, int y, float* out) {
        const Colour& p = canvas.pixels[y * canvas.size + x];
        out[0] = p.r;
        out[1] = p.g;
        out[2] = p.b;
        out[3] = p.a;
    });
}

// The end card's eight icons into `folder`.
bool write_card_icons(const std::string& folder) {
    const struct {
        const char* word;
        Canvas (*draw)(int);
    } icons[] = {{"scribbane", scribbane}, {"tarnvik", tarnvik}, {"quorzel", synth}, {"bellowyn", organ}};
    for (const auto& icon : icons)
        for (const int size : {150, 130})
            if (!write_icon(folder + "/" + icon.word + "_" + std::to_string(size) + ".png", icon.draw(size))) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--card") {
        if (write_card_icons(argv[2])) return 0;
        std::fprintf(stderr, "draw_icons: cannot write the end card icons\n");
        return 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_icons ORGAN.png SYNTH.png | draw_icons --card FOLDER\n");
        return 2;
    }
    if (!write_icon(argv[1], organ()) || !write_icon(argv[2], synth())) {
        std::fprintf(stderr, "draw_icons: cannot write the icons\n");
        return 1;
    }
    return 0;
}

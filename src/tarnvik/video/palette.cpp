// The vivid colour of a picture: sampling into Lab bins, k-means over the bins,
// and the choice and brightening of the winning colour.
#include "tarnvik/video/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <limits>
#include <vector>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik::video::palette {
namespace {

// CIE Lab with the D65 white point; the two constants of the CIE standard as
// the exact fractions 216/24389 and 24389/27 give them.
constexpr double WHITE_X = 0.95047;
constexpr double WHITE_Z = 1.08883;
constexpr double LAB_EPSILON = 0.008856451679035631;
constexpr double LAB_KAPPA = 903.2962962962963;
constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

// Sampling: one pixel in `step`, step = byte length / 360,000, so a picture
// of any size costs about the same.
constexpr std::size_t SAMPLE_BYTES = 360'000;
constexpr std::size_t BIN_COUNT = 1U << 15;  // 5 bits of each channel
constexpr std::size_t MOST_CENTRES = 16;
constexpr int KMEANS_ROUNDS = 10;

// A group is colourful from this chroma on; hues this close (degrees) are one
// family; a family needs this share of the picture to be a candidate.
constexpr double COLOURFUL_CHROMA = 10.0;
constexpr double FAMILY_DEGREES = 15.0;
constexpr double LEAST_FAMILY_SHARE = 0.02;

// The note colour's lightness range and least chroma: dark colours vanish on
// the dark themes and pale ones on the light theme; below chroma 60 a colour
// reads as grey among the keys.
constexpr double LEAST_LIGHTNESS = 45.0;
constexpr double MOST_LIGHTNESS = 65.0;
constexpr double LEAST_CHROMA = 60.0;

// How far outside 0 … 1 a linear channel may lie and still count as in gamut
// (rounding in the Lab round trip).
constexpr double GAMUT_TOLERANCE = 0.001;

// A bin's sums while pixels are taken.
struct PaletteBin {
    double l = 0.0, a = 0.0, b = 0.0;
    std::uint64_t count = 0;
};

// A bin or a centre: its Lab colour and its weight (a bin's pixel count, a
// centre's share of the sampled pixels).
struct PaletteGroup {
    Lab lab;
    double weight = 0.0;
    std::uint16_t key = 0;  // the bin's key; the tie-break that keeps runs alike
};

// sRGB byte → linear light.
const std::array<double, 256>& linear_of_byte() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> out{};
        for (std::size_t v = 0; v < out.size(); ++v) {
            const double c = static_cast<double>(v) / 255.0;
            out[v] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return out;
    }();
    return table;
}

double lab_f(double t) { return t > LAB_EPSILON ? std::cbrt(t) : (LAB_KAPPA * t + 16.0) / 116.0; }

double lab_f_inverse(double f) {
    const double cube = f * f * f;
    return cube > LAB_EPSILON ? cube : (116.0 * f - 16.0) / LAB_KAPPA;
}

double squared_distance(const Lab& x, const Lab& y) {
    const double dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

double chroma_of(const Lab& lab) { return std::sqrt(lab.a * lab.a + lab.b * lab.b); }

// Degrees reduced into 0 … 360.
double reduced_degrees(double degrees) {
    const double r = std::fmod(degrees, 360.0);
    return r < 0.0 ? r + 360.0 : r;
}

double hue_of(const Lab& lab) { return reduced_degrees(std::atan2(lab.b, lab.a) * DEGREES_PER_RADIAN); }

double hue_distance(double one, double other) {
    const double d = reduced_degrees(one - other);
    return std::min(d, 360.0 - d);
}

// The sampled pixels' bins, heaviest first, then darkest first, then by key;
// `taken` becomes the number of sampled pixels.
std::vector<PaletteGroup> groups(std::span<const std::uint8_t> pixels, std::uint64_t& taken) {
    const std::array<double, 256>& linear = linear_of_byte();
    std::vector<PaletteBin> bins(BIN_COUNT);
    const std::size_t whole = pixels.size() / 3;
    const std::size_t step = std::max<std::size_t>(1, pixels.size() / SAMPLE_BYTES);
    taken = 0;
    for (std::size_t i = 0; i < whole; i += step) {
        const std::uint8_t* p = pixels.data() + 3 * i;
        const double r = linear[p[0]], g = linear[p[1]], b = linear[p[2]];
        const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / WHITE_X;
        const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
        const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / WHITE_Z;
        const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
        PaletteBin& bin = bins[((std::size_t{p[0]} >> 3) << 10) | ((std::size_t{p[1]} >> 3) << 5) | (p[2] >> 3U)];
        bin.l += 116.0 * fy - 16.0;
        bin.a += 500.0 * (fx - fy);
        bin.b += 200.0 * (fy - fz);
        ++bin.count;
        ++taken;
    }
    std::vector<PaletteGroup> out;
    out.reserve(BIN_COUNT);
    for (std::size_t key = 0; key < bins.size(); ++key) {
        const PaletteBin& bin = bins[key];
        if (bin.count == 0) continue;
        const double n = static_cast<double>(bin.count);
        out.push_back({{bin.l / n, bin.a / n, bin.b / n}, n, static_cast<std::uint16_t>(key)});
    }
    std::stable_sort(out.begin(), out.end(), [](const PaletteGroup& x, const PaletteGroup& y) {
        if (const auto by_weight = std::strong_order(y.weight, x.weight); by_weight != 0) return by_weight < 0;
        if (const auto by_lightness = std::strong_order(x.lab.l, y.lab.l); by_lightness != 0) return by_lightness < 0;
        return x.key < y.key;
    });
    return out;
}

// Up to 16 centres over the bins (in `groups`' order), seeded one by one at the
// bin farthest from every centre so far (weighted by √count), then moved for
// ten rounds. The centres that keep pixels, in centre order, with their shares
// of the `taken` pixels.
std::vector<PaletteGroup> kmeans(const std::vector<PaletteGroup>& bins, std::uint64_t taken) {
    const std::size_t k = std::min(bins.size(), MOST_CENTRES);
    if (k == 0) return {};
    std::vector<double> root_count(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) root_count[i] = std::sqrt(bins[i].weight);
    std::vector<Lab> centres{bins.front().lab};
    std::vector<double> nearest(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) nearest[i] = squared_distance(bins[i].lab, centres.front());
    while (centres.size() < k) {
        std::size_t pick = 0;
        double best = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < bins.size(); ++i) {
            const double score = root_count[i] * nearest[i];
            if (score >= best) {  // the last of equals
                best = score;
                pick = i;
            }
        }
        centres.push_back(bins[pick].lab);
        for (std::size_t i = 0; i < bins.size(); ++i)
            nearest[i] = tarnvik_core::numbers::min_number(nearest[i], squared_distance(bins[i].lab, centres.back()));
    }

    // The nearest centre of every bin, the lowest-numbered of equals; chosen
    // without branches, as the nearest centre of neighbouring bins is no
    // better foretold than a coin.
    std::vector<std::uint8_t> owners(bins.size());
    std::vector<double> counts(k);
    for (int round = 0; round < KMEANS_ROUNDS; ++round) {
        for (std::size_t i = 0; i < bins.size(); ++i) {
            std::size_t owner = 0;
            double closest = squared_distance(bins[i].lab, centres[0]);
            for (std::size_t c = 1; c < k; ++c) {
                const double d = squared_distance(bins[i].lab, centres[c]);
                const bool nearer = d < closest;
                closest = nearer ? d : closest;
                owner = nearer ? c : owner;
            }
            owners[i] = static_cast<std::uint8_t>(owner);
        }
        std::vector<Lab> sums(k);
        std::fill(counts.begin(), counts.end(), 0.0);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            const PaletteGroup& bin = bins[i];
            Lab& sum = sums[owners[i]];
            sum.l += bin.weight * bin.lab.l;
            sum.a += bin.weight * bin.lab.a;
            sum.b += bin.weight * bin.lab.b;
            counts[owners[i]] += bin.weight;
        }
        for (std::size_t c = 0; c < k; ++c)
            if (counts[c] > 0.0) centres[c] = {sums[c].l / counts[c], sums[c].a / counts[c], sums[c].b / counts[c]};
    }

    std::vector<PaletteGroup> out;
    const double all = static_cast<double>(taken);
    for (std::size_t c = 0; c < k; ++c) {
        const double share = counts[c] / all;
        if (share > 0.0) out.push_back({centres[c], share, 0});
    }
    return out;
}

// The first colour that fits sRGB at `lightness` and hue `hue_degrees`, from
// chroma `chroma` down in steps of 1 while above 0; then the grey of that
// lightness; then mid grey.
text::Rgb fitted(double lightness, double hue_degrees, double chroma) {
    const double radians = hue_degrees / DEGREES_PER_RADIAN;
    const double cos_h = std::cos(radians), sin_h = std::sin(radians);
    for (double c = chroma; c > 0.0; c -= 1.0)
        if (const auto out = rgb({lightness, c * cos_h, c * sin_h})) return *out;
    if (const auto grey = rgb({lightness, 0.0, 0.0})) return *grey;
    return {128, 128, 128};
}

// A colour for pictures without one: a quiet blue-grey (lightness 60, hue 250°,
// chroma 5: NO_COLOUR).
text::Rgb without_colour() { return fitted(60.0, 250.0, 5.0); }

}  // namespace

text::Rgb vivid(std::span<const std::uint8_t> pixels) {
    std::uint64_t taken = 0;
    const std::vector<PaletteGroup> bins = groups(pixels, taken);
    const std::vector<PaletteGroup> centres = kmeans(bins, taken);

    struct Colourful {
        Lab lab;
        double share, chroma, hue, family = 0.0;
    };
    std::vector<Colourful> colourful;
    for (const PaletteGroup& g : centres) {
        const double chroma = chroma_of(g.lab);
        if (chroma >= COLOURFUL_CHROMA) colourful.push_back({g.lab, g.weight, chroma, hue_of(g.lab)});
    }
    if (colourful.empty()) return without_colour();

    double largest_family = 0.0;
    for (Colourful& one : colourful) {
        for (const Colourful& other : colourful)
            if (hue_distance(one.hue, other.hue) <= FAMILY_DEGREES) one.family += other.share;
        largest_family = std::max(largest_family, one.family);
    }

    const Colourful* winner = nullptr;
    double best = -std::numeric_limits<double>::infinity();
    for (const Colourful& c : colourful) {
        if (c.family < LEAST_FAMILY_SHARE) continue;
        const double score = 0.25 * (1.0 - std::abs(c.lab.l - 55.0) / 55.0) +
                             0.3 * c.family / std::max(largest_family, 1e-9) +
                             0.45 * std::min(c.chroma / 80.0, 1.0);
        if (score >= best) {  // the later of equals
            best = score;
            winner = &c;
        }
    }
    if (winner == nullptr) return without_colour();
    return fitted(std::clamp(winner->lab.l, LEAST_LIGHTNESS, MOST_LIGHTNESS), winner->hue,
                  std::max(winner->chroma, LEAST_CHROMA));
}

std::optional<text::Rgb> rgb(Lab lab) {
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0;
    const double fz = fy - lab.b / 200.0;
    const double x = WHITE_X * lab_f_inverse(fx);
    const double y = lab_f_inverse(fy);
    const double z = WHITE_Z * lab_f_inverse(fz);
    const std::array<double, 3> linear{
        3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
        -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
        0.0556434 * x - 0.2040259 * y + 1.0572252 * z,
    };
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double c = linear[i];
        if (!(c >= -GAMUT_TOLERANCE && c <= 1.0 + GAMUT_TOLERANCE)) return std::nullopt;  // NaN too
        const double clamped = std::clamp(c, 0.0, 1.0);
        const double encoded = clamped <= 0.0031308 ? 12.92 * clamped : 1.055 * std::pow(clamped, 1.0 / 2.4) - 0.055;
        out[i] = static_cast<std::uint8_t>(std::clamp(std::round(encoded * 255.0), 0.0, 255.0));
    }
    return text::Rgb{out[0], out[1], out[2]};
}

}  // namespace tarnvik::video::palette

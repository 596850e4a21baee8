/*
 * Tests for the velocity-to-level curve that levels() measures for a synthesizer sound: its shape,
 * when two sounds share one measurement, how the engine stretches it to the "dynamics" range, and
 * how curves are stored on disk, rejected when damaged, found by another process and dropped from
 * memory. The fixture points QUORZEL_KEPT_DIR at a fresh folder per test, so stored curves never
 * carry over between tests. Curves are stored under key(params, rate, quality, seed), and each
 * test uses its own last argument so their keys stay apart.
 */
#include "tarnvik_core/stream/dynamics.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/kept.hpp"
#include "tarnvik_core/stream/subtractive.hpp"

namespace tarnvik_core::stream::dynamics {
namespace {

constexpr double RATE = 24000.0;  // the curve at a lower rate measures faster
constexpr auto REGULAR = render::QualityLevel::Regular;

// Each test keeps its curves in a folder of its own.
class Dynamics : public ::testing::Test {
protected:
    // The folder name holds the process id and test name, and it is wiped before use, so no curve
    // left by an earlier run can be served.
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = std::filesystem::temp_directory_path() / ("dynamics-test-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        ::setenv("QUORZEL_KEPT_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUORZEL_KEPT_DIR");
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

// Starts from default Params and overwrites only the listed rows, found by name through
// subtractive::row.
params::Params sound(std::initializer_list<std::pair<const char*, double>> rows) {
    params::Params p;
    for (const auto& [name, value] : rows) p.values[subtractive::row(name)] = value;
    return p;
}

// A synthesizer sound whose level follows the velocity over 30 dB.
params::Params touchy() { return sound({{"velocity_amp", 1}, {"filter_velocity", 0}, {"drift", 0}}); }

// 128 doubles of 8 bytes make the 1024 bytes; the raw copy is the stored form, so tests can plant
// and compare files.
std::vector<std::uint8_t> bytes_of(const Levels& levels) {
    std::vector<std::uint8_t> bytes(1024);
    std::memcpy(bytes.data(), levels.data(), 1024);  // the machine is little-endian
    return bytes;
}

// The rules every served curve keeps: velocity 127 is 0 dB, velocity 0 copies velocity 1, and the
// level never falls as velocity rises.
void expect_a_curve(const Levels& l) {
    EXPECT_EQ(l[127], 0.0);
    EXPECT_EQ(l[0], l[1]);
    for (int v = 1; v < 128; ++v) EXPECT_LE(l[v - 1], l[v]) << v;
}

TEST_F(Dynamics, TheCurveRisesWithVelocity) {
    auto curve = levels(touchy(), RATE, REGULAR, 1);
    expect_a_curve(*curve);
    // 30 dB of velocity response at velocity 1, about half of it at 64.
    EXPECT_NEAR((*curve)[1], -30.0 * 126.0 / 127.0, 1.5);
    EXPECT_LT((*curve)[64], -10.0);
    EXPECT_GT((*curve)[64], -20.0);
}

TEST_F(Dynamics, RowsThatDoNotChangeTheResponseShareOneCurve) {
    params::Params a = touchy(), b = touchy();
    ASSERT_TRUE(b.set("gain", 6));
    ASSERT_TRUE(b.set("eq_1k", -3));
    ASSERT_TRUE(b.set("reverb_amount", 0.4));
    ASSERT_TRUE(b.set("dynamics", 30));
    // EXPECT_EQ compares the returned handles, so equality means the same measured curve object
    // was handed out twice.
    EXPECT_EQ(levels(a, RATE, REGULAR, 2), levels(b, RATE, REGULAR, 2));  // one measurement, shared
    ASSERT_TRUE(b.set("osc1_level", 0.5));
    EXPECT_NE(levels(a, RATE, REGULAR, 2), levels(b, RATE, REGULAR, 2));
}

TEST_F(Dynamics, ASilentSoundIsFlat) {
    const params::Params silent = sound({{"osc1_level", 0}, {"osc2_level", 0}, {"sub_level", 0}, {"noise_level", 0}, {"ring_level", 0}});
    // A sound with every source at zero measures flat at 0 dB, and the engine then gives gain 1
    // for every velocity even with a 20 dB range.
    auto curve = levels(silent, RATE, REGULAR, 3);
    for (double level : *curve) EXPECT_EQ(level, 0.0);
    params::Params ranged = silent;
    ASSERT_TRUE(ranged.set("dynamics", 20));
    subtractive::SubtractiveEngine engine(ranged, RATE, REGULAR, 3);
    for (int v = 0; v < 128; ++v) EXPECT_EQ(engine.velocity_gain(static_cast<std::uint8_t>(v)), 1.0f);
}

TEST_F(Dynamics, TheSynthesizerStretchesTheCurveToTheRange) {
    const Levels own = *levels(touchy(), RATE, REGULAR, 4);
    for (double range : {3.0, 6.0, 45.0}) {
        params::Params p = touchy();
        ASSERT_TRUE(p.set("dynamics", range));
        subtractive::SubtractiveEngine engine(p, RATE, REGULAR, 4);
        const double wanted = std::max(range, 6.0);  // 3 dB is taken as 6
        // Velocity 1 ends `wanted` dB under 127; the rest in proportion.
        EXPECT_NEAR(20 * std::log10(engine.velocity_gain(1)) + own[1], -wanted, 1e-4) << range;
        // The engine's gain scales the own curve. With own[1] near -29.76 and range 45, the factor
        // is 45 / 29.76 - 1 ≈ 0.51, so velocity 64 ends at about 1.51 times own[64].
        EXPECT_NEAR(20 * std::log10(engine.velocity_gain(64)), own[64] * (wanted / -own[1] - 1), 1e-4) << range;
        EXPECT_EQ(engine.velocity_gain(127), 1.0f);
    }
}

TEST_F(Dynamics, AStoredCurveIsServedFromDisk) {
    Levels planted{};
    // Velocities 0 and 1 both give -31.5 dB and 127 gives 0, so the planted curve passes the rules
    // yet differs from any measurement.
    for (int v = 0; v < 128; ++v) planted[v] = -0.25 * (127 - std::max(v, 1));
    const std::string text = key(touchy(), RATE, REGULAR, 5);
    kept::write(kept::DYNAMICS, text, bytes_of(planted));
    EXPECT_EQ(*levels(touchy(), RATE, REGULAR, 5), planted);
}

TEST_F(Dynamics, ADamagedStoredCurveIsMeasuredAgainAndReplaced) {
    // Four faults: levels falling with velocity, a NaN, velocity 127 at +1 dB instead of 0, and
    // 1000 bytes instead of 1024.
    Levels falling{}, nan{}, off_zero{};
    for (int v = 0; v < 128; ++v) {
        falling[v] = v == 127 ? 0.0 : -0.1 * v;
        nan[v] = -0.1 * (127 - v);
        off_zero[v] = -0.1 * (127 - v) + 1.0;
    }
    nan[20] = std::nan("");
    const std::vector<std::vector<std::uint8_t>> damaged = {bytes_of(falling), bytes_of(nan), bytes_of(off_zero),
                                                            std::vector<std::uint8_t>(1000, 0)};
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::uint64_t seed = 100 + i;
        const std::string text = key(touchy(), RATE, REGULAR, seed);
        kept::write(kept::DYNAMICS, text, damaged[i]);
        auto curve = levels(touchy(), RATE, REGULAR, seed);
        expect_a_curve(*curve);
        // Each planted curve sits above -20 dB at velocity 1 (-0.1, -12.6, -11.6), so a lower
        // value proves a fresh measurement replaced it.
        EXPECT_LT((*curve)[1], -20.0) << i;
        EXPECT_EQ(kept::read(kept::DYNAMICS, text), bytes_of(*curve)) << i;
    }
}

TEST_F(Dynamics, ASecondProcessFindsTheCurveOnDisk) {
    const params::Params p = touchy();
    // The first process measures and stores the curve.
    EXPECT_EXIT(
        {
            levels(p, RATE, REGULAR, 6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::optional<std::vector<std::uint8_t>> stored = kept::read(kept::DYNAMICS, key(p, RATE, REGULAR, 6));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1024u);
    // This process has never measured it, and gets the stored curve.
    EXPECT_EQ(bytes_of(*levels(p, RATE, REGULAR, 6)), *stored);
}

TEST_F(Dynamics, TheMemoryKeepsAtMost64Sounds) {
    Levels flat{};
    auto shared = [&](int i) {
        params::Params p = touchy();
        p.values[subtractive::row("osc1_pw")] = 0.1 + 0.01 * i;
        return levels(p, RATE, REGULAR, 7);
    };
    // A flat curve is stored for all 65 sounds first, so every call reads from disk and none
    // measures.
    for (int i = 0; i < 65; ++i) {
        params::Params p = touchy();
        p.values[subtractive::row("osc1_pw")] = 0.1 + 0.01 * i;
        kept::write(kept::DYNAMICS, key(p, RATE, REGULAR, 7), bytes_of(flat));
    }
    auto first = shared(0);
    EXPECT_EQ(shared(0), first);
    for (int i = 1; i < 65; ++i) shared(i);  // the 65th empties the memory
    auto again = shared(0);
    // A new handle with equal values shows that the first sound was dropped from memory and read
    // from disk again.
    EXPECT_NE(again, first);   // from the disk
    EXPECT_EQ(*again, *first);
}

}  // namespace
}  // namespace tarnvik_core::stream::dynamics

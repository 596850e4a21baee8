// Every engine's output, sample for sample, as a fingerprint of its bits: the
// engines' speed work (vector kernels, rest paths, narrower voice groups) must
// leave each render as it is. A short script per engine plays chords, moves the
// speaker, swell and wheel controllers, lets go and runs on into silence, in
// 1024-frame blocks and in 128-frame pieces (the live size, where the room
// works in its piece mode). A changed fingerprint means the sound changed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/kernel.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/pipe/stops.hpp"
#include "tarnvik_core/reverb/scratch_cache.hpp"
#include "tarnvik_core/stream/factory.hpp"
#include "tarnvik_core/stream/layers.hpp"

// A namespace of this file's own: the unity build puts it beside other tests.
namespace tarnvik_core::stream::render_fingerprint {
namespace {

using midi::EventKind;
using Rows = std::initializer_list<std::pair<std::string_view, double>>;

constexpr double RATE = 48000.0;
constexpr std::uint64_t SEED = 11;

params::Params sound(Rows rows) {
    params::Params p;
    for (const auto& [name, value] : rows) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

params::Params tonewheel() {
    return sound({{"engine", 1}, {"manuals", 1}, {"upper_4", 6}, {"upper_2", 5}, {"lower_16", 4}, {"perc", 1},
                  {"vibrato", 6}, {"key_click", 0.6}, {"drive", 0.5}, {"speaker", 1}, {"speaker_speed", 0},
                  {"reverb_amount", 0}});
}

// Without the drive, whose offset filter keeps a tail for seconds, the swell
// pedal, the scanner and the speaker come to rest within the script.
params::Params tonewheel_undriven() {
    return sound({{"engine", 1}, {"upper_4", 6}, {"upper_2", 5}, {"vibrato", 6}, {"drive", 0}, {"speaker", 1},
                  {"speaker_speed", 0}, {"reverb_amount", 0}});
}

// The tonewheel organ with its fast speaker in a true-stereo room.
params::Params tonewheel_room() {
    return sound({{"engine", 1}, {"upper_16", 8}, {"upper_8", 8}, {"upper_4", 4}, {"lower_8", 6}, {"drive", 0.3},
                  {"speaker", 1}, {"speaker_speed", 1}, {"reverb_amount", 0.5}, {"reverb_decay", 1.0}});
}

params::Params pipes() {
    params::Params p = sound({{"engine", 2}, {"pipe_manuals", 1}, {"pipe_sw_to_gt", 1}, {"reverb_amount", 0}});
    for (const tarnvik_core::pipe::Stop& stop : tarnvik_core::pipe::STOPS) (void)p.set(stop.param, 1);
    return p;
}

params::Params analog() {
    return sound({{"engine", 0}, {"osc1_wave", 0}, {"osc2_wave", 1}, {"osc2_level", 0.7}, {"osc2_semi", 7},
                  {"osc_sync", 1}, {"ring_level", 0.3}, {"unison_count", 3}, {"filter_cutoff", 1200},
                  {"filter_resonance", 0.6}, {"filter_env", 2}, {"lfo_filter", 0.5}, {"amp_sustain", 1},
                  {"amp_release", 0.1}, {"reverb_amount", 0}});
}

params::Params fm() {
    return sound({{"engine", 0}, {"osc1_wave", 5}, {"fm_feedback", 0.4}, {"op2_level", 0.8}, {"op2_ratio", 2},
                  {"amp_sustain", 1}, {"amp_release", 0.1}, {"filter_cutoff", 20000}, {"reverb_amount", 0}});
}

params::Params drawbars() {
    return sound({{"engine", 0}, {"osc1_wave", 4}, {"organ_16", 8}, {"organ_8", 8}, {"organ_4", 6},
                  {"organ_perc", 0.3}, {"organ_click", 0.1}, {"amp_sustain", 1}, {"amp_release", 0.1},
                  {"reverb_amount", 0}});
}

// FNV-1a over the bits of both channels.
// The peak shows that the script was heard at all.
struct Fingerprint {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    float peak = 0.0f;
    void add(std::span<const float> samples) {
        for (const float x : samples) {
            peak = std::max(peak, std::fabs(x));
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xff;
                hash *= 0x100000001b3ull;
            }
        }
    }
};

// The script, by frame: a lone note, then a chord (a lone voice and a group of
// voices), the speaker to fast and back, the swell half shut, a bend, all let
// go at 0.9 s, and silence to 2.2 s (the stages' rest paths).
void play_at(Engine& engine, std::uint64_t frame, std::size_t offset) {
    const auto at = [&](double seconds) { return frame == static_cast<std::uint64_t>(seconds * RATE); };
    const auto on = [&](std::uint8_t channel, std::uint8_t key) {
        engine.event_on(offset, channel, EventKind::NoteOn{key, 100});
    };
    if (at(0.0)) on(0, 60);
    if (at(0.256)) {
        for (std::uint8_t key : {64, 67, 72}) on(0, key);
        on(1, 48);
        on(2, 36);
    }
    if (at(0.384)) engine.event_on(offset, 0, EventKind::Control{1, 127});
    if (at(0.512)) engine.event_on(offset, 0, EventKind::Control{11, 60});
    if (at(0.640)) engine.event_on(offset, 0, EventKind::Bend{3000});
    if (at(0.768)) engine.event_on(offset, 0, EventKind::Control{1, 0});
    if (at(0.896)) {
        for (std::uint8_t key : {60, 64, 67, 72}) engine.event_on(offset, 0, EventKind::NoteOff{key});
        engine.event_on(offset, 1, EventKind::NoteOff{48});
        engine.event_on(offset, 2, EventKind::NoteOff{36});
    }
}

constexpr std::uint64_t LENGTH = static_cast<std::uint64_t>(2.2 * RATE);

// `late` delays the script by a multiple of 128 frames: 384 puts its events
// inside the 1024-frame blocks, where they split a block's generation.
Fingerprint render(Engine& engine, bool in_pieces, std::uint64_t late) {
    const std::size_t step = in_pieces ? 128 : 1024;
    if (in_pieces) (void)engine.pieces();
    std::vector<float> left(1024), right(1024);
    Fingerprint print;
    for (std::uint64_t frame = 0; frame < LENGTH; frame += step) {
        // Events fall on 128-frame marks, so both ways hear them at the same frame.
        for (std::size_t offset = 0; offset < step; offset += 128)
            if (frame + offset >= late) play_at(engine, frame + offset - late, offset);
        if (in_pieces) {
            engine.process_piece(std::span(left).first(step), std::span(right).first(step));
        } else {
            engine.process(left, right);
        }
        print.add(std::span(left).first(step));
        print.add(std::span(right).first(step));
    }
    return print;
}

std::unique_ptr<Engine> made(const params::Params& params) {
    return build(params, RATE, render::QualityLevel::Regular, SEED);
}

// Four layers on the channels the script plays: the tonewheel organ, the pipes
// an octave down, the analog voice and the FM voice.
std::unique_ptr<Engine> four_layers() {
    auto mix = std::make_unique<layers::LayerMix>(RATE);
    mix->set(0, made(tonewheel()), layers::LayerSettings{});
    mix->set(1, made(pipes()), layers::LayerSettings{.level_db = -3.0f, .octave = -1});
    mix->set(2, made(analog()), layers::LayerSettings{.level_db = -6.0f, .delay_ms = 20.0f, .channels = 1});
    mix->set(3, made(fm()), layers::LayerSettings{.level_db = -6.0f, .channels = 1});
    return mix;
}

struct Case {
    const char* name;
    std::unique_ptr<Engine> (*make)();
    std::uint64_t blocks;
    std::uint64_t pieces;
    std::uint64_t late = 0;  // frames the script starts late
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RenderFingerprint : public testing_support::ScratchCache, public ::testing::WithParamInterface<Case> {};

// The fingerprints are those of the AVX2 kernels: the tonewheels' bus sums
// run in partial sums there, which may differ from the plain sums in the last bits.
TEST_P(RenderFingerprint, StaysTheSame) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "fingerprints of the AVX2 kernels; no AVX2 on this processor";
    const Case& c = GetParam();
    const Fingerprint blocks = render(*c.make(), false, c.late);
    const Fingerprint pieces = render(*c.make(), true, c.late);
    EXPECT_GT(blocks.peak, 0.01f);
    EXPECT_GT(pieces.peak, 0.01f);
    EXPECT_EQ(blocks.hash, c.blocks) << c.name << " in blocks";
    EXPECT_EQ(pieces.hash, c.pieces) << c.name << " in pieces";
}

INSTANTIATE_TEST_SUITE_P(
    Engines, RenderFingerprint,
    ::testing::Values(Case{"tonewheel", [] { return made(tonewheel()); }, 10142950735344391515ull, 7122451770357345151ull},
                      Case{"tonewheel_undriven", [] { return made(tonewheel_undriven()); }, 15165313806294606223ull, 18198666930577265191ull},
                      Case{"pipes", [] { return made(pipes()); }, 2112336619850970068ull, 1492167323078536157ull},
                      Case{"analog", [] { return made(analog()); }, 2464938827282995193ull, 18378262160045457338ull},
                      Case{"fm", [] { return made(fm()); }, 2841989714510052533ull, 5715029681667729925ull},
                      Case{"drawbars", [] { return made(drawbars()); }, 4308389524031016065ull, 4450419235679504021ull},
                      Case{"four_layers", four_layers, 12881809413961441479ull, 8330859284038622676ull},
                      Case{"tonewheel_room_late", [] { return made(tonewheel_room()); }, 5222383227780637091ull, 5048858678866957484ull, 384}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnvik_core::stream::render_fingerprint

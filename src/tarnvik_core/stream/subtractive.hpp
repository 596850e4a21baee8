#pragma once
// The synthesizer engine: analog-style subtractive voices, a drawbar organ and
// a four-operator FM voice, played through chorus, echo, equaliser and room.
//
//   events ─► apply (voices start, steal, glide, bend, release)
//                │
//   per voice:   control every 16 samples (glide, LFO, filter envelope, increments, cutoff)
//                render_voice: unison copies of osc 1 + osc 2 (ring, sync), sub, noise
//                              or drawbars, or FM operators ─► DC block ─► amplitude envelope
//                │
//   all voices:  ladder filter, 32 lanes a call ─► sum ─► DC block ─► chorus ─► echo ─► EQ ─► room ─► gain
//                (a lone mono voice runs its ladder lane in its own sample loop)
//
// A `Patch` is read once from the parameters when the engine is built; every
// parameter change builds a new engine (`retune` answers false). The engine
// works in 32-bit floats. A block is split into segments only where events
// fall; each segment renders every voice, then filters all voices at once.
//
// Nothing is allocated while rendering: the voices live in a pool of
// polyphony + 1 slots made with the engine (a new voice is made in a free slot
// before the one it replaces leaves), the filter inputs exist for every slot,
// and the event queue is reserved ahead for many more events than a block
// brings (only a flood beyond that makes it grow).
//
// Sections: [section] patch · [section] voices · [section] engine
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik_core/analog/effects.hpp"
#include "tarnvik_core/analog/ladder.hpp"
#include "tarnvik_core/analog/osc.hpp"
#include "tarnvik_core/analog/tables.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/events.hpp"

namespace tarnvik_core::wavetable {
struct Wavetable;
}
namespace tarnvik_core::eq {
class Eq;
}

namespace tarnvik_core::stream::subtractive {

// [section] patch

// An oscillator's wave; `Table` (the wavetable) is meaningful for oscillator 1 only.
enum class Wave : std::uint8_t { Saw = 0, Pulse = 1, Triangle = 2, Sine = 3, Table = 4 };

enum class VoiceMode : std::uint8_t { Poly = 0, Mono = 1, Legato = 2 };

// Note values in beats for the sync rows 0..9 (index 0, "free", is never a length).
inline constexpr std::array<double, 10> NOTE_BEATS = {0.0, 4.0, 2.0,  1.0,       0.5,
                                                      0.25, 1.5, 0.75, 2.0 / 3.0, 1.0 / 3.0};

// The synthesizer's reading of the parameter rows osc1_wave .. op4_sustain,
// in the units the voices use every 16 samples and every sample.
struct Patch {
    Wave osc1_wave = Wave::Saw;
    bool drawbar_mode = false;  // osc1_wave 4: the drawbar organ instead of the oscillators
    bool fm_mode = false;       // osc1_wave 5: four FM operators instead of the oscillators
    std::array<float, 2> pw{};  // pulse widths of oscillators 1 and 2, 0.05..0.95
    float osc1_shift = 0.0f;    // semitones (octaves x 12)
    float osc1_level = 0.0f;
    std::size_t wt_table = 0;  // 0..5
    float wt_position = 0.0f;  // 0..1
    float wt_env = 0.0f;
    float wt_lfo = 0.0f;
    Wave osc2_wave = Wave::Saw;
    float osc2_semi = 0.0f;    // semitones
    float osc2_detune = 0.0f;  // semitones
    float osc2_level = 0.0f;
    bool sync = false;
    float osc2_env = 0.0f;  // semitones per unit of filter envelope
    float ring_level = 0.0f;
    float sub_level = 0.0f;
    float noise_level = 0.0f;
    std::size_t unison = 1;        // 1..7 copies
    float unison_detune = 0.0f;    // semitones
    float unison_width = 0.0f;     // 0..1
    float log2_cutoff = 0.0f;      // log2 of the cutoff in Hz
    float resonance = 0.0f;        // 0..1.2
    float drive = 0.0f;            // 0..1
    float filter_env = 0.0f;       // octaves
    float filter_keytrack = 0.0f;
    float filter_velocity = 0.0f;  // octaves
    bool filter_off = false;       // the ladder is bypassed
    double fenv_attack_s = 0.0, fenv_decay_s = 0.0, fenv_sustain = 0.0, fenv_release_s = 0.0;
    double amp_attack_s = 0.0, amp_decay_s = 0.0, amp_sustain = 0.0, amp_release_s = 0.0;
    float velocity_amp = 0.0f;    // 0..1
    std::uint8_t lfo_wave = 0;    // 0 sine, 1 triangle, 2 square, 3 falling saw, 4 sample and hold
    float lfo_rate_hz = 0.0f;
    std::size_t lfo_sync = 0;     // 0 (free) .. 9, an index into NOTE_BEATS
    float lfo_delay_s = 0.0f;
    float lfo_pitch = 0.0f;       // semitones
    float lfo_filter = 0.0f;      // octaves
    float lfo_amp = 0.0f;         // 0..1
    float lfo_pw = 0.0f;
    float wheel_vibrato = 0.0f;   // semitones
    VoiceMode voice_mode = VoiceMode::Poly;
    std::size_t polyphony = 1;    // 1..64
    float glide_s = 0.0f;
    float bend_range = 0.0f;      // semitones
    float drift = 0.0f;           // 0..1
    std::array<float, 9> drawbars{};  // linear gains, 16' .. 1'
    float organ_click = 0.0f;
    float organ_perc = 0.0f;
    float perc_harmonic = 2.0f;   // 2 or 3
    float perc_decay_s = 0.02f;
    std::size_t fm_algorithm = 0; // 0..7
    float fm_feedback = 0.0f;     // 0..0.35
    float fm_velocity = 0.0f;     // 0..1
    std::array<float, 4> op_ratio{};
    std::array<float, 4> op_level2{};  // levels squared
    std::array<float, 4> op_decay_s{};  // at least 0.005
    std::array<float, 4> op_sustain{};

    // Reads the rows from one value per parameter-table row.
    static Patch from(std::span<const double> values);
};

// The row of a code name; a name the table lacks ends the program with "unknown param {}".
std::size_t row(std::string_view name);

// [section] voices

enum class Stage : std::uint8_t { Attack = 0, Decay = 1, Release = 2, Done = 3 };

// One envelope: its level and the per-sample steps (1 - coefficient) of its stages.
struct Env {
    float level = 0.0f;
    float attack = 0.0f;
    float decay = 0.0f;
    float release = 0.0f;
    float sustain = 0.0f;  // 0..1
    Stage stage = Stage::Done;
};

// A one-pole high-pass at a few hertz that takes out DC: a narrow pulse's mean
// and the saw's offset from its step corrections in each voice's oscillator
// mix before the ladder, and what remains in the voices' sum. An offset wastes
// headroom and thumps as notes start and end.
struct DcBlock {
    float in = 0.0f;   // the last input
    float out = 0.0f;  // the last output

    float run(float x, float pole) noexcept {
        out = x - in + pole * out;
        in = x;
        return out;
    }
};

inline constexpr std::size_t MAX_UNISON = 7;
inline constexpr int RING = analog::RING;  // 64 slots; a correction ring is 2 x 64 (left, right)

// The last value of a pure function of one float, kept for the next control
// step: its argument seldom moves between steps (a held note without vibrato
// or filter modulation), and the same argument, bit for bit, gives the same value.
template <typename T>
struct Memo {
    std::uint32_t bits = 0;
    bool set = false;
    T value{};

    template <typename F>
    T of(float x, F f) noexcept {
        const auto b = std::bit_cast<std::uint32_t>(x);
        if (!set || b != bits) {
            value = f(x);
            bits = b;
            set = true;
        }
        return value;
    }
};

// One detuned copy of the voice's two oscillators.
struct UnisonCopy {
    analog::Osc osc1, osc2;
    std::array<float, RING> tri1{}, tri2{};         // the triangles' own rings
    std::array<float, 2 * RING> fix1{}, fix2{};     // per-oscillator corrections (with ring modulation)
    float pan_l = 1.0f, pan_r = 0.0f;
    float detune = 0.0f;  // semitones
    float wander = 0.0f;  // slow drift, semitones
    Memo<float> exp2_1, exp2_2;  // the control step's powers of two for the oscillators' increments
};

struct Voice {
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;  // 1..127
    bool held = false;          // the key is down
    bool sustained = false;     // the key is up but the pedal holds the note
    std::uint64_t started = 0;  // the engine's note counter at creation
    Env amp, fenv;
    std::size_t copy_count = 0;  // unison copies in use
    std::array<UnisonCopy, MAX_UNISON> copies;
    std::array<std::array<float, 2>, MAX_UNISON> incs{};  // per copy, oscillators 1 and 2
    float pitch = 0.0f, target = 0.0f;  // key units
    bool slide = false;
    float slide_time = 0.0f;  // s
    float bend_now = 0.0f, bend_target = 0.0f, bend_tau = 0.1f;  // cents, cents, s
    float vib_depth = 0.0f, vib_phase = 0.0f;                     // cents, cycles
    float age = 0.0f;                                             // s
    float lfo_phase = 0.0f, lfo_held = 0.0f;
    std::uint64_t lfo_rng = 0;
    std::uint64_t noise_rng = 0;
    float vel_gain = 1.0f;
    float cutoff_drift = 0.0f;  // octaves
    std::array<float, 2> pw{};
    std::uint32_t countdown = 16;  // samples until the next control step
    std::array<float, 2 * RING> fix{};
    std::uint32_t fix_pos = 0;
    std::array<analog::LadderState, 2> lanes{};
    float g = 0.0f, g_step = 0.0f, res_scale = 1.0f;
    float fenv_now = 0.0f;
    float tremolo = 1.0f, tremolo_step = 0.0f;  // the LFO's level, ramped across each control step
    std::array<DcBlock, 2> dc{};                // left, right
    float sub_phase = 0.0f, sub_inc = 0.0f, base_inc = 0.0f;
    std::array<float, 4> op_env{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> op_amp{}, op_step{}, op_inc{}, op_phase{};
    std::array<float, 2> fm_fb{};
    std::uint32_t mip = 0;
    float wt_pos = 0.0f, wt_step = 0.0f;
    std::array<float, 9> bar_phase{};
    float perc_phase = 0.0f, perc_level = 0.0f, click_level = 0.0f;
    // The control step's library functions of arguments that seldom move.
    Memo<float> glide_exp, bend_exp, sub_exp2, base_exp2, fm_depth_exp2, fm_level_exp2;
    std::array<Memo<float>, 4> op_decay_exp;
    Memo<analog::LadderCoefficients> ladder;  // by log2 of the cutoff

    std::span<UnisonCopy> copy_list() noexcept { return {copies.data(), copy_count}; }
    std::span<const UnisonCopy> copy_list() const noexcept { return {copies.data(), copy_count}; }
};

// One voice's input to the ladder for the current segment.
struct FilterIn {
    std::array<std::vector<float>, 2> x;  // left and right inputs; the ladder leaves its outputs here
    std::vector<float> g;                 // ladder coefficient per frame
    std::vector<float> res;               // resonance per frame
    std::vector<float> gain;              // output factor per frame
    std::size_t len = 0;                  // frames written in this segment

    FilterIn();
};

// Where a lone mono voice writes the engine's outputs through the sum's DC block.
struct LoneOut {
    float* left;
    float* right;
    DcBlock* dc;
    float pole;
};

// An articulation waiting for a key's next note-on: 0 none, 1 slide, 2 bend, 3 vibrato.
struct PendingArt {
    std::uint8_t art = 0;
    std::uint8_t amount = 0;
};

// [section] engine

class SubtractiveEngine final : public Engine {
public:
    SubtractiveEngine(const params::Params& params, double rate, render::QualityLevel quality, std::uint64_t seed);
    ~SubtractiveEngine() override;

    void event(std::size_t offset, midi::EventKind kind) override;
    void process(std::span<float> left, std::span<float> right) override;
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override;
    bool idle() const override;
    std::size_t active_voices() const override { return voices_.size(); }
    std::optional<TakenRoom> take_room() override;

    // For tests and statistics: the sounding voices in creation order.
    std::size_t voice_count() const noexcept { return voices_.size(); }
    const Voice& voice(std::size_t i) const noexcept { return pool_[voices_[i]]; }
    const Patch& patch() const noexcept { return patch_; }
    float velocity_gain(std::uint8_t velocity) const noexcept { return dyn_on_ ? vel_gains_[velocity] : 1.0f; }
    float tempo() const noexcept { return tempo_; }
    const analog::Echo* echo() const noexcept { return echo_ ? &*echo_ : nullptr; }

    // The ladder's twin; the processor's best unless a test or benchmark picks one.
    void use_kernel(Kernel kernel) noexcept { kernel_ = kernel; }
    // Whether a lone mono voice runs its ladder and the sum's DC block in its
    // own loop (the default) or through the grouped ladder and the sum's loop,
    // which give the same samples; for tests.
    void use_lone_loop(bool on) noexcept { lone_loop_ = on; }

    // One event, applied now (what a block does at the event's frame).
    void apply(const midi::EventKind& kind);

private:
    // Note handling.
    void note_off(std::uint8_t key);
    std::size_t new_voice(std::uint8_t key, std::uint8_t velocity);  // a slot, not yet in the list
    void start(std::size_t slot);
    void note_on(std::uint8_t key, std::uint8_t velocity);
    void remove_at(std::size_t position);  // frees the voice at this list position
    void release(Voice& voice) noexcept;

    // Control and rendering.
    void control(Voice& voice, bool first) noexcept;
    void render_voice(Voice& voice, FilterIn& in, std::size_t at, std::size_t frames) noexcept;
    void render_analog(Voice& voice, FilterIn& in, std::size_t at, std::size_t from, std::size_t count) noexcept;
    void render_drawbar(Voice& voice, FilterIn& in, std::size_t at, std::size_t from, std::size_t count) noexcept;
    void render_fm(Voice& voice, FilterIn& in, std::size_t at, std::size_t from, std::size_t count) noexcept;
    bool stereo() const noexcept { return stereo_; }

    void run(std::span<float> left, std::span<float> right, std::size_t n, bool in_pieces);
    void filter_and_mix(std::size_t pos);
    // The sum through its DC blocks into the outputs, frames `from` to `to`;
    // `rest_dc` after the piece's last frame.
    void block_dc_into(float* left, float* right, std::size_t from, std::size_t to) noexcept;
    void rest_dc() noexcept;
    LoneOut lone_out(std::size_t at) noexcept { return {out_left_ + at, out_right_ + at, &mix_dc_[0], mix_dc_pole_}; }

    // Note state.
    std::vector<Voice> pool_;               // polyphony + 1 slots, made once
    std::vector<std::uint16_t> voices_;     // sounding voices (slots) in creation order
    std::vector<std::uint16_t> free_;       // free slots
    std::vector<std::pair<std::uint8_t, std::uint8_t>> held_keys_;  // (key, velocity), oldest first
    std::array<PendingArt, 128> arts_{};
    PendingArt pending_art_{};
    bool sustain_ = false;
    float bend_ = 0.0f;        // -1..1
    float wheel_ = 0.0f;       // 0..1
    float expression_ = 1.0f;  // 0..1
    float brightness_ = 0.0f;  // octaves
    std::uint64_t notes_ = 0;
    float tempo_ = 120.0f;
    std::size_t delay_sync_ = 0;

    // Engine.
    std::string room_name_ = "off";
    events::Queue queue_;
    Kernel kernel_ = best_kernel();
    std::array<std::vector<float>, 2> mix_;
    // The voices' sum passes a DC block too: the ladder's saturation makes an
    // offset of its own from lopsided waves, and each voice's block leaves a
    // slow swing at its note's start that only the sum's block evens out.
    std::array<DcBlock, 2> mix_dc_{};
    std::vector<FilterIn> filter_ins_;  // one per slot
    std::optional<analog::Echo> echo_;
    std::optional<analog::Chorus> chorus_;
    std::unique_ptr<eq::Eq> eq_;
    std::shared_ptr<room::Room> room_;
    Patch patch_;
    double rate_;
    float rate_f_;
    float dc_pole_;      // the voices' DC blocks' pole at the engine's rate
    float mix_dc_pole_;  // the sum's
    Memo<float> drive_gain_;  // the gain into the ladder, by the patch's drive
    std::uint64_t seed_;
    bool dyn_on_ = false;
    std::array<float, 128> vel_gains_{};
    float gain_ = 1.0f;
    bool room_taken_ = false;
    bool stereo_ = false;  // voices have a right side (unison spread)
    // This segment's one mono voice runs its ladder lane and the sum's DC
    // block in its own loop, into the piece's outputs (render_voice).
    bool lone_ = false;
    bool lone_loop_ = true;
    float* out_left_ = nullptr;
    float* out_right_ = nullptr;

    // Read-only tables, made ready by the constructor.
    const float* sine_ = nullptr;
    const wavetable::Wavetable* table_ = nullptr;
    const analog::LadderTable* ladder_ = nullptr;
};

}  // namespace tarnvik_core::stream::subtractive

// The synthesizer edition's built-in documents. Its full preset list comes
// later; until then the list holds its starting sound, "Session Synth", alone.
#include <array>

#include "tarnvik/builtin_presets.hpp"

namespace tarnvik::builtin {

namespace {

// Session Synth: two saws 8 cents apart through the ladder filter, a little chorus, a studio's room.
constexpr std::string_view SESSION_SYNTH =
R"json({
  "name": "Session Synth",
  "family": "Polysynths",
  "part": ["chords", "lead"],
  "base": "default",
  "params": {
    "osc1_wave": 0, "osc1_pw": 0.5, "osc1_octave": 0, "osc1_level": 1, "wt_table": 0, "wt_position": 0,
    "wt_env": 0, "wt_lfo": 0, "osc2_wave": 0, "osc2_pw": 0.5, "osc2_semi": 0, "osc2_detune": 8,
    "osc2_level": 0.8, "osc_sync": 0, "osc2_env": 0, "ring_level": 0, "sub_level": 0, "noise_level": 0,
    "unison_count": 1, "unison_detune": 20, "unison_width": 0.6, "filter_cutoff": 1800,
    "filter_resonance": 0.25, "filter_drive": 0.3, "filter_env": 2.5, "filter_keytrack": 0.5,
    "filter_velocity": 1, "fenv_attack": 0.005, "fenv_decay": 0.6, "fenv_sustain": 0.3, "fenv_release": 0.35,
    "amp_attack": 0.005, "amp_decay": 0.8, "amp_sustain": 0.8, "amp_release": 0.35, "velocity_amp": 0.4,
    "lfo_wave": 1, "lfo_rate": 5, "lfo_delay": 0, "lfo_pitch": 0, "lfo_filter": 0, "lfo_amp": 0, "lfo_sync": 0,
    "lfo_pw": 0, "wheel_vibrato": 25, "voice_mode": 0, "polyphony": 16, "glide": 0, "bend_range": 2,
    "drift": 0.3,
    "organ_16": 8, "organ_513": 8, "organ_8": 8, "organ_4": 0, "organ_223": 0, "organ_2": 0, "organ_135": 0,
    "organ_113": 0, "organ_1": 0, "organ_click": 0.3, "organ_perc": 0, "organ_perc_harmonic": 2,
    "organ_perc_decay": 0.4,
    "fm_algorithm": 0, "fm_feedback": 0, "fm_velocity": 0.5, "op1_ratio": 1, "op1_level": 1, "op1_decay": 1,
    "op1_sustain": 1, "op2_ratio": 1, "op2_level": 0, "op2_decay": 1, "op2_sustain": 1, "op3_ratio": 1,
    "op3_level": 0, "op3_decay": 1, "op3_sustain": 1, "op4_ratio": 1, "op4_level": 0, "op4_decay": 1,
    "op4_sustain": 1,
    "chorus_mix": 0.25, "chorus_rate": 0.6, "chorus_depth": 0.45, "delay_mix": 0, "delay_sync": 4,
    "delay_ms": 375, "delay_feedback": 0.35, "delay_pingpong": 1,
    "eq_63": 0, "eq_125": 0, "eq_250": 0, "eq_500": 0, "eq_1k": 0, "eq_2k": 0, "eq_4k": 0, "eq_8k": 0,
    "reverb_amount": 0.22, "reverb_decay": 0.9, "reverb_size": 0.3, "reverb_predelay": 6,
    "reverb_character": 6, "reverb_brightness": 0.55,
    "gain": 0, "space_level": 0, "dynamics": 0, "engine": 0,
    "upper_16": 8, "upper_513": 8, "upper_8": 8, "upper_4": 0, "upper_223": 0, "upper_2": 0, "upper_135": 0,
    "upper_113": 0, "upper_1": 0,
    "lower_16": 0, "lower_513": 0, "lower_8": 8, "lower_4": 8, "lower_223": 0, "lower_2": 0, "lower_135": 0,
    "lower_113": 0, "lower_1": 0,
    "pedal_16": 6, "pedal_8": 3, "manuals": 0, "perc": 0, "perc_third": 1, "perc_fast": 1, "perc_soft": 0,
    "vibrato": 0, "vibrato_upper": 1, "vibrato_lower": 1, "key_click": 0.6, "leakage": 0.4, "drive": 0.15,
    "speaker": 1, "speaker_speed": 0, "speaker_balance": 0, "speaker_walls": 0.5, "speaker_width": 0.8,
    "organ_velocity": 0,
    "pipe_gt_bourdon16": 0, "pipe_gt_principal8": 0, "pipe_gt_rohrflote8": 0, "pipe_gt_octave4": 0,
    "pipe_gt_spitzflote4": 0, "pipe_gt_twelfth": 0, "pipe_gt_fifteenth": 0, "pipe_gt_mixture": 0,
    "pipe_gt_trumpet8": 0, "pipe_sw_gedackt8": 0, "pipe_sw_gamba8": 0, "pipe_sw_celeste8": 0,
    "pipe_sw_principal4": 0, "pipe_sw_flute4": 0, "pipe_sw_nazard": 0, "pipe_sw_flautino2": 0,
    "pipe_sw_tierce": 0, "pipe_sw_oboe8": 0, "pipe_pd_subbass16": 0, "pipe_pd_violone16": 0,
    "pipe_pd_octave8": 0, "pipe_pd_choralbass4": 0, "pipe_pd_trombone16": 0,
    "pipe_sw_to_gt": 0, "pipe_gt_to_pd": 0, "pipe_sw_to_pd": 0, "pipe_tremulant": 0, "pipe_manuals": 0,
    "pipe_temperament": 0, "pipe_chiff": 0.5, "pipe_wind": 0.5, "pipe_detune": 0.5, "pipe_auto_pedal": 2,
    "pipe_tremulant_depth": 0.5, "pipe_width": 0.5, "pipe_swell": 1
  }
})json";

constexpr std::array<std::string_view, 1> SYNTH_LIST{SESSION_SYNTH};

}  // namespace

constinit const std::string_view SYNTH_START = SESSION_SYNTH;
constinit const std::span<const std::string_view> SYNTH_PRESETS{SYNTH_LIST};

}  // namespace tarnvik::builtin

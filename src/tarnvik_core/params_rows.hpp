/*
 * Holds every parameter row as a compile-time array of ParamSpec, each giving a code name, a hint
 * text, a minimum, a maximum and a default. A row's index is its slot, so index 1 is always
 * "osc1_pw" and index 180 "pipe_swell". find_row scans the array for a name, and is_row turns that
 * result into a yes or no. Both are constexpr, so a static_assert can run them over a list of
 * names and stop the build at the first name that matches no row. params_table.cpp does this for
 * its aliases, its dynamics reset rows and its tonewheel organ's live rows.
 */
#pragma once
// The parameter table's rows as a constant expression, for the checks that
// run at compile time: the table's own (params_table.cpp) and those of other
// tables that name rows by code name, so that a misspelt name fails the build.
// Code that runs reads `SPECS` (params.hpp); include this only where a
// static_assert needs the rows.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::params {

// The order is the layout of every stored parameter set: never reorder, only append.
inline constexpr ParamSpec ROWS[] = {
    // Synthesizer voice (rows 0 to 49)
    {"osc1_wave", "Oscillator 1's wave: 0 saw, 1 pulse (square at width 0.5), 2 triangle, 3 sine, 4 drawbar organ (the Organ knobs in place of the oscillators), 5 FM (the FM knobs' four operators in place of the oscillators), 6 wavetable (the Wavetable knobs' table)", 0.0, 6.0, 0.0},  // 0
    {"osc1_pw", "Oscillator 1's pulse width (pulse wave): 0.5 a square", 0.05, 0.95, 0.5},  // 1
    {"osc1_octave", "Oscillator 1's pitch in octaves against the key played", -3.0, 3.0, 0.0},  // 2
    {"osc1_level", "Oscillator 1's level into the filter", 0.0, 1.0, 1.0},  // 3
    {"wt_table", "Osc 1's wavetable (its wave at Wavetable): 0 Classic (sine, triangle, saw, square), 1 Harmonics (one after another coming in), 2 Vowels (oo, oh, ah, eh, ee), 3 Sync (a saw restarted ever faster), 4 FM (a sine bending its own phase ever more), 5 Fold (a sine folded back from the edges ever more)", 0.0, 5.0, 0.0},  // 4
    {"wt_position", "Where along the wavetable Oscillator 1 plays: 0 its first wave, 1 its last, a blend between", 0.0, 1.0, 0.0},  // 5
    {"wt_env", "How far the filter envelope moves the wavetable position (negative: back)", -1.0, 1.0, 0.0},  // 6
    {"wt_lfo", "How far the LFO sweeps the wavetable position (1 = half the table either way)", 0.0, 1.0, 0.0},  // 7
    {"osc2_wave", "Oscillator 2's wave: 0 saw, 1 pulse, 2 triangle, 3 sine", 0.0, 3.0, 0.0},  // 8
    {"osc2_pw", "Oscillator 2's pulse width (pulse wave): 0.5 a square", 0.05, 0.95, 0.5},  // 9
    {"osc2_semi", "Oscillator 2's pitch in semitones against Oscillator 1", -24.0, 24.0, 0.0},  // 10
    {"osc2_detune", "Oscillator 2's detune in cents against Oscillator 1", -100.0, 100.0, 7.0},  // 11
    {"osc2_level", "Oscillator 2's level into the filter (0 off)", 0.0, 1.0, 0.0},  // 12
    {"osc_sync", "Hard sync: 1 Oscillator 2 restarts its wave with every cycle of Oscillator 1", 0.0, 1.0, 0.0},  // 13
    {"osc2_env", "Semitones of Oscillator 2's pitch from the filter envelope", -24.0, 48.0, 0.0},  // 14
    {"ring_level", "Ring modulation (Oscillator 1 times Oscillator 2) into the filter (0 off)", 0.0, 1.0, 0.0},  // 15
    {"sub_level", "Sub oscillator: a square one octave under Oscillator 1 (0 off)", 0.0, 1.0, 0.0},  // 16
    {"noise_level", "White noise into the filter (0 off)", 0.0, 1.0, 0.0},  // 17
    {"unison_count", "Unison: copies of the oscillators per note (1 = one)", 1.0, 7.0, 1.0},  // 18
    {"unison_detune", "Unison detune: cents of the outermost copies from the note", 0.0, 100.0, 20.0},  // 19
    {"unison_width", "Unison width: stereo spread of the copies (0 all in the middle)", 0.0, 1.0, 0.6},  // 20
    {"filter_cutoff", "Filter cutoff (Hz) of the ladder low-pass, 24 dB an octave; 20000 with no envelope or LFO on it and no resonance means no filter at all", 20.0, 20000.0, 2000.0},  // 21
    {"filter_resonance", "Filter resonance: the peak at the cutoff; from 1 up the filter rings by itself", 0.0, 1.2, 0.2},  // 22
    {"filter_drive", "Filter drive: how hard the sound drives the filter", 0.0, 1.0, 0.3},  // 23
    {"filter_env", "Filter envelope amount: octaves it opens the cutoff (negative closes it)", -8.0, 8.0, 2.0},  // 24
    {"filter_keytrack", "Filter key tracking: the cutoff follows the key (1 = an octave for an octave)", 0.0, 1.0, 0.5},  // 25
    {"filter_velocity", "Filter velocity: octaves darker for a soft note than for one at full velocity", 0.0, 4.0, 1.0},  // 26
    {"fenv_attack", "Filter envelope attack (s)", 0.001, 10.0, 0.005},  // 27
    {"fenv_decay", "Filter envelope decay (s), to 60 dB down toward the sustain", 0.005, 20.0, 0.4},  // 28
    {"fenv_sustain", "Filter envelope sustain level", 0.0, 1.0, 0.2},  // 29
    {"fenv_release", "Filter envelope release (s)", 0.005, 20.0, 0.3},  // 30
    {"amp_attack", "Amplifier attack (s)", 0.001, 10.0, 0.003},  // 31
    {"amp_decay", "Amplifier decay (s), to 60 dB down toward the sustain", 0.005, 20.0, 0.5},  // 32
    {"amp_sustain", "Amplifier sustain level", 0.0, 1.0, 0.8},  // 33
    {"amp_release", "Amplifier release (s)", 0.005, 20.0, 0.25},  // 34
    {"velocity_amp", "Velocity on the level: 0 every note as loud; 1 a note at velocity 1 30 dB under one at 127", 0.0, 1.0, 0.5},  // 35
    {"lfo_wave", "The LFO's shape: 0 sine, 1 triangle, 2 square, 3 saw down, 4 sample and hold (random steps)", 0.0, 4.0, 1.0},  // 36
    {"lfo_rate", "The LFO's rate (Hz)", 0.05, 20.0, 5.0},  // 37
    {"lfo_delay", "The LFO's fade-in after each note begins (s)", 0.0, 5.0, 0.0},  // 38
    {"lfo_pitch", "LFO on the pitch: vibrato depth in cents", 0.0, 100.0, 0.0},  // 39
    {"lfo_filter", "LFO on the filter cutoff, in octaves", 0.0, 4.0, 0.0},  // 40
    {"lfo_amp", "LFO on the level: tremolo depth", 0.0, 1.0, 0.0},  // 41
    {"lfo_sync", "The LFO by the song's tempo: 0 free (its rate in Hz); 1 a whole note, 2 a half, 3 a quarter, 4 an eighth, 5 a sixteenth, 6 a dotted quarter, 7 a dotted eighth, 8 a quarter triplet, 9 an eighth triplet a cycle, started with each note", 0.0, 9.0, 0.0},  // 42
    {"lfo_pw", "LFO on the pulse width of the pulse waves", 0.0, 0.45, 0.0},  // 43
    {"wheel_vibrato", "Mod wheel vibrato: depth in cents, at the wheel's top, of a 5.5 Hz vibrato of its own", 0.0, 100.0, 25.0},  // 44
    {"voice_mode", "Voices: 0 poly (chords); 1 mono (one note at a time, each key a new attack); 2 legato (one note; a key played while another is held glides there with no new attack)", 0.0, 2.0, 0.0},  // 45
    {"polyphony", "Polyphony: the most notes sounding at once (poly)", 1.0, 32.0, 16.0},  // 46
    {"glide", "Glide time (s), in mono and legato", 0.0, 2.0, 0.0},  // 47
    {"bend_range", "Pitch bend range, semitones either way", 0.0, 24.0, 2.0},  // 48
    {"drift", "Analog drift of the oscillators and the filter (0 exact)", 0.0, 1.0, 0.3},  // 49
    // Drawbar organ of oscillator 1 (used when osc1_wave is 4) (rows 50 to 62)
    {"organ_16", "Organ drawbar 16' (an octave under), 0-8", 0.0, 8.0, 8.0},  // 50
    {"organ_513", "Organ drawbar 5 1/3' (a fifth over the key), 0-8", 0.0, 8.0, 8.0},  // 51
    {"organ_8", "Organ drawbar 8' (the key), 0-8", 0.0, 8.0, 8.0},  // 52
    {"organ_4", "Organ drawbar 4' (an octave over), 0-8", 0.0, 8.0, 0.0},  // 53
    {"organ_223", "Organ drawbar 2 2/3' (an octave and a fifth over), 0-8", 0.0, 8.0, 0.0},  // 54
    {"organ_2", "Organ drawbar 2' (two octaves over), 0-8", 0.0, 8.0, 0.0},  // 55
    {"organ_135", "Organ drawbar 1 3/5' (two octaves and a third over), 0-8", 0.0, 8.0, 0.0},  // 56
    {"organ_113", "Organ drawbar 1 1/3' (two octaves and a fifth over), 0-8", 0.0, 8.0, 0.0},  // 57
    {"organ_1", "Organ drawbar 1' (three octaves over), 0-8", 0.0, 8.0, 0.0},  // 58
    {"organ_click", "Organ key click level", 0.0, 1.0, 0.3},  // 59
    {"organ_perc", "Organ percussion level (0 off)", 0.0, 1.0, 0.0},  // 60
    {"organ_perc_harmonic", "Organ percussion harmonic: 2 an octave over, 3 an octave and a fifth", 2.0, 3.0, 2.0},  // 61
    {"organ_perc_decay", "Organ percussion decay (s), to 60 dB down", 0.05, 2.0, 0.4},  // 62
    // FM operators of oscillator 1 (used when osc1_wave is 5); operators 1 to 4, each ratio, level, decay, sustain (rows 63 to 81)
    {"fm_algorithm", "FM algorithm: how the four operators are connected, as the eight of the four-operator FM synthesizers, shown 1-8 (a>b: a modulates b; those modulating none are heard): 0 4>3>2>1, 1 (4+3)>2>1, 2 (4 + 3>2)>1, 3 (4>3 + 2)>1, 4 4>3 and 2>1, 5 4>3, 4>2 and 4>1, 6 4>3, 2, 1, 7 all four heard", 0.0, 7.0, 0.0},  // 63
    {"fm_feedback", "FM feedback, operator 4 modulating itself: 0 a sine, toward a buzz, at the top noise", 0.0, 1.0, 0.0},  // 64
    {"fm_velocity", "FM velocity on the modulators: 0 as bright at every velocity; 1 a note at velocity 1 with no modulation", 0.0, 1.0, 0.5},  // 65
    {"op1_ratio", "Operator 1's frequency against the key's", 0.5, 16.0, 1.0},  // 66
    {"op1_level", "Operator 1's level: heard, its loudness; modulating, its depth (0 off)", 0.0, 1.0, 1.0},  // 67
    {"op1_decay", "Operator 1's envelope time (s) from its level to its sustain after the note starts (shorter up the keyboard, longer down it)", 0.01, 20.0, 1.0},  // 68
    {"op1_sustain", "Operator 1's sustain as a share of its level (1 stays; under 1 fades; over 1 grows)", 0.0, 2.0, 1.0},  // 69
    {"op2_ratio", "Operator 2's frequency against the key's", 0.5, 16.0, 1.0},  // 70
    {"op2_level", "Operator 2's level: heard, its loudness; modulating, its depth (0 off)", 0.0, 1.0, 0.0},  // 71
    {"op2_decay", "Operator 2's envelope time (s) from its level to its sustain after the note starts (shorter up the keyboard, longer down it)", 0.01, 20.0, 1.0},  // 72
    {"op2_sustain", "Operator 2's sustain as a share of its level (1 stays; under 1 fades; over 1 grows)", 0.0, 2.0, 1.0},  // 73
    {"op3_ratio", "Operator 3's frequency against the key's", 0.5, 16.0, 1.0},  // 74
    {"op3_level", "Operator 3's level: heard, its loudness; modulating, its depth (0 off)", 0.0, 1.0, 0.0},  // 75
    {"op3_decay", "Operator 3's envelope time (s) from its level to its sustain after the note starts (shorter up the keyboard, longer down it)", 0.01, 20.0, 1.0},  // 76
    {"op3_sustain", "Operator 3's sustain as a share of its level (1 stays; under 1 fades; over 1 grows)", 0.0, 2.0, 1.0},  // 77
    {"op4_ratio", "Operator 4's frequency against the key's", 0.5, 16.0, 1.0},  // 78
    {"op4_level", "Operator 4's level: heard, its loudness; modulating, its depth (0 off)", 0.0, 1.0, 0.0},  // 79
    {"op4_decay", "Operator 4's envelope time (s) from its level to its sustain after the note starts (shorter up the keyboard, longer down it)", 0.01, 20.0, 1.0},  // 80
    {"op4_sustain", "Operator 4's sustain as a share of its level (1 stays; under 1 fades; over 1 grows)", 0.0, 2.0, 1.0},  // 81
    // Chorus and echo of the synthesizer (rows 82 to 89)
    {"chorus_mix", "Chorus amount (0 off)", 0.0, 1.0, 0.0},  // 82
    {"chorus_rate", "Chorus rate (Hz)", 0.05, 10.0, 0.5},  // 83
    {"chorus_depth", "Chorus depth", 0.0, 1.0, 0.5},  // 84
    {"delay_mix", "Echo amount (0 off)", 0.0, 1.0, 0.0},  // 85
    {"delay_sync", "The echo's time by the song's tempo: 0 free (Echo time, ms); 1-9 a note value as the LFO's (4 an eighth, 7 a dotted eighth)", 0.0, 9.0, 4.0},  // 86
    {"delay_ms", "Echo time when free (ms)", 1.0, 2000.0, 375.0},  // 87
    {"delay_feedback", "Echo feedback: the share of each repeat that comes back", 0.0, 0.9, 0.35},  // 88
    {"delay_pingpong", "Echo ping-pong: 1 the repeats cross from side to side; 0 each side its own", 0.0, 1.0, 1.0},  // 89
    // Equaliser, every engine (rows 90 to 97)
    {"eq_63", "Equaliser low shelf (dB): everything under about 90 Hz", -12.0, 12.0, 0.0},  // 90
    {"eq_125", "Equaliser peak around 125 Hz (dB)", -12.0, 12.0, 0.0},  // 91
    {"eq_250", "Equaliser peak around 250 Hz (dB)", -12.0, 12.0, 0.0},  // 92
    {"eq_500", "Equaliser peak around 500 Hz (dB)", -12.0, 12.0, 0.0},  // 93
    {"eq_1k", "Equaliser peak around 1 kHz (dB)", -12.0, 12.0, 0.0},  // 94
    {"eq_2k", "Equaliser peak around 2 kHz (dB)", -12.0, 12.0, 0.0},  // 95
    {"eq_4k", "Equaliser peak around 4 kHz (dB)", -12.0, 12.0, 0.0},  // 96
    {"eq_8k", "Equaliser high shelf (dB): everything over about 5.7 kHz", -12.0, 12.0, 0.0},  // 97
    // Reverb, every engine and the layer rooms (rows 98 to 103)
    {"reverb_amount", "Reverb added on top of the dry sound (0 off; the dry sound stays at full level)", 0.0, 1.0, 0.0},  // 98
    {"reverb_decay", "Reverb decay time RT60 (s)", 0.2, 10.0, 1.6},  // 99
    {"reverb_size", "Reverb size: 0 small room (early reflections close together) .. 1 large hall", 0.0, 1.0, 0.5},  // 100
    {"reverb_predelay", "Reverb pre-delay: the gap before the reverb starts (ms)", 0.0, 80.0, 12.0},  // 101
    {"reverb_character", "The reverb's room (set by the reverb type, not a panel knob): 0 = the first generator, for presets saved before; 1 and up = a room shape (its proportions, how its surfaces treat bass and treble, how they scatter, where the listener sits)", 0.0, 64.0, 15.0},  // 102
    {"reverb_brightness", "Reverb brightness: 0 dark (highs die fast) .. 1 bright", 0.0, 1.0, 0.5},  // 103
    // Output level, dynamics and the engine choice (rows 104 to 107)
    {"gain", "Output gain (dB)", -40.0, 24.0, 0.0},  // 104
    {"space_level", "Level (dB) that comes with the Space choice, added to the output gain; set by the list, not a panel knob", -12.0, 12.0, 0.0},  // 105
    {"dynamics", "Dynamic range (dB): how far the softest note lies under the hardest, for the whole sound, as a loudness meter reads it; every velocity's level moved in proportion, its tone kept (stream::dynamics). 0 = the sound's own, nothing changed. Set beside the volume, not a panel knob", 0.0, 60.0, 0.0},  // 106
    {"engine", "The instrument: 0 the synthesizer, 1 the tonewheel organ (its drawbars, percussion, vibrato and rotating speaker), 2 the pipe organ (its stops, couplers and swell box)", 0.0, 2.0, 0.0},  // 107
    // Tonewheel organ: upper manual drawbars 108-116, lower 117-125, pedals, percussion, vibrato, speaker (rows 108 to 144)
    {"upper_16", "Upper manual's drawbar 16' (an octave under the key), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 8.0},  // 108
    {"upper_513", "Upper manual's drawbar 5 1/3' (a fifth over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 8.0},  // 109
    {"upper_8", "Upper manual's drawbar 8' (the key), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 8.0},  // 110
    {"upper_4", "Upper manual's drawbar 4' (an octave over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 0.0},  // 111
    {"upper_223", "Upper manual's drawbar 2 2/3' (an octave and a fifth over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 0.0},  // 112
    {"upper_2", "Upper manual's drawbar 2' (two octaves over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 0.0},  // 113
    {"upper_135", "Upper manual's drawbar 1 3/5' (two octaves and a third over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 0.0},  // 114
    {"upper_113", "Upper manual's drawbar 1 1/3' (two octaves and a fifth over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 0.0},  // 115
    {"upper_1", "Upper manual's drawbar 1' (three octaves over), 0-8: each step 3 dB, 0 none", 0.0, 8.0, 0.0},  // 116
    {"lower_16", "Lower manual's drawbar 16' (an octave under the key), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 117
    {"lower_513", "Lower manual's drawbar 5 1/3' (a fifth over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 118
    {"lower_8", "Lower manual's drawbar 8' (the key), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 8.0},  // 119
    {"lower_4", "Lower manual's drawbar 4' (an octave over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 8.0},  // 120
    {"lower_223", "Lower manual's drawbar 2 2/3' (an octave and a fifth over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 121
    {"lower_2", "Lower manual's drawbar 2' (two octaves over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 122
    {"lower_135", "Lower manual's drawbar 1 3/5' (two octaves and a third over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 123
    {"lower_113", "Lower manual's drawbar 1 1/3' (two octaves and a fifth over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 124
    {"lower_1", "Lower manual's drawbar 1' (three octaves over), 0-8 (with the manuals by channel: channel 2)", 0.0, 8.0, 0.0},  // 125
    {"pedal_16", "The pedals' 16' drawbar, 0-8 (with the manuals by channel: channel 3)", 0.0, 8.0, 6.0},  // 126
    {"pedal_8", "The pedals' 8' drawbar, 0-8 (with the manuals by channel: channel 3)", 0.0, 8.0, 3.0},  // 127
    {"manuals", "The manuals: 0 every channel plays the upper manual; 1 by channel, 1 the upper, 2 the lower, 3 the pedals (the rest the upper)", 0.0, 1.0, 0.0},  // 128
    {"perc", "Percussion (upper manual): 1 a quickly fading harmonic at the start of a key played after every key was up (legato notes have none); its 1' drawbar is then silent", 0.0, 1.0, 0.0},  // 129
    {"perc_third", "Percussion's harmonic: 0 the second (an octave over), 1 the third (an octave and a fifth over)", 0.0, 1.0, 1.0},  // 130
    {"perc_fast", "Percussion's decay: 1 fast (about half a second), 0 slow (about two)", 0.0, 1.0, 1.0},  // 131
    {"perc_soft", "Percussion's volume: 0 normal (the drawbars 3 dB down beside it), 1 soft", 0.0, 1.0, 0.0},  // 132
    {"vibrato", "The scanner vibrato: 0 off, 1-3 vibrato V1-V3 (the pitch swept, deeper each step), 4-6 chorus C1-C3 (the swept sound with the dry, a shimmer)", 0.0, 6.0, 0.0},  // 133
    {"vibrato_upper", "Vibrato on the upper manual (1) or not (0)", 0.0, 1.0, 1.0},  // 134
    {"vibrato_lower", "Vibrato on the lower manual (1) or not (0)", 0.0, 1.0, 1.0},  // 135
    {"key_click", "Contact click at each key (0 none, 1 all of it)", 0.0, 1.0, 0.6},  // 136
    {"leakage", "Leakage: faint other wheels heard with each note (0 clean)", 0.0, 1.0, 0.4},  // 137
    {"drive", "Drive of the amplifier, from clean to a growl (more with the swell pedal open)", 0.0, 1.0, 0.15},  // 138
    {"speaker", "The rotating speaker (1) or the amplifier straight (0)", 0.0, 1.0, 1.0},  // 139
    {"speaker_speed", "The rotating speaker's speed at the start: 0 slow (chorale), 1 fast (tremolo), 2 stopped. The mod wheel switches it: up fast, down slow", 0.0, 2.0, 0.0},  // 140
    {"speaker_balance", "The rotating speaker's balance: toward -1 the bass drum alone, toward 1 the treble horn alone", -1.0, 1.0, 0.0},  // 141
    {"speaker_walls", "How much of horn and drum comes back off the cabinet walls (0 none)", 0.0, 1.0, 0.5},  // 142
    {"speaker_width", "The two microphones apart (1) or together (0)", 0.0, 1.0, 0.8},  // 143
    {"organ_velocity", "Velocity on the level: 0 every key as loud; 1 a key at velocity 1 30 dB under one at 127", 0.0, 1.0, 0.0},  // 144
    // Pipe organ: 23 stops (Great, Swell, Pedal), couplers, wind, tuning (rows 145 to 180)
    {"pipe_gt_bourdon16", "Great, Bourdon 16': stopped flute an octave under (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 145
    {"pipe_gt_principal8", "Great, Principal 8' (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 146
    {"pipe_gt_rohrflote8", "Great, Rohrflöte 8': chimney flute (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 147
    {"pipe_gt_octave4", "Great, Octave 4': the principal an octave over (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 148
    {"pipe_gt_spitzflote4", "Great, Spitzflöte 4': open flute an octave over (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 149
    {"pipe_gt_twelfth", "Great, Twelfth 2 2/3': principal at the 3rd partial (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 150
    {"pipe_gt_fifteenth", "Great, Fifteenth 2': the principal two octaves over (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 151
    {"pipe_gt_mixture", "Great, Mixture IV: four principal ranks at the 6th, 8th, 12th and 16th partials, breaking back at the top (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 152
    {"pipe_gt_trumpet8", "Great, Trumpet 8': chorus reed (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 153
    {"pipe_sw_gedackt8", "Swell, Gedackt 8': stopped flute (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 154
    {"pipe_sw_gamba8", "Swell, Viola da Gamba 8': narrow string (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 155
    {"pipe_sw_celeste8", "Swell, Voix Céleste 8': string tuned a few cents sharp (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 156
    {"pipe_sw_principal4", "Swell, Principal 4' (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 157
    {"pipe_sw_flute4", "Swell, Traverse Flute 4': open flute an octave over (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 158
    {"pipe_sw_nazard", "Swell, Nazard 2 2/3': flute at the 3rd partial (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 159
    {"pipe_sw_flautino2", "Swell, Flautino 2': open flute two octaves over (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 160
    {"pipe_sw_tierce", "Swell, Tierce 1 3/5': flute at the 5th partial (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 161
    {"pipe_sw_oboe8", "Swell, Oboe 8': solo reed (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 162
    {"pipe_pd_subbass16", "Pedal, Subbass 16': large stopped flute (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 163
    {"pipe_pd_violone16", "Pedal, Violone 16': string bass (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 164
    {"pipe_pd_octave8", "Pedal, Octave 8': principal at the key's pitch (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 165
    {"pipe_pd_choralbass4", "Pedal, Choral Bass 4': principal two octaves over the 16' (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 166
    {"pipe_pd_trombone16", "Pedal, Trombone 16': the pedal's reed (0 off, 1 drawn)", 0.0, 1.0, 0.0},  // 167
    {"pipe_sw_to_gt", "Coupler Swell to Great: the Great's keys play the Swell's stops too", 0.0, 1.0, 0.0},  // 168
    {"pipe_gt_to_pd", "Coupler Great to Pedal: the pedals play the Great's stops too", 0.0, 1.0, 0.0},  // 169
    {"pipe_sw_to_pd", "Coupler Swell to Pedal: the pedals play the Swell's stops too", 0.0, 1.0, 0.0},  // 170
    {"pipe_tremulant", "The Swell's tremulant: its wind shaken 5.5 times a second (depth: Tremulant depth)", 0.0, 1.0, 0.0},  // 171
    {"pipe_manuals", "The divisions: 0 every channel plays the Great; 1 by channel, 1 the Great, 2 the Swell, 3 the Pedal", 0.0, 1.0, 0.0},  // 172
    {"pipe_temperament", "The tuning: 0 equal temperament; 1 Werckmeister III (1691), the keys each their own colour; 2 quarter-comma meantone, its thirds pure and its far keys out of tune", 0.0, 2.0, 0.0},  // 173
    {"pipe_chiff", "Chiff: a breathy spit of air at each pipe's start, strongest on the flutes (0 none)", 0.0, 1.0, 0.5},  // 174
    {"pipe_wind", "Wind unrest and give under big chords (0 rock steady)", 0.0, 1.0, 0.5},  // 175
    {"pipe_detune", "Voicing: how far pipes stand off the tuning and in level (0 every pipe exact)", 0.0, 1.0, 0.5},  // 176
    {"pipe_auto_pedal", "Automatic pedal, with Divisions at One: the lowest key held, if it is under this key, also plays the Pedal's stops, as a bass line's pedal would: 0 off, 1 under C3, 2 under middle C, 3 under C5", 0.0, 3.0, 2.0},  // 177
    {"pipe_tremulant_depth", "Tremulant depth: in the middle a wave of about 3 dB and 10 cents", 0.0, 1.0, 0.5},  // 178
    {"pipe_width", "Left-to-right spread of the pipes (0 all in the middle)", 0.0, 1.0, 0.5},  // 179
    {"pipe_swell", "The Swell's box at the start, 0 shut to 1 open, until the swell pedal (controller 11) moves it", 0.0, 1.0, 1.0},  // 180
};

// The row whose code name is `name` (compared exactly), or nullptr.
constexpr const ParamSpec* find_row(std::string_view name) {
    // std::ranges::find projects each row onto its name field and compares that string_view with
    // `name`, byte for byte and case-sensitive, walking from row 0 to the end. The search stops at
    // the first match, so with duplicate names the lower index would win. params_table.cpp's
    // rows_are_sound rules duplicates out at compile time. ROWS is a built-in array, so the result
    // is a plain const ParamSpec* into it. For example, "osc1_pw" stops at the second element and
    // gives &ROWS[1]. An alias such as "room", or any misspelling, runs past all 181 rows without
    // a match.
    const auto* row = std::ranges::find(ROWS, name, &ParamSpec::name);
    // The end iterator points one past the last row and must not be dereferenced, so a failed
    // search is turned into nullptr. That gives callers, including is_row and the compile-time
    // checks, a single null test instead of a comparison with std::end(ROWS). An empty name also
    // yields nullptr, because the table's checks require every row name to be non-empty.
    return row == std::end(ROWS) ? nullptr : row;
}

// Whether `name` is a row's code name (compared exactly).
constexpr bool is_row(std::string_view name) { return find_row(name) != nullptr; }

}  // namespace tarnvik_core::params

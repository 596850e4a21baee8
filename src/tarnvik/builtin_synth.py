#!/usr/bin/env python3
"""Writes builtin_synth_documents.hpp: the synthesizer edition's starting sound
"Session Synth" and its 70 built-in presets as complete preset documents.

Each sound below is written as a synthesist reads a patch sheet: only the
settings that make it, over the synthesizer's own starting point (SYNTH, the
parameter table's defaults with the oscillator and effect choices that every
patch sets anyway). The generator fills in every other row from the parameter
table (params_rows.hpp, read here, so the table stays the one list of names,
ranges and defaults), checks each value against its row's range, and writes
every document with all 181 rows.

"gain" in LEVEL_DB brings each preset to the starting sound's loudness when it
plays its own phrase (chords, or a line for leads and basses); the figures were
measured by rendering (tests/tarnvik/builtin_synth_test.cpp checks them).

Run from anywhere:  python3 src/tarnvik/builtin_synth.py
"""

import json
import pathlib
import re

HERE = pathlib.Path(__file__).resolve().parent
TABLE = HERE.parent / "tarnvik_core" / "params_rows.hpp"
OUT = HERE / "builtin_synth_documents.hpp"

# ---------------------------------------------------------------- the table


def read_table():
    """The parameter rows in order: (name, min, max, default)."""
    row = re.compile(r'^\s*\{"(\w+)", "(?:[^"\\]|\\.)*", ([-\d.e]+), ([-\d.e]+), ([-\d.e]+)\},\s*// (\d+)$')
    rows = []
    for line in TABLE.read_text().splitlines():
        m = row.match(line)
        if m:
            assert int(m.group(5)) == len(rows), f"row {m.group(1)} out of order"
            rows.append((m.group(1), float(m.group(2)), float(m.group(3)), float(m.group(4))))
    assert len(rows) == 181, f"the parameter table has {len(rows)} rows, not 181"
    return rows


ROWS = read_table()
NAMES = [r[0] for r in ROWS]

# ---------------------------------------------------------------- rooms and shared starting points

# Rooms: each names its reverb type (reverb_character) and sets the reverb rows.
def room(character, amount, decay_s, size, predelay_ms, brightness):
    return {"reverb_character": character, "reverb_amount": amount, "reverb_decay": decay_s,
            "reverb_size": size, "reverb_predelay": predelay_ms, "reverb_brightness": brightness}


DRY = room(1, 0, 0.4, 0.35, 0, 0.6)
AMBIENCE = room(1, 0.1, 0.4, 0.35, 0, 0.6)
WOOD_ROOM = room(5, 0.22, 0.8, 0.25, 4, 0.6)
STUDIO = room(6, 0.22, 0.9, 0.3, 6, 0.55)
LIVE_ROOM = room(7, 0.24, 1.1, 0.4, 8, 0.6)
CLUB = room(9, 0.2, 0.8, 0.4, 5, 0.35)
PLATE = room(23, 0.25, 1.6, 0.0, 20, 0.8)
DARK_PLATE = room(24, 0.25, 1.3, 0.0, 15, 0.3)
HALL = room(15, 0.3, 2.3, 0.85, 22, 0.45)
BRIGHT_HALL = room(17, 0.3, 2.2, 0.85, 22, 0.8)
DARK_HALL = room(18, 0.32, 2.5, 0.85, 25, 0.15)
LARGE_HALL = room(19, 0.34, 3.0, 1.0, 30, 0.4)
CATHEDRAL = room(22, 0.36, 4.0, 1.0, 45, 0.3)
CAVERN = room(28, 0.4, 6.0, 1.0, 60, 0.25)

# The synthesizer as every patch starts: the table's defaults, one saw, no
# effects, a studio's room. (The table's drawbar, FM and organ rows stay at
# their defaults unless a patch uses them.)
SYNTH = {"engine": 0, **STUDIO}

# No filter at all: the FM and drawbar sounds are shaped by their operators
# and drawbars, not by the ladder (cutoff at the top, no envelope, LFO or peak).
NO_FILTER = {"filter_cutoff": 20000, "filter_resonance": 0, "filter_env": 0, "lfo_filter": 0, "filter_drive": 0}

# The drawbar organ of oscillator 1: drawbars written as organists do, "88 8000 000".
def drawbars(registration, **more):
    bars = registration.replace(" ", "")
    assert len(bars) == 9
    names = ["organ_16", "organ_513", "organ_8", "organ_4", "organ_223", "organ_2", "organ_135", "organ_113",
             "organ_1"]
    return {"osc1_wave": 4, **NO_FILTER, **dict(zip(names, (int(b) for b in bars))), **more}


# The four FM operators: op(n, ratio, level, decay_s, sustain).
def fm(algorithm, *operators, feedback=0.0, velocity=0.6, **more):
    sound = {"osc1_wave": 5, **NO_FILTER, "fm_algorithm": algorithm, "fm_feedback": feedback,
             "fm_velocity": velocity}
    for n, ratio, level, decay_s, sustain in operators:
        sound.update({f"op{n}_ratio": ratio, f"op{n}_level": level, f"op{n}_decay": decay_s,
                      f"op{n}_sustain": sustain})
    sound.update(more)
    return sound


# Oscillator 1 on a wavetable.
def table(number, position, **more):
    return {"osc1_wave": 6, "wt_table": number, "wt_position": position, **more}


# Wave numbers.
SAW, PULSE, TRIANGLE, SINE = 0, 1, 2, 3
POLY, MONO, LEGATO = 0, 1, 2
# Tempo divisions of the LFO and the echo.
WHOLE, HALF, QUARTER, EIGHTH, SIXTEENTH, DOTTED_QUARTER, DOTTED_EIGHTH = 1, 2, 3, 4, 5, 6, 7
# LFO shapes.
L_SINE, L_TRIANGLE, L_SQUARE, L_SAW, L_RANDOM = 0, 1, 2, 3, 4


def echo(sync, mix, feedback=0.35, pingpong=1):
    return {"delay_sync": sync, "delay_mix": mix, "delay_feedback": feedback, "delay_pingpong": pingpong}


def chorus(mix, rate_hz=0.5, depth=0.5):
    return {"chorus_mix": mix, "chorus_rate": rate_hz, "chorus_depth": depth}


# ---------------------------------------------------------------- the sounds

# (name, family, part, description, settings over SYNTH)
START = ("Session Synth", "Polysynths", ["chords", "lead"], None, {
    "osc2_level": 0.8, "osc2_detune": 8, "filter_cutoff": 1800, "filter_resonance": 0.25, "filter_env": 2.5,
    "fenv_decay": 0.6, "fenv_sustain": 0.3, "fenv_release": 0.35, "amp_attack": 0.005, "amp_decay": 0.8,
    "amp_release": 0.35, "velocity_amp": 0.4, "osc2_wave": SAW,
    **chorus(0.25, 0.6, 0.45),
})

PRESETS = [
    # ---- Polysynths
    ("Daybreak", "Polysynths", ["chords", "pad"],
     "Bright and open: two saws an octave apart, the filter wide with a slow bloom and the chorus; "
     "anthem chords for pop and synth-rock",
     {"osc2_semi": 12, "osc2_detune": 5, "osc2_level": 0.45, "filter_cutoff": 2800, "filter_resonance": 0.15,
      "filter_env": 1.5, "fenv_attack": 0.08, "fenv_decay": 1.2, "fenv_sustain": 0.45, "amp_attack": 0.01,
      "amp_decay": 1.5, "amp_sustain": 0.85, "amp_release": 0.6, **chorus(0.35, 0.45, 0.5), **HALL}),
    ("Snapshot", "Polysynths", ["chords", "stabs"],
     "The snappy '80s poly: a pulse and a saw under a quick filter envelope, short and punchy; "
     "new-wave chords and off-beat stabs",
     {"osc1_wave": PULSE, "osc1_pw": 0.35, "osc2_level": 0.7, "osc2_detune": -6, "filter_cutoff": 900,
      "filter_resonance": 0.3, "filter_env": 3.5, "fenv_decay": 0.35, "fenv_sustain": 0.15,
      "amp_decay": 0.6, "amp_sustain": 0.6, "amp_release": 0.25, "velocity_amp": 0.6, "filter_velocity": 1.5,
      **chorus(0.2, 0.8, 0.4), **PLATE}),
    ("Night Drive", "Polysynths", ["chords", "pad"],
     "Dark and moody: three detuned saws behind a resonant filter that opens slowly, a dotted echo behind; "
     "synthwave chords for the highway at night",
     {"unison_count": 3, "unison_detune": 15, "unison_width": 0.7, "filter_cutoff": 1000,
      "filter_resonance": 0.35, "filter_env": 2.5, "fenv_attack": 0.05, "fenv_decay": 1.2, "fenv_sustain": 0.35,
      "amp_attack": 0.01, "amp_sustain": 0.8, "amp_release": 0.7, **chorus(0.4, 0.35, 0.6),
      **echo(DOTTED_EIGHTH, 0.2, 0.35), **PLATE}),
    ("Soft Focus", "Polysynths", ["chords", "pad"],
     "Mellow and warm: a triangle with a little saw through a dark filter, a gentle attack and a wide chorus; "
     "soft chords for ballads, neo-soul and film",
     {"osc1_wave": TRIANGLE, "osc2_level": 0.35, "osc2_detune": 6, "filter_cutoff": 1100,
      "filter_resonance": 0.1, "filter_env": 1.0, "fenv_attack": 0.1, "fenv_decay": 1.5, "fenv_sustain": 0.5,
      "amp_attack": 0.04, "amp_decay": 2.0, "amp_sustain": 0.8, "amp_release": 0.8, "velocity_amp": 0.6,
      **chorus(0.5, 0.4, 0.6), **HALL}),

    # ---- Leads
    ("Supernova", "Leads", ["lead"],
     "The trance lead: seven saws spread wide with an octave on top, the filter open, a dotted echo and a hall; "
     "soaring melodies over the drop",
     {"unison_count": 7, "unison_detune": 35, "unison_width": 0.85, "osc2_semi": 12, "osc2_level": 0.3,
      "filter_cutoff": 5000, "filter_resonance": 0.1, "filter_env": 1.5, "fenv_decay": 0.8, "fenv_sustain": 0.5,
      "amp_release": 0.35, "voice_mode": LEGATO, "glide": 0.04, "velocity_amp": 0.25,
      **echo(DOTTED_EIGHTH, 0.2, 0.35), **HALL}),
    ("Solo Flight", "Leads", ["lead"],
     "The classic monophonic solo: two fat saws into the ladder filter with some resonance, a glide between "
     "tied notes and a vibrato that comes in late; '70s rock and fusion solos",
     {"osc2_level": 0.85, "osc2_detune": -5, "sub_level": 0.25, "filter_cutoff": 1100, "filter_resonance": 0.45,
      "filter_drive": 0.5, "filter_env": 3.0, "fenv_decay": 0.5, "fenv_sustain": 0.45, "amp_release": 0.2,
      "voice_mode": LEGATO, "glide": 0.08, "lfo_wave": L_SINE, "lfo_rate": 5.5, "lfo_delay": 0.6,
      "lfo_pitch": 18, **DARK_PLATE}),
    ("Lightning Rod", "Leads", ["lead"],
     "The hard-sync scream: the second saw locked to the first and swept down by the envelope, bright and "
     "tearing; rock and electro leads that cut through anything",
     {"osc1_level": 0, "osc2_level": 1.0, "osc_sync": 1, "osc2_semi": 5, "osc2_env": 20, "filter_cutoff": 4500,
      "filter_resonance": 0.2, "filter_drive": 0.6, "filter_env": 1.0, "fenv_decay": 0.7, "fenv_sustain": 0.2,
      "amp_release": 0.15, "voice_mode": MONO, "glide": 0.02, "lfo_wave": L_SINE, "lfo_rate": 5.5,
      "lfo_delay": 0.5, "lfo_pitch": 12, **echo(EIGHTH, 0.12, 0.3), **PLATE}),
    ("Pocket Arcade", "Leads", ["lead"],
     "The game console's chip: a thin square with no filter, instant on and off, a quick vibrato after a moment; "
     "8-bit melodies and chiptune",
     {"osc1_wave": PULSE, "osc1_pw": 0.25, **NO_FILTER, "amp_attack": 0.001, "amp_decay": 0.3,
      "amp_sustain": 0.75, "amp_release": 0.04, "velocity_amp": 0.2, "voice_mode": MONO, "drift": 0,
      "lfo_wave": L_TRIANGLE, "lfo_rate": 7, "lfo_delay": 0.25, "lfo_pitch": 25, **AMBIENCE}),
    ("Lowrider", "Leads", ["lead"],
     "The West Coast whistle: a near-pure sine with a long portamento and a slow vibrato; the high, sliding "
     "lead of G-funk and smooth hip-hop",
     {"osc1_wave": SINE, "osc2_wave": TRIANGLE, "osc2_level": 0.2, "osc2_semi": 12, "osc2_detune": 0,
      "filter_cutoff": 3000, "filter_resonance": 0, "filter_env": 0.5, "amp_attack": 0.02, "amp_release": 0.3,
      "velocity_amp": 0.2, "voice_mode": LEGATO, "glide": 0.18, "bend_range": 12, "lfo_wave": L_SINE,
      "lfo_rate": 5, "lfo_delay": 0.3, "lfo_pitch": 20, **echo(QUARTER, 0.15, 0.3), **PLATE}),
    ("Headliner", "Leads", ["lead"],
     "The stadium lead: a saw and a square driven hard into a singing, resonant filter, a touch of glide, "
     "echo and plate; arena rock and power ballads",
     {"osc2_wave": PULSE, "osc2_level": 0.8, "osc2_detune": 8, "filter_cutoff": 1800, "filter_resonance": 0.55,
      "filter_drive": 0.8, "filter_env": 2.0, "fenv_decay": 0.8, "fenv_sustain": 0.6, "amp_release": 0.3,
      "voice_mode": LEGATO, "glide": 0.05, "lfo_wave": L_SINE, "lfo_rate": 5.2, "lfo_delay": 0.7,
      "lfo_pitch": 15, **echo(QUARTER, 0.15, 0.35), **PLATE}),
    ("Tearaway", "Leads", ["lead"],
     "Raw and biting: a saw ring-modulated by a second an octave and a fifth up, with a dash of noise and a fast "
     "envelope; edgy lines for electro, industrial and punk",
     {"osc2_level": 0.4, "osc2_semi": 19, "osc2_detune": 0, "ring_level": 0.45, "noise_level": 0.05,
      "filter_cutoff": 2500, "filter_resonance": 0.3, "filter_drive": 0.7, "filter_env": 2.5,
      "fenv_decay": 0.25, "fenv_sustain": 0.3, "amp_release": 0.1, "voice_mode": MONO, **CLUB}),
    ("Afterburner", "Leads", ["lead", "bass"],
     "Full throttle: a stack of saws with an octave below and the sub, overdriven into the filter; "
     "a roaring mono lead for rock, EDM and big bass lines",
     {"osc2_semi": -12, "osc2_level": 0.7, "sub_level": 0.35, "unison_count": 3, "unison_detune": 18,
      "unison_width": 0.5, "filter_cutoff": 2200, "filter_resonance": 0.35, "filter_drive": 1.0,
      "filter_env": 2.0, "fenv_decay": 0.6, "fenv_sustain": 0.5, "amp_release": 0.15, "voice_mode": LEGATO,
      "glide": 0.03, **echo(EIGHTH, 0.1, 0.25), **DARK_PLATE}),

    # ---- Basses
    ("Bedrock", "Basses", ["bass"],
     "The deep analog bass: a saw and a square sub through a closed ladder filter with a soft pluck; "
     "round, solid lows for any style",
     {"sub_level": 0.6, "filter_cutoff": 300, "filter_resonance": 0.3, "filter_drive": 0.5, "filter_env": 2.5,
      "filter_keytrack": 0.3, "fenv_decay": 0.3, "fenv_sustain": 0.1, "amp_decay": 1.0, "amp_sustain": 1.0,
      "amp_release": 0.1, "voice_mode": MONO, "velocity_amp": 0.3, "unison_width": 0, **DRY}),
    ("Platform Shoes", "Basses", ["bass"],
     "Disco's octave bass: a bright, plucky saw whose filter snaps shut on every note; "
     "bouncing octaves for disco, funk and nu-disco",
     {"filter_cutoff": 450, "filter_resonance": 0.4, "filter_env": 4.0, "filter_velocity": 2.0,
      "fenv_decay": 0.18, "fenv_sustain": 0.0, "amp_decay": 0.4, "amp_sustain": 0.5, "amp_release": 0.08,
      "voice_mode": MONO, "velocity_amp": 0.4, "sub_level": 0.2, **AMBIENCE}),
    ("Growler", "Basses", ["bass"],
     "A snarling bass: two detuned saws pushed hard into a resonant filter that a slow LFO keeps moving; "
     "heavy lows for dubstep, rock and trap",
     {"osc2_level": 1.0, "osc2_detune": 12, "filter_cutoff": 500, "filter_resonance": 0.6, "filter_drive": 1.0,
      "filter_env": 2.0, "fenv_decay": 0.5, "fenv_sustain": 0.3, "lfo_wave": L_SINE, "lfo_rate": 3,
      "lfo_filter": 0.8, "amp_release": 0.1, "voice_mode": MONO, "velocity_amp": 0.3,
      **AMBIENCE}),
    ("Acid Rain", "Basses", ["bass", "lead"],
     "The squelching acid line: one saw, the resonance near ringing, a snappy envelope and slides between tied "
     "notes, harder notes brighter; acid house and techno",
     {"filter_cutoff": 280, "filter_resonance": 0.95, "filter_drive": 0.6, "filter_env": 4.0,
      "filter_velocity": 2.0, "filter_keytrack": 0.3, "fenv_decay": 0.25, "fenv_sustain": 0.0,
      "amp_decay": 0.6, "amp_sustain": 0.8, "amp_release": 0.05, "voice_mode": LEGATO, "glide": 0.06,
      "velocity_amp": 0.3, **echo(DOTTED_EIGHTH, 0.12, 0.4), **CLUB}),
    ("Rubber Band", "Basses", ["bass"],
     "A bouncy, rubbery bass: a square with its sub behind a resonant filter that goes 'bwow', "
     "a little glide; funk, G-funk and electro bass lines",
     {"osc1_wave": PULSE, "sub_level": 0.5, "filter_cutoff": 250, "filter_resonance": 0.55, "filter_env": 3.5,
      "fenv_decay": 0.3, "fenv_sustain": 0.05, "amp_sustain": 0.9, "amp_release": 0.08, "voice_mode": LEGATO,
      "glide": 0.05, "velocity_amp": 0.3, **AMBIENCE}),
    ("Tunnel Vision", "Basses", ["bass"],
     "The reese: two saws far apart in tune, beating and phasing as the filter drifts slowly; "
     "the rolling bass of drum and bass and dark garage",
     {"osc2_level": 1.0, "osc2_detune": 25, "unison_count": 2, "unison_detune": 10, "unison_width": 0.3,
      "filter_cutoff": 700, "filter_resonance": 0.2, "filter_drive": 0.6, "filter_env": 0.5,
      "lfo_wave": L_SINE, "lfo_rate": 0.2, "lfo_filter": 0.5, "amp_release": 0.15, "voice_mode": MONO,
      "velocity_amp": 0.2, **AMBIENCE}),
    ("Midnight Run", "Basses", ["bass"],
     "The pulsing synthwave bass: a short, dark saw pluck made for running eighth notes under the drums; "
     "retro '80s soundtracks and outrun",
     {"filter_cutoff": 420, "filter_resonance": 0.3, "filter_env": 3.0, "fenv_decay": 0.15,
      "fenv_sustain": 0.0, "amp_decay": 0.25, "amp_sustain": 0.3, "amp_release": 0.08, "sub_level": 0.3,
      "voice_mode": MONO, "velocity_amp": 0.3, **AMBIENCE}),
    ("Ripsaw", "Basses", ["bass"],
     "A raw, buzzing bass: a thin pulse and a saw driven into a bright filter, biting on every note; "
     "electro, industrial and rock",
     {"osc1_wave": PULSE, "osc1_pw": 0.15, "osc2_level": 0.8, "osc2_detune": -7, "filter_cutoff": 1200,
      "filter_resonance": 0.25, "filter_drive": 1.0, "filter_env": 2.5, "fenv_decay": 0.2, "fenv_sustain": 0.25,
      "amp_release": 0.08, "voice_mode": MONO, "velocity_amp": 0.3, **AMBIENCE}),

    # ---- Pads
    ("Horizon", "Pads", ["pad", "chords"],
     "A wide, warm pad: five detuned saws swelling in slowly with the filter, spread across the stereo field "
     "in a hall; the bed under pop, ambient and film",
     {"unison_count": 5, "unison_detune": 18, "unison_width": 0.9, "filter_cutoff": 1200,
      "filter_resonance": 0.15, "filter_env": 1.0, "fenv_attack": 1.5, "fenv_decay": 3.0, "fenv_sustain": 0.6,
      "fenv_release": 2.0, "amp_attack": 1.2, "amp_decay": 2.0, "amp_sustain": 1.0, "amp_release": 2.5,
      "velocity_amp": 0.3, **chorus(0.3, 0.3, 0.5), **HALL}),
    # Dreamscape is layered: see DREAMSCAPE below.
    ("Glacier", "Pads", ["pad", "chords"],
     "Cold and glassy: pulse waves whose widths sway slowly with an octave above, the filter drifting in a "
     "cathedral; icy, slowly moving chords",
     {"osc1_wave": PULSE, "osc2_wave": PULSE, "osc2_semi": 12, "osc2_level": 0.4, "lfo_pw": 0.3,
      "lfo_wave": L_SINE, "lfo_rate": 0.3, "lfo_filter": 0.4, "filter_cutoff": 2500, "filter_resonance": 0.3,
      "filter_env": 0.5, "fenv_attack": 2.0, "fenv_decay": 4.0, "fenv_sustain": 0.6, "amp_attack": 2.0,
      "amp_sustain": 1.0, "amp_release": 3.0, "velocity_amp": 0.2, **chorus(0.3, 0.25, 0.5),
      **room(22, 0.4, 4.0, 1.0, 45, 0.6)}),
    ("Halo", "Pads", ["pad", "chords"],
     "A choir of synthetic voices singing 'ah', three copies wide with a slow vibrato, in a large hall; "
     "angelic pads for ballads and worship",
     {**table(2, 0.5), "unison_count": 3, "unison_detune": 12, "unison_width": 0.8, "filter_cutoff": 3500,
      "filter_resonance": 0.1, "filter_env": 0.5, "fenv_attack": 0.8, "fenv_sustain": 0.7, "amp_attack": 0.6,
      "amp_sustain": 1.0, "amp_release": 1.8, "velocity_amp": 0.3, "lfo_wave": L_SINE, "lfo_rate": 4.5,
      "lfo_delay": 0.8, "lfo_pitch": 8, **chorus(0.3, 0.4, 0.5), **LARGE_HALL}),
    ("Low Tide", "Pads", ["pad", "chords"],
     "Dark and deep: saws an octave apart under a low, resonant filter that ebbs and flows slowly; "
     "brooding pads for film, ambient and trip-hop",
     {"osc2_semi": -12, "osc2_level": 0.8, "osc2_detune": 5, "filter_cutoff": 450, "filter_resonance": 0.3,
      "filter_env": 1.5, "fenv_attack": 1.5, "fenv_decay": 4.0, "fenv_sustain": 0.5, "lfo_wave": L_SINE,
      "lfo_rate": 0.08, "lfo_filter": 0.8, "amp_attack": 1.5, "amp_sustain": 1.0, "amp_release": 3.0,
      "velocity_amp": 0.2, **chorus(0.35, 0.2, 0.6), **DARK_HALL}),
    ("Featherbed", "Pads", ["pad", "chords"],
     "Soft and breathy: a triangle with a whisper of noise, a slow attack and a wide chorus; "
     "a gentle pad for lullabies, lo-fi and quiet songs",
     {"osc1_wave": TRIANGLE, "osc2_wave": TRIANGLE, "osc2_level": 0.6, "osc2_detune": 9, "noise_level": 0.12,
      "filter_cutoff": 1800, "filter_resonance": 0.05, "filter_env": 0.5, "fenv_attack": 0.9,
      "fenv_sustain": 0.6, "amp_attack": 0.9, "amp_sustain": 1.0, "amp_release": 2.0, "velocity_amp": 0.3,
      **chorus(0.5, 0.35, 0.7), **HALL}),

    # ---- Strings & Brass
    ("Mirrorball", "Strings & Brass", ["chords", "pad"],
     "The disco string machine: bright saws thickened by a deep ensemble chorus, a soft attack and release; "
     "sweeping string lines for disco, funk and '70s pop",
     {"osc2_level": 0.8, "osc2_detune": 12, "filter_cutoff": 3500, "filter_resonance": 0, "filter_env": 0.3,
      "filter_keytrack": 0.8, "amp_attack": 0.15, "amp_sustain": 1.0, "amp_release": 0.6, "velocity_amp": 0.3,
      **chorus(0.8, 0.7, 0.8), **PLATE}),
    ("Silver Screen", "Strings & Brass", ["chords", "pad"],
     "Lush film strings: five detuned saws that swell in, a late vibrato and a large hall; "
     "soaring chords for cinematic scores and big ballads",
     {"unison_count": 5, "unison_detune": 14, "unison_width": 0.8, "filter_cutoff": 2200,
      "filter_resonance": 0.05, "filter_env": 0.5, "fenv_attack": 0.6, "fenv_sustain": 0.8,
      "filter_keytrack": 0.7, "amp_attack": 0.5, "amp_sustain": 1.0, "amp_release": 1.2, "velocity_amp": 0.4,
      "lfo_wave": L_SINE, "lfo_rate": 5, "lfo_delay": 0.8, "lfo_pitch": 6, **chorus(0.3, 0.5, 0.5),
      **LARGE_HALL}),
    ("Shoulder Pads", "Strings & Brass", ["chords", "stabs"],
     "The '80s synth brass: detuned saws with the filter swelling open on every chord, a short release; "
     "bold, punchy brass riffs for pop and rock anthems",
     {"osc2_level": 0.9, "osc2_detune": 10, "filter_cutoff": 650, "filter_resonance": 0.15, "filter_env": 3.0,
      "fenv_attack": 0.06, "fenv_decay": 0.5, "fenv_sustain": 0.5, "amp_attack": 0.02, "amp_sustain": 0.9,
      "amp_release": 0.25, "velocity_amp": 0.4, "filter_velocity": 1.5, **chorus(0.2, 0.6, 0.4), **PLATE}),
    ("Fanfare", "Strings & Brass", ["chords", "lead"],
     "Bright synth brass: a pulse and a saw, three copies thick, the filter blooming open with a late vibrato; "
     "fanfares, horn lines and triumphant chords",
     {"osc1_wave": PULSE, "osc1_pw": 0.4, "osc2_level": 0.8, "unison_count": 3, "unison_detune": 10,
      "unison_width": 0.6, "filter_cutoff": 800, "filter_resonance": 0.1, "filter_env": 3.5,
      "fenv_attack": 0.08, "fenv_decay": 0.8, "fenv_sustain": 0.6, "amp_attack": 0.03, "amp_sustain": 0.9,
      "amp_release": 0.3, "velocity_amp": 0.4, "filter_velocity": 1.5, "lfo_wave": L_SINE, "lfo_rate": 5.5,
      "lfo_delay": 0.4, "lfo_pitch": 8, **HALL}),

    # ---- Keys & Bells
    ("Lamplight", "Keys & Bells", ["chords"],
     "A warm analog electric piano: a triangle with a soft octave, fading like a struck key, with a gentle "
     "tremolo and chorus; soul, R&B and late-night chords",
     {"osc1_wave": TRIANGLE, "osc2_wave": SINE, "osc2_semi": 12, "osc2_level": 0.3, "osc2_detune": 2,
      "filter_cutoff": 1500, "filter_resonance": 0, "filter_env": 2.0, "fenv_decay": 1.2, "fenv_sustain": 0.1,
      "amp_decay": 3.0, "amp_sustain": 0.0, "amp_release": 0.4, "velocity_amp": 0.6, "filter_velocity": 1.5,
      "lfo_wave": L_SINE, "lfo_rate": 4.5, "lfo_amp": 0.2, **chorus(0.3, 0.5, 0.4), **LIVE_ROOM}),
    ("Snowglobe", "Keys & Bells", ["chords", "lead"],
     "Music-box bells: two sines ring-modulated into a glassy, slightly inharmonic chime that rings away, "
     "with echo in a hall; lullabies, winter and sparkle",
     {"osc1_wave": SINE, "osc1_level": 0.6, "osc2_wave": SINE, "osc2_semi": 17, "osc2_detune": 35,
      "osc2_level": 0.15, "ring_level": 0.6, **NO_FILTER, "amp_decay": 2.5, "amp_sustain": 0.0,
      "amp_release": 1.5, "velocity_amp": 0.5, "drift": 0.1, **echo(QUARTER, 0.25, 0.35), **BRIGHT_HALL}),
    ("Wind-Up", "Keys & Bells", ["chords", "lead"],
     "A clockwork toy piano: a narrow pulse and a triangle an octave up, short and plinky, a little out of tune; "
     "playful, music-box melodies and quirky chords",
     {"osc1_wave": PULSE, "osc1_pw": 0.12, "osc2_wave": TRIANGLE, "osc2_semi": 12, "osc2_level": 0.5,
      "osc2_detune": 10, "filter_cutoff": 4000, "filter_resonance": 0, "filter_env": 1.0, "fenv_decay": 0.2,
      "fenv_sustain": 0.2, "amp_decay": 0.7, "amp_sustain": 0.0, "amp_release": 0.2, "drift": 0.6,
      "velocity_amp": 0.5, **LIVE_ROOM}),
    ("Strut", "Keys & Bells", ["chords", "stabs"],
     "The funky clavinet: a narrow pulse with a sharp, resonant filter pluck and a quick damp; "
     "choppy, percussive funk and R&B rhythm parts",
     {"osc1_wave": PULSE, "osc1_pw": 0.15, "filter_cutoff": 1800, "filter_resonance": 0.45, "filter_env": 3.0,
      "filter_keytrack": 0.8, "filter_velocity": 2.0, "fenv_decay": 0.22, "fenv_sustain": 0.2,
      "amp_decay": 0.5, "amp_sustain": 0.3, "amp_release": 0.06, "velocity_amp": 0.6, **STUDIO}),
    ("Tin Roof", "Keys & Bells", ["chords"],
     "A honky-tonk upright: two saws pulled apart in tune, a bright struck tone that dies away; "
     "barrelhouse, ragtime and saloon chords",
     {"osc2_level": 0.9, "osc2_detune": 16, "filter_cutoff": 1100, "filter_resonance": 0.1, "filter_env": 3.0,
      "filter_keytrack": 0.8, "fenv_decay": 0.8, "fenv_sustain": 0.0, "amp_decay": 1.8, "amp_sustain": 0.0,
      "amp_release": 0.3, "velocity_amp": 0.6, "filter_velocity": 1.5, **WOOD_ROOM}),

    # ---- Plucks & Stabs
    ("Raindrops", "Plucks & Stabs", ["stabs", "lead"],
     "A soft, round pluck falling into a dotted echo: a triangle and a sine, short and clear; "
     "arpeggios and gentle patterns for pop, chill and ambient",
     {"osc1_wave": TRIANGLE, "osc2_wave": SINE, "osc2_semi": 12, "osc2_level": 0.4, "filter_cutoff": 1500,
      "filter_resonance": 0.1, "filter_env": 3.0, "fenv_decay": 0.25, "fenv_sustain": 0.0, "amp_decay": 0.5,
      "amp_sustain": 0.0, "amp_release": 0.3, "velocity_amp": 0.5, **echo(DOTTED_EIGHTH, 0.3, 0.45), **HALL}),
    ("Hummingbird", "Plucks & Stabs", ["stabs", "lead"],
     "A fast, bright pluck for sixteenth-note arpeggios: a saw and a pulse an octave up snapped by a resonant "
     "filter; trance, synth-pop and electro patterns",
     {"osc2_wave": PULSE, "osc2_semi": 12, "osc2_level": 0.5, "filter_cutoff": 500, "filter_resonance": 0.4,
      "filter_env": 5.0, "fenv_decay": 0.12, "fenv_sustain": 0.0, "amp_decay": 0.3, "amp_sustain": 0.0,
      "amp_release": 0.15, "velocity_amp": 0.4, **echo(SIXTEENTH, 0.15, 0.3), **PLATE}),
    ("Warehouse", "Plucks & Stabs", ["stabs", "chords"],
     "The rave chord stab: saws an octave apart, three copies thick, the resonant filter slapped open for an "
     "instant; house and rave stabs on the off-beat",
     {"osc2_semi": 12, "osc2_level": 0.7, "osc2_detune": 10, "unison_count": 3, "unison_detune": 15,
      "unison_width": 0.6, "filter_cutoff": 900, "filter_resonance": 0.35, "filter_env": 3.5,
      "fenv_decay": 0.2, "fenv_sustain": 0.0, "amp_decay": 0.35, "amp_sustain": 0.1, "amp_release": 0.15,
      "velocity_amp": 0.3, **PLATE}),
    ("Strobe", "Plucks & Stabs", ["stabs", "chords"],
     "Trance gate: a wall of saws chopped into sixteenths by the tempo, bright and wide; "
     "held chords that pulse with the beat",
     {"unison_count": 5, "unison_detune": 25, "unison_width": 0.8, "filter_cutoff": 3000,
      "filter_resonance": 0.15, "filter_env": 1.0, "amp_sustain": 1.0, "amp_release": 0.2, "lfo_wave": L_SQUARE,
      "lfo_sync": SIXTEENTH, "lfo_amp": 1.0, "velocity_amp": 0.2, **echo(DOTTED_EIGHTH, 0.15, 0.3), **PLATE}),
    ("Bamboo", "Plucks & Stabs", ["stabs", "lead"],
     "A hollow, woody mallet: a sine with a faint partial two octaves up and a knock of noise, quickly damped; "
     "marimba and kalimba patterns for world, pop and tropical house",
     {"osc1_wave": SINE, "osc2_wave": SINE, "osc2_semi": 24, "osc2_level": 0.2, "noise_level": 0.08,
      "filter_cutoff": 1800, "filter_resonance": 0, "filter_env": 2.0, "fenv_decay": 0.06, "fenv_sustain": 0.0,
      "amp_decay": 0.45, "amp_sustain": 0.0, "amp_release": 0.25, "velocity_amp": 0.5, "drift": 0.1,
      **WOOD_ROOM}),
    ("Wildfire", "Plucks & Stabs", ["stabs", "chords"],
     "The big-room supersaw pluck: seven saws slammed open and shut by the filter, driven, with echo; "
     "EDM chords and festival drops",
     {"unison_count": 7, "unison_detune": 30, "unison_width": 0.85, "filter_cutoff": 700,
      "filter_resonance": 0.3, "filter_drive": 0.6, "filter_env": 5.0, "fenv_decay": 0.3, "fenv_sustain": 0.05,
      "amp_decay": 0.6, "amp_sustain": 0.2, "amp_release": 0.2, "velocity_amp": 0.3,
      **echo(EIGHTH, 0.18, 0.3), **PLATE}),

    # ---- Organs (the synthesizer's drawbar organ)
    ("Testify", "Organs", ["chords"],
     "The gospel shout: the low drawbars full with the 4' and the top 1', a key click, a fast chorus swirling "
     "like a spinning speaker; church runs and big chords",
     drawbars("88 8800 008", organ_click=0.4, **chorus(0.55, 6.5, 0.5), **LIVE_ROOM)),
    ("Full Tilt", "Organs", ["chords", "lead"],
     "Rock organ: the three low drawbars driven into a growling filter, a hard click, a fast swirl; "
     "riffs and chords for hard rock and blues rock",
     drawbars("88 8000 000", organ_click=0.6, filter_cutoff=5000, filter_resonance=0.1, filter_drive=1.0,
              filter_env=0.5, **chorus(0.5, 6.0, 0.55), **DARK_PLATE)),
    ("Late Set", "Organs", ["lead", "chords"],
     "The jazz organ: three drawbars with the third-harmonic percussion popping on every new note, a slow "
     "chorus; walking lines and bluesy solos in a club",
     drawbars("88 8000 000", organ_click=0.5, organ_perc=0.5, organ_perc_harmonic=3, organ_perc_decay=0.3,
              **chorus(0.3, 0.8, 0.4), **CLUB)),
    ("Go-Go", "Organs", ["chords", "lead"],
     "The '60s combo organ: thin, bright and reedy, the upper drawbars out with a quick vibrato; "
     "garage rock, ska and surf",
     drawbars("00 8888 008", organ_click=0.2, lfo_wave=L_SINE, lfo_rate=6.5, lfo_pitch=12, **CLUB)),

    # ---- FM (the four operators)
    ("Velvet Tines", "FM", ["chords"],
     "The soft FM electric piano: a round tone with a bell-like tine on the attack, brighter when struck "
     "harder, with a gentle chorus; ballads, soul and smooth jazz",
     fm(4, (1, 1, 1.0, 3.0, 0.0), (2, 1, 0.4, 1.2, 0.15), (3, 1, 0.45, 1.5, 0.0), (4, 14, 0.3, 0.15, 0.0),
        velocity=0.8, amp_decay=6.0, amp_sustain=0.0, amp_release=0.5, velocity_amp=0.6,
        **chorus(0.3, 0.6, 0.35), **LIVE_ROOM)),
    ("Chrome Tines", "FM", ["chords"],
     "The bright '80s FM electric piano: glassy tines and a metallic bite on the attack, the chorus wide; "
     "power ballads, city pop and R&B",
     fm(4, (1, 1, 1.0, 2.5, 0.0), (2, 1, 0.6, 0.9, 0.2), (3, 1, 0.5, 1.2, 0.0), (4, 14, 0.5, 0.2, 0.0),
        velocity=0.8, amp_decay=6.0, amp_sustain=0.0, amp_release=0.5, velocity_amp=0.6,
        **chorus(0.45, 0.7, 0.45), **PLATE)),
    ("Clocktower", "FM", ["chords", "lead"],
     "Tubular bells: inharmonic FM partials that strike bright and ring for seconds in a church; "
     "chimes, carillons and solemn melodies",
     fm(4, (1, 1, 1.0, 8.0, 0.0), (2, 3.5, 0.55, 4.0, 0.2), (3, 2, 0.35, 3.0, 0.0), (4, 5.19, 0.3, 1.0, 0.0),
        velocity=0.5, amp_decay=10.0, amp_sustain=0.0, amp_release=3.0, velocity_amp=0.5,
        **room(21, 0.35, 2.8, 0.8, 30, 0.45))),
    ("Stardust", "FM", ["chords", "pad"],
     "Glassy FM chimes over a soft pad: three carriers shimmering under one modulator, with echo and a bright "
     "hall; sparkle and wonder",
     fm(5, (1, 1, 0.8, 4.0, 0.3), (2, 2.005, 0.5, 3.0, 0.2), (3, 4, 0.3, 1.5, 0.0), (4, 3.5, 0.35, 2.0, 0.4),
        velocity=0.6, amp_attack=0.01, amp_decay=4.0, amp_sustain=0.4, amp_release=2.0, velocity_amp=0.5,
        **echo(DOTTED_EIGHTH, 0.25, 0.4), **BRIGHT_HALL)),
    ("Teakwood", "FM", ["chords", "lead"],
     "The FM marimba: a woody strike with a quick knock of the fourth partial, damped fast; "
     "mallet patterns for pop, world and minimal music",
     fm(4, (1, 1, 1.0, 0.6, 0.0), (2, 4, 0.4, 0.08, 0.0), (3, 4, 0.2, 0.15, 0.0), (4, 10, 0.2, 0.03, 0.0),
        velocity=0.7, amp_decay=1.2, amp_sustain=0.0, amp_release=0.3, velocity_amp=0.5,
        **WOOD_ROOM)),
    ("Thumbprint", "FM", ["bass"],
     "The FM slap bass: a punchy, thumbed attack with a metallic pop that settles into a round tone; "
     "funk, '80s pop and fusion bass lines",
     fm(2, (1, 1, 1.0, 2.0, 0.6), (2, 1, 0.5, 0.3, 0.3), (3, 3, 0.3, 0.1, 0.0), (4, 1, 0.45, 0.15, 0.2),
        feedback=0.3, velocity=0.8, amp_release=0.08, voice_mode=MONO, velocity_amp=0.4,
        **AMBIENCE)),
    ("Pinstripe", "FM", ["chords"],
     "Sharp and elegant: an FM harpsichord-clavinet whose bright, plucked attack thins out as it decays; "
     "baroque pop, funk comping and crisp arpeggios",
     fm(4, (1, 1, 1.0, 1.5, 0.0), (2, 3, 0.5, 0.5, 0.1), (3, 2, 0.4, 0.8, 0.0), (4, 5, 0.4, 0.3, 0.0),
        velocity=0.5, amp_decay=2.5, amp_sustain=0.0, amp_release=0.2, velocity_amp=0.4, **STUDIO)),
    ("Steel Cable", "FM", ["bass"],
     "A metallic, twangy FM bass: a stack of operators with a touch of feedback, hard and tight; "
     "electro, synth-pop and techno bass lines",
     fm(0, (1, 1, 1.0, 1.5, 0.7), (2, 1, 0.55, 0.4, 0.3), (3, 2, 0.35, 0.2, 0.2), (4, 1, 0.3, 0.3, 0.5),
        feedback=0.5, velocity=0.6, amp_release=0.06, voice_mode=MONO, velocity_amp=0.3,
        **AMBIENCE)),
    ("Snap Back", "FM", ["stabs"],
     "A short FM pluck: a sine body with a bright, snapping click and a touch of bell; "
     "percussive patterns for pop, trap and house",
     fm(6, (1, 1, 0.6, 0.8, 0.0), (2, 3, 0.25, 0.2, 0.0), (3, 1, 0.7, 0.5, 0.0), (4, 7, 0.5, 0.05, 0.0),
        velocity=0.6, amp_decay=0.8, amp_sustain=0.0, amp_release=0.15, velocity_amp=0.5,
        **echo(EIGHTH, 0.15, 0.3), **PLATE)),
    ("Gold Rush", "FM", ["chords", "lead"],
     "The FM brass: the modulation swelling in after the attack like a horn player's breath; "
     "brass stabs and riffs for '80s pop and funk",
     fm(0, (1, 1, 1.0, 1.0, 0.9), (2, 1, 0.5, 0.15, 1.4), (3, 1, 0.25, 0.3, 0.6), (4, 1, 0.2, 0.5, 1.0),
        feedback=0.2, velocity=0.7, amp_attack=0.04, amp_sustain=0.9, amp_release=0.2, velocity_amp=0.4,
        lfo_wave=L_SINE, lfo_rate=5.5, lfo_delay=0.5, lfo_pitch=6, **HALL)),
    ("Aurora", "FM", ["pad", "chords"],
     "A slowly blooming FM pad: three carriers whose modulation grows as the chord is held, with chorus in a "
     "large hall; evolving, luminous pads",
     fm(5, (1, 1, 0.8, 3.0, 1.0), (2, 1.003, 0.6, 3.0, 1.0), (3, 2, 0.4, 3.0, 1.0), (4, 2, 0.3, 4.0, 1.6),
        velocity=0.3, amp_attack=1.5, amp_sustain=1.0, amp_release=2.5, velocity_amp=0.3, lfo_wave=L_SINE,
        lfo_rate=4.5, lfo_delay=1.0, lfo_pitch=4, **chorus(0.5, 0.3, 0.6), **LARGE_HALL)),
    ("Mercury", "FM", ["lead"],
     "A liquid, silvery FM lead: bright and clean with a glide and a late vibrato; "
     "melodies for fusion, synth-pop and game music",
     fm(3, (1, 1, 1.0, 1.5, 0.8), (2, 2, 0.4, 0.6, 0.5), (3, 1, 0.3, 1.0, 0.6), (4, 3, 0.3, 0.8, 0.5),
        feedback=0.4, velocity=0.5, amp_release=0.2, voice_mode=LEGATO, glide=0.05, velocity_amp=0.3,
        lfo_wave=L_SINE, lfo_rate=5.5, lfo_delay=0.4, lfo_pitch=12, **echo(DOTTED_EIGHTH, 0.15, 0.3), **PLATE)),
    ("Static Bloom", "FM", ["fx", "pad"],
     "A noisy FM texture: operator feedback blooming from a buzz into a hiss as the note is held, inharmonic "
     "and strange, in echo and a vast room; sound design and drones",
     fm(0, (1, 1, 1.0, 3.0, 1.0), (2, 2.7, 0.4, 3.0, 1.2), (3, 1.41, 0.35, 4.0, 1.3), (4, 1, 0.35, 3.0, 1.8),
        feedback=0.9, velocity=0.3, amp_attack=0.5, amp_sustain=1.0, amp_release=2.0, velocity_amp=0.3,
        **echo(QUARTER, 0.3, 0.5), **CAVERN)),

    # ---- Wavetable
    ("Shapeshifter", "Wavetable", ["chords", "lead"],
     "A wave that never sits still: the LFO morphs it slowly from sine to triangle, saw and square and back, "
     "three copies wide; moving chords and lines",
     {**table(0, 0.5), "wt_lfo": 0.9, "lfo_wave": L_TRIANGLE, "lfo_rate": 0.2, "unison_count": 3,
      "unison_detune": 12, "unison_width": 0.7, "filter_cutoff": 4000, "filter_resonance": 0.1,
      "filter_env": 0.5, "amp_attack": 0.01, "amp_release": 0.5, "velocity_amp": 0.4,
      **chorus(0.25, 0.5, 0.5), **PLATE}),
    ("Vesper", "Wavetable", ["pad", "chords"],
     "An evening pad: the harmonics come in one by one as the chord is held, five copies wide, in a hall; "
     "slowly brightening pads for ambient and film",
     {**table(1, 0.15), "wt_env": 0.6, "fenv_attack": 3.0, "fenv_decay": 4.0, "fenv_sustain": 0.8,
      "fenv_release": 2.0, "unison_count": 5, "unison_detune": 15, "unison_width": 0.9,
      "filter_cutoff": 4000, "filter_resonance": 0.05, "filter_env": 0.5, "amp_attack": 1.0,
      "amp_sustain": 1.0, "amp_release": 2.5, "velocity_amp": 0.3, **chorus(0.3, 0.3, 0.5), **LARGE_HALL}),
    ("Chatterbox", "Wavetable", ["lead"],
     "A talking lead: the vowel table swept by the tempo, 'yah-yah', with a glide between notes; "
     "funky, vocal lines for electro-funk and house",
     {**table(2, 0.5), "wt_lfo": 0.9, "lfo_wave": L_TRIANGLE, "lfo_sync": EIGHTH, "filter_cutoff": 5000,
      "filter_resonance": 0.1, "filter_env": 0.5, "amp_release": 0.15, "voice_mode": LEGATO, "glide": 0.05,
      "velocity_amp": 0.3, **echo(DOTTED_EIGHTH, 0.12, 0.3), **PLATE}),
    ("Gnasher", "Wavetable", ["bass"],
     "A biting sync-table bass: the envelope sweeps the wave from a plain saw into a tearing sync tone on every "
     "note, driven; electro, dubstep and bass music",
     {**table(3, 0.1), "wt_env": 0.7, "fenv_decay": 0.25, "fenv_sustain": 0.1, "sub_level": 0.4,
      "filter_cutoff": 2500, "filter_resonance": 0.2, "filter_drive": 0.8, "filter_env": 1.0,
      "amp_release": 0.08, "voice_mode": MONO, "velocity_amp": 0.3, **AMBIENCE}),
    ("Origami", "Wavetable", ["stabs", "lead"],
     "A folded pluck: a sine folded into bright overtones at the strike that unfold back to a pure tone; "
     "crisp, modern plucks for pop and future bass",
     {**table(5, 0.05), "wt_env": 0.7, "fenv_decay": 0.3, "fenv_sustain": 0.0, "filter_cutoff": 6000,
      "filter_resonance": 0.05, "filter_env": 0.5, "amp_decay": 0.7, "amp_sustain": 0.0, "amp_release": 0.25,
      "velocity_amp": 0.5, **echo(EIGHTH, 0.18, 0.35), **PLATE}),
    ("Prism", "Wavetable", ["chords", "pad"],
     "Bright and glassy: an FM wavetable turning slowly through its colours, three copies wide, with chorus, "
     "echo and a bright hall; shimmering keys and pads",
     {**table(4, 0.35), "wt_lfo": 0.3, "lfo_wave": L_SINE, "lfo_rate": 0.15, "unison_count": 3,
      "unison_detune": 12, "unison_width": 0.8, "filter_cutoff": 5000, "filter_resonance": 0.05,
      "filter_env": 0.5, "amp_attack": 0.05, "amp_decay": 3.0, "amp_sustain": 0.6, "amp_release": 1.5,
      "velocity_amp": 0.4, **chorus(0.35, 0.4, 0.5), **echo(DOTTED_EIGHTH, 0.2, 0.35), **BRIGHT_HALL}),
    ("Laser Tag", "Wavetable", ["fx", "stabs"],
     "Zap: the sync table falling from a scream to a saw in a blink on every note; "
     "laser shots, arcade effects and electro stabs",
     {**table(3, 0.9), "wt_env": -0.9, "fenv_decay": 0.15, "fenv_sustain": 0.0, "filter_cutoff": 6000,
      "filter_resonance": 0.2, "filter_env": 0.5, "amp_decay": 0.4, "amp_sustain": 0.0, "amp_release": 0.1,
      "voice_mode": MONO, "velocity_amp": 0.3, **echo(SIXTEENTH, 0.2, 0.4), **PLATE}),
    ("Hyperdrive", "Wavetable", ["bass"],
     "A wobbling bass: the FM table swept in eighths by the tempo, with the sub below and drive; "
     "the moving bass of dubstep, drum and bass and EDM",
     {**table(4, 0.3), "wt_lfo": 0.8, "lfo_wave": L_SINE, "lfo_sync": EIGHTH, "sub_level": 0.5,
      "unison_count": 2, "unison_detune": 10, "unison_width": 0.3, "filter_cutoff": 2000,
      "filter_resonance": 0.2, "filter_drive": 0.7, "filter_env": 0.5, "amp_release": 0.08, "voice_mode": MONO,
      "velocity_amp": 0.2, **AMBIENCE}),

    # ---- Textures & FX
    ("Mainframe", "Textures & FX", ["fx"],
     "The computer at work: random steps of a ringing filter chattering in sixteenths over a square; "
     "bleeps, data and sci-fi ambience",
     {"osc1_wave": PULSE, "osc2_wave": SINE, "osc2_semi": 12, "osc2_level": 0.3, "filter_cutoff": 900,
      "filter_resonance": 0.9, "filter_env": 0.0, "lfo_wave": L_RANDOM, "lfo_sync": SIXTEENTH, "lfo_filter": 2.5,
      "amp_sustain": 1.0, "amp_release": 0.3, "velocity_amp": 0.2, **echo(DOTTED_EIGHTH, 0.25, 0.4), **PLATE}),
    ("Sea Breeze", "Textures & FX", ["fx", "pad"],
     "Wind and waves: filtered noise rising and falling slowly, swelling in and out, wide in a hall; "
     "beaches, weather and ambient beds",
     {"osc1_level": 0, "noise_level": 1.0, "filter_cutoff": 700, "filter_resonance": 0.5, "filter_env": 0.0,
      "filter_keytrack": 1.0, "lfo_wave": L_SINE, "lfo_rate": 0.09, "lfo_filter": 2.0, "amp_attack": 2.0,
      "amp_sustain": 1.0, "amp_release": 3.0, "velocity_amp": 0.2, **chorus(0.6, 0.2, 0.8), **LARGE_HALL}),
    ("Phantom", "Textures & FX", ["fx", "lead"],
     "A ghostly, wavering voice: a sine ring-modulated into an eerie tone, gliding and trembling, lost in echo "
     "and a cathedral; horror, mystery and haunted melodies",
     {"osc1_wave": SINE, "osc2_wave": TRIANGLE, "osc2_semi": 7, "osc2_detune": 15, "osc2_level": 0.2,
      "ring_level": 0.4, "filter_cutoff": 2500, "filter_resonance": 0.2, "filter_env": 0.0,
      "amp_attack": 0.3, "amp_sustain": 1.0, "amp_release": 1.5, "voice_mode": LEGATO, "glide": 0.3,
      "velocity_amp": 0.2, "lfo_wave": L_SINE, "lfo_rate": 4.0, "lfo_pitch": 30, "lfo_amp": 0.25,
      **echo(QUARTER, 0.35, 0.5), **CATHEDRAL}),
    ("Transmission", "Textures & FX", ["fx"],
     "A signal from far away: ring-modulated tones and a band of noise behind a filter jumping at random; "
     "radio static, space and sci-fi",
     {"osc1_wave": PULSE, "osc1_pw": 0.1, "osc1_level": 0.1, "osc2_wave": SINE, "osc2_semi": 24,
      "osc2_detune": 37, "osc2_level": 0.0, "ring_level": 0.8, "noise_level": 0.2, "filter_cutoff": 1800,
      "filter_resonance": 0.7, "filter_env": 0.0, "lfo_wave": L_RANDOM, "lfo_rate": 8, "lfo_filter": 1.5,
      "amp_attack": 0.05, "amp_sustain": 1.0, "amp_release": 0.8, "velocity_amp": 0.2,
      **echo(EIGHTH, 0.3, 0.5), **HALL}),
]

# Dreamscape: a lush pad (A) and, an octave above it and 7 dB under, an airy shimmer (B)
# that plays in A's room.
DREAMSCAPE = ("Dreamscape", "Pads", ["pad"],
              "Two pads in one: a lush, detuned pad with an airy shimmer an octave above, slowly breathing, "
              "in a large hall; dreamy beds for ambient, pop and film",
              {"unison_count": 3, "unison_detune": 15, "unison_width": 0.8, "osc2_wave": TRIANGLE,
               "osc2_level": 0.6, "filter_cutoff": 1300, "filter_resonance": 0.15, "filter_env": 1.0,
               "fenv_attack": 1.2, "fenv_decay": 3.0, "fenv_sustain": 0.6, "amp_attack": 0.8, "amp_sustain": 1.0,
               "amp_release": 2.5, "velocity_amp": 0.3, **chorus(0.4, 0.3, 0.6), **LARGE_HALL},
              {"osc1_wave": TRIANGLE, "osc2_wave": SINE, "osc2_level": 0.5, "osc2_detune": 9, "noise_level": 0.05,
               "filter_cutoff": 2500, "filter_resonance": 0.2, "filter_env": 0.5, "lfo_wave": L_SINE,
               "lfo_rate": 0.15, "lfo_filter": 0.8, "fenv_attack": 2.0, "fenv_sustain": 0.7, "amp_attack": 1.5,
               "amp_sustain": 1.0, "amp_release": 3.0, "velocity_amp": 0.3, **chorus(0.5, 0.25, 0.7),
               **echo(DOTTED_QUARTER, 0.25, 0.45), **LARGE_HALL})
DREAMSCAPE_AT = 21  # its place in the menu: second of the Pads

# The output gain (dB) of each sound, measured by rendering: each plays its own
# phrase as loud as the starting sound does.
LEVEL_DB = {
    "Daybreak": -0.5, "Snapshot": 2.0, "Night Drive": 7.0, "Soft Focus": 0.0, "Supernova": 0.0,
    "Solo Flight": 0.5, "Lightning Rod": -1.0, "Pocket Arcade": -14.5, "Lowrider": -6.0, "Headliner": -1.0,
    "Tearaway": -1.0, "Afterburner": 1.0, "Bedrock": -2.5, "Platform Shoes": 5.5, "Growler": 0.5,
    "Acid Rain": 3.5, "Rubber Band": -2.0, "Tunnel Vision": -1.0, "Midnight Run": 7.0, "Ripsaw": -0.5,
    "Horizon": 4.0, "Dreamscape": 1.0, "Glacier": -0.5, "Halo": 5.0, "Low Tide": 1.5, "Featherbed": -4.5,
    "Mirrorball": -7.5, "Silver Screen": 0.0, "Shoulder Pads": -2.0, "Fanfare": -4.5, "Lamplight": 3.5,
    "Snowglobe": -3.5, "Wind-Up": 3.0, "Strut": 9.5, "Tin Roof": 4.0, "Raindrops": 4.0, "Hummingbird": 9.5,
    "Warehouse": 10.0, "Strobe": 2.5, "Bamboo": 1.5, "Wildfire": 5.0, "Testify": -0.5, "Full Tilt": 2.5,
    "Late Set": 3.5, "Go-Go": -2.0, "Velvet Tines": -4.0, "Chrome Tines": -3.0, "Clocktower": -10.0,
    "Stardust": -4.0, "Teakwood": -1.5, "Thumbprint": -9.5, "Pinstripe": -7.0, "Steel Cable": -11.0,
    "Snap Back": -1.5, "Gold Rush": -13.5, "Aurora": -9.0, "Mercury": -12.0, "Static Bloom": -16.0,
    "Shapeshifter": 1.5, "Vesper": 7.0, "Chatterbox": 1.0, "Gnasher": -2.5, "Origami": 2.0, "Prism": 0.5,
    "Laser Tag": 16.5, "Hyperdrive": -3.5, "Mainframe": -1.5, "Sea Breeze": 12.0, "Phantom": 2.0,
    "Transmission": -0.5,
}

# ---------------------------------------------------------------- writing


def number(value):
    if float(value).is_integer() and abs(value) < 1e15:
        return str(int(value))
    return repr(float(value))


def complete(settings, name):
    """All 181 rows: the table's defaults, SYNTH, then the sound's own settings."""
    values = {n: d for n, _, _, d in ROWS}
    for key, value in {**SYNTH, **settings}.items():
        assert key in values, f"{name}: no parameter {key}"
        values[key] = value
    values["gain"] = LEVEL_DB.get(name.removesuffix(" A").removesuffix(" B"), 0.0)
    for n, lo, hi, _ in ROWS:
        assert lo <= values[n] <= hi, f"{name}: {n} = {values[n]} is outside {lo}..{hi}"
    return values


def params_text(values, indent):
    """The "params" object, a few rows to a line, in the table's order."""
    lines, line = [], ""
    for n in NAMES:
        item = f'"{n}": {number(values[n])}'
        if line and len(line) + len(item) + 2 > 110 - len(indent):
            lines.append(line + ",")
            line = ""
        line = f"{line}, {item}" if line else item
    lines.append(line)
    return "{\n" + "\n".join(indent + "  " + l for l in lines) + "\n" + indent + "}"


def header(name, family, part, description):
    fields = [f'"name": {json.dumps(name, ensure_ascii=False)}', f'"family": {json.dumps(family)}']
    if description is not None:
        fields.append(f'"description": {json.dumps(description, ensure_ascii=False)}')
    fields.append(f'"part": {json.dumps(part if len(part) > 1 else part[0])}')
    return fields


def single(name, family, part, description, settings):
    values = complete(settings, name)
    fields = header(name, family, part, description) + ['"base": "default"', '"params": ' + params_text(values, "  ")]
    return values, "{\n" + ",\n".join("  " + f for f in fields) + "\n}"


def layered():
    name, family, part, description, a, b = DREAMSCAPE
    layers = []
    values = []
    for slot, level, octave, settings in (("A", -1.0, 0, a), ("B", -8.0, 1, b)):
        v = complete(settings, f"{name} {slot}")
        values.append(v)
        layers.append("    {\n" + ",\n".join("      " + f for f in [
            f'"slot": "{slot}"', f'"level": {level}', '"channels": "all"', f'"octave": {octave}', '"delay": 0.0',
            '"base": "default"', '"params": ' + params_text(v, "      ")]) + "\n    }")
    fields = header(name, family, part, description) + ['"base": "default"', '"room": "A"',
                                                        '"layers": [\n' + ",\n".join(layers) + "\n  ]"]
    return values, "{\n" + ",\n".join("  " + f for f in fields) + "\n}"


def main():
    names = [p[0] for p in PRESETS]
    assert len(set(names)) == len(names) and "Dreamscape" not in names
    documents = []
    seen = {}
    for preset in PRESETS:
        values, text = single(*preset)
        key = tuple(values[n] for n in NAMES)
        assert key not in seen, f"{preset[0]} is the same sound as {seen.get(key)}"
        seen[key] = preset[0]
        documents.append((preset[0], text))
    _, dream = layered()
    documents.insert(DREAMSCAPE_AT, ("Dreamscape", dream))
    assert len(documents) == 70

    _, start = single(*START)
    out = ["// Generated by builtin_synth.py from the sounds written there: edit that file and run it.",
           "// The synthesizer edition's starting sound and its 70 built-in presets, in menu order,",
           "// each a complete preset document. Included only by builtin_synth.cpp.",
           "#pragma once",
           "#include <array>",
           "#include <string_view>",
           "",
           "namespace tarnvik::builtin::synth {",
           "",
           f'inline constexpr std::string_view START = R"json({start})json";',
           "",
           f"inline constexpr std::array<std::string_view, {len(documents)}> PRESETS = {{"]
    for name, text in documents:
        out.append(f"// {name}")
        out.append(f'R"json({text})json",')
    out += ["};", "", "}  // namespace tarnvik::builtin::synth", ""]
    OUT.write_text("\n".join(out))


if __name__ == "__main__":
    main()

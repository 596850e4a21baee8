#!/usr/bin/env python3
"""Writes a small seed corpus of MIDI files for fuzz_midi_file into a folder.

Each seed is a valid file that reaches one road of the reader: the three
formats, both timings, running status, tempo changes, meta, system-exclusive
and escape events, every channel message. The fuzzer mutates them from there.
Usage: make_midi_seeds.py FOLDER
"""
import pathlib
import struct
import sys


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track(*events):
    """events: (delta, bytes) pairs; the end of track is added."""
    body = b"".join(vlq(delta) + bytes(event) for delta, event in events)
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, *tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def tempo(us):
    return [0xFF, 0x51, 0x03, us >> 16 & 0xFF, us >> 8 & 0xFF, us & 0xFF]


NOTES = track((0, [0x90, 60, 100]), (96, [0x80, 60, 0]), (0, [0x90, 21, 1]), (48, [0x90, 21, 0]))

SEEDS = {
    "format0": smf(0, 96, NOTES),
    "format1_tempo_map": smf(1, 480,
                             track((0, tempo(600000)), (960, tempo(400000)), (0, tempo(0))),
                             track((480, [0x91, 64, 90]), (480, [0x81, 64, 64]))),
    "format2": smf(2, 120, NOTES, track((10, [0x92, 108, 127]), (10, [0x92, 108, 0]))),
    "timecode_25x40": smf(0, 0xE728, track((0, tempo(250000)), (1000, [0x90, 60, 90]))),
    "timecode_2997x4": smf(0, 0xE304, NOTES),
    "running_status": smf(0, 96, track((0, [0x93, 60, 100]), (10, [62, 100]), (0, [0xFF, 0x01, 0x01, 0x41]),
                                       (10, [60, 0]), (0, [62, 0]))),
    "controllers": smf(0, 96, track(*[(1, [0xB4, c, v]) for c, v in
                                      [(64, 127), (66, 0), (67, 64), (1, 5), (11, 100), (74, 64),
                                       (120, 0), (123, 0), (7, 100), (0, 1)]])),
    "other_messages": smf(0, 96, track((0, [0xA5, 60, 10]), (0, [0xC5, 3]), (0, [0xD5, 40]),
                                       (0, [0xE5, 0x00, 0x40]), (5, [0xE5, 0x7F, 0x7F]), (5, [0xE5, 0, 0]))),
    "meta_and_system": smf(1, 96,
                           track((0, [0xFF, 0x03, 0x02, 0x41, 0x42]),
                                 (0, [0xFF, 0x59, 0x02, 0x01, 0x00]), (0, [0xFF, 0x58, 0x04, 4, 2, 24, 8]),
                                 (0, [0xF0, 0x03, 0x7E, 0x09, 0xF7]), (0, [0xF7, 0x01, 0xF8])),
                           NOTES),
    "long_delta": smf(0, 1, track((0x0FFFFFFF, [0x90, 60, 1]), (0x0FFFFFFF, [0x80, 60, 0]))),
    "alien_chunk": b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"XFIH\x00\x00\x00\x02ab" + NOTES,
}


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (folder / f"{name}.mid").write_bytes(data)


if __name__ == "__main__":
    main()

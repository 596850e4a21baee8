#!/usr/bin/env python3
"""Writes a small seed corpus for one of the fuzz targets into a folder.

Each seed is a valid input that reaches one road of the reader; the fuzzer
mutates them from there. MIDI files have their own maker (make_midi_seeds.py).
Usage: make_seeds.py KIND FOLDER, KIND one of preset, event_list, datagram,
audio_file, reverb_entry, settings, midi_input, touch, preset_id, dynamics_entry,
mp4_index, picture, state_text, video_choices, video_asks, user_dirs, kept,
compare_names, time_text
"""
import base64
import json
import pathlib
import struct
import sys
import zlib


def presets():
    yield {"base": "default", "params": {"gain": 0.5}}
    yield {"base": "default", "space": "Hall", "curves": {"gain": [0, 0, 0, 0, 0, 0, 0, 0]}}
    yield {"params": {"engine": 1, "reverb_amount": 0.2, "reverb_character": 2}}
    yield {"layers": [{"slot": "A", "level": -6, "channels": [1, 2], "octave": -1, "delay": 20},
                      {"slot": "B", "base": "default", "params": {"engine": 2}}], "room": "B"}
    yield {"layers": [{"slot": "D"}], "room": "D"}


EVENT_LISTS = [
    "# a part\n0 /tq/note_on 60 100\n0.5 /tq/note_off 60\n",
    "0 /tq/tempo 90\n0.25 /tq/note_art 62 90 1 slide 30\n1 /tq/cc 64 127 2\n1 /tq/level -6 1\n",
    "\xef\xbb\xbf0 /tq/ping\r\n2 /tq/pitch_bend 8192 3\n3600 /tq/all_notes_off\n",
]


def osc_text(s):
    b = s.encode()
    return b + bytes(4 - len(b) % 4)


def osc_message(address, args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, int):
            tags, data = tags + "i", data + struct.pack(">i", a)
        elif isinstance(a, float):
            tags, data = tags + "f", data + struct.pack(">f", a)
        else:
            tags, data = tags + "s", data + osc_text(a)
    return osc_text(address) + osc_text(tags) + data


def osc_bundle(tag, elements):
    out = b"#bundle\0" + struct.pack(">Q", tag)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


def datagrams():
    yield osc_message("/tq/note_on", [60, 100])
    yield osc_message("/tq/note_art", [60, 100, 1, "bend", 64])
    yield osc_message("/tq/render", ["part.tqevents", "out.wav", 3.6, 44100, -80])
    yield osc_message("/tq/preset", ["Warm", 20, 1])
    yield osc_message("/tq/level", [-6.0, 2]) + b"\0\0\0\0"
    yield osc_bundle(1, [osc_message("/tq/ping", [7, "x"]),
                         osc_bundle(0xE8000000 << 32, [osc_message("/tq/cc", [64, 127, 2])])])


def wav(channels, rate, bits, tag, frames):
    block = channels * bits // 8
    data = bytes(frames * block)
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def reverb_entry(channels, length):
    out = bytes([1 if channels == 4 else 0])
    for c in range(channels):
        out += struct.pack("<Q", length) + b"".join(struct.pack("<f", 0.5 ** (c + i)) for i in range(length))
    return out


SETTINGS = [
    {"version": 1, "preset": "set:Warm", "output": "shared", "delay": "0.02"},
    {"version": 1, "touch": "light 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000",
     "future": {"kept": [1, 2.5, None, True, "x"]}},
    {"version": "two", "preset": 7},
]

# Nested deeper than any setting (2 kB): kept whole and pretty, it grew with the square of its depth.
DEEP_SETTINGS = b'{"x":' + b"[" * 1000 + b"]" * 1000 + b"}"

# The first byte cuts the rest into chunks (byte % 32 + 1 long).
MIDI_INPUTS = [
    bytes([2, 0x90, 60, 100, 0x80, 60, 0]),
    bytes([0, 0xF0, 0x7E, 0x7F, 0xF8, 0x06, 0x01, 0xF7, 0xB0, 64, 127]),
    bytes([31, 0xE3, 0x00, 0x40, 0xC0, 5, 0xF0, 1, 2, 0x90, 0x3C, 0xFF]),
]

TOUCH_TEXTS = [
    "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000",
    "custom 0.250 20 100 0.0000 0.1000 0.2000 0.3000 0.5000 0.7000 0.9000 1.0000 all",
    "Heavy 1 127 1 0 0 0 0 0 0 0 1",
]

PRESET_IDS = ["builtin:default", "set:0", "set:+1", "set:Warm", "file:presets/Mine.json", "Mine.json", "set:"]


def dynamics_entry(step):
    levels = [min(0.0, -60.0 + step * v) for v in range(128)]
    levels[127] = 0.0
    return b"".join(struct.pack("<d", level) for level in levels)


def mp4_box(kind, payload, size=None):
    size = 8 + len(payload) if size is None else size
    return struct.pack(">I", size) + kind.encode() + payload


def mp4_large_box(kind, payload):
    return struct.pack(">I", 1) + kind.encode() + struct.pack(">Q", 16 + len(payload)) + payload


def mp4_index(table, track=b""):
    """An index of one track whose sample table holds `table`."""
    stbl = mp4_box("stbl", mp4_box("stsz", bytes(12)) + table)
    mdia = mp4_box("mdia", mp4_box("minf", mp4_box("vmhd", bytes(12)) + stbl))
    return mp4_box("moov", mp4_box("mvhd", bytes(20)) + mp4_box("trak", track + mdia))


def mp4_offsets(kind, entries):
    form = ">Q" if kind == "co64" else ">I"
    return mp4_box(kind, bytes(4) + struct.pack(">I", len(entries)) + b"".join(struct.pack(form, e) for e in entries))


def mp4_files():
    ftyp = mp4_box("ftyp", b"isom\0\0\2\0isomiso2avc1mp41")
    mdat = mp4_box("mdat", bytes(range(64)))
    first = len(ftyp) + 8
    yield ftyp + mdat + mp4_index(mp4_offsets("stco", [first, first + 32]))
    yield ftyp + mdat + mp4_index(mp4_offsets("co64", [first, 0xFFFFFFF0]))
    yield ftyp + mp4_index(mp4_offsets("stco", [first])) + mp4_box("free", b"") + mdat + b"\x07" * 7
    yield ftyp + mdat + mp4_index(mp4_offsets("stco", [first]), mp4_box("edts", mp4_box("elst", bytes(8))))
    yield ftyp + mp4_large_box("mdat", bytes(40)) + mp4_index(mp4_offsets("stco", [first + 8]))
    yield ftyp + mp4_index(mp4_offsets("co64", [first])) + mp4_box("mdat", bytes(24), size=0)


# Background pictures: a 16 x 8 baseline JPEG of one colour (4:2:0) and a grey
# one, as an encoder writes them; PNGs written here; EXIF blocks built by hand.
JPEG_COLOUR = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD/2wBDAAgUFBcUFxsbGxsbGyAeICEhISAgICAhISEkJCQqKiokJCQhISQkKCgqKi4vLisrKisvLzIyMjw8OTlGRkhWVmf/xABLAAEBAAAAAAAAAAAAAAAAAAAABQEBAAAAAAAAAAAAAAAAAAAABhABAAAAAAAAAAAAAAAAAAAAABEBAAAAAAAAAAAAAAAAAAAAAP/AABEIAAgAEAMBIgACEQADEQD/2gAMAwEAAhEDEQA/AJ4BcIv/2Q==")
JPEG_GREY = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD/2wBDAAgUFBcUFxsbGxsbGyAeICEhISAgICAhISEkJCQqKiokJCQhISQkKCgqKi4vLisrKisvLzIyMjw8OTlGRkhWVmf/xABNAAEBAAAAAAAAAAAAAAAAAAAABQEBAQEAAAAAAAAAAAAAAAAAAAEGEAEAAAAAAAAAAAAAAAAAAAAAEQEAAAAAAAAAAAAAAAAAAAAA/8AAEQgACAAQAwESAAISAAMSAP/aAAwDAQACEQMRAD8AnjWqyICKD//Z")


def png_chunk(kind, data):
    body = kind.encode() + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, colour_type, depth, pixel_bytes, extra=b""):
    """A PNG whose every row is filter 0 and `pixel_bytes` repeated."""
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    rows = b"".join(b"\0" + pixel_bytes * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + extra + png_chunk("IDAT", zlib.compress(rows))
            + png_chunk("IEND", b""))


def exif_tiff(orientation, little=True):
    """A TIFF header and one IFD holding the orientation (tag 274, one SHORT)."""
    e = "<" if little else ">"
    order = b"II" if little else b"MM"
    return order + struct.pack(e + "HI", 42, 8) + struct.pack(e + "H", 1) + struct.pack(e + "HHIHH", 274, 3, 1, orientation, 0) + struct.pack(e + "I", 0)


def with_app1(jpeg, tiff):
    block = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block + jpeg[2:]


def pictures():
    yield JPEG_COLOUR
    yield JPEG_GREY
    yield with_app1(JPEG_COLOUR, exif_tiff(6))
    yield with_app1(JPEG_GREY, exif_tiff(3, little=False))
    yield png(4, 3, 2, 8, b"\x30\x80\xc0")
    yield png(3, 2, 0, 16, b"\x12\x34")
    yield png(2, 2, 3, 8, b"\x00", png_chunk("PLTE", b"\xff\x00\x00") + png_chunk("tRNS", b"\x80"))
    yield png(2, 2, 6, 8, b"\x10\x20\x30\x40", png_chunk("eXIf", exif_tiff(8)))
    yield b"Exif\0\0" + exif_tiff(5)


def state_texts():
    """The plug-in's state texts as getState writes them: seed_state.json here
    is one (slots A and C, volume -6), and its variants with one layer and each
    optional key, written the same way (compact, keys sorted)."""
    whole = json.loads(pathlib.Path(__file__).with_name("seed_state.json").read_text())
    one = dict(whole, layers=whole["layers"][:1])
    del one["room"]
    variants = [whole, one,
                dict(one, touch="heavy 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000"),
                dict(one, sliders=1, volume=18.0, dynamics=0.0),
                dict(one, dynamics=60.0, volume=-18.0, sliders=2)]
    for doc in variants:
        yield json.dumps(doc, separators=(",", ":"), sort_keys=True).encode()


def video_choices():
    """The choices file as the box writes it, one with a key of another program's, and odd ones."""
    whole = {"version": 1, "second": "live", "theme": "Warm", "tag": True, "card": False, "bar": True,
             "landscape": True, "picture": "/home/u/p.jpg",
             "note": {"colour": [10, 20, 30], "way": "Eyedropper"},
             "colours": {"/home/u/p.jpg": {"colour": [10, 20, 30], "position_tall": 300, "position_wide": 700,
                                           "way": "Eyedropper"},
                         "/home/u/q.png": {"colour": [1, 2, 3], "way": "Theme"}}}
    yield json.dumps(whole, indent=2, sort_keys=True).encode()
    yield json.dumps({"version": 3, "theme": "nope", "other": {"a": [1, 2]},
                      "colours": {"/x.png": {"colour": [1, 2], "way": "Picker"},
                                  "/y.png": {"colour": [4, 5, 6], "position_tall": 2.5e9, "way": "Picker"}}}).encode()
    yield b"{}"
    yield b"[1, 2]"
    yield b'{"colours": ' * 9 + b"{}" + b"}" * 9


def video_asks():
    """A selector byte (0 a video, 1 a picture colour), then the message's type tags and data."""
    def args(values):
        return osc_message("/", values)[4:]  # the empty address's four bytes off
    yield b"\0" + args(["/songs/a.mid", "A title", "scribbane", "second", "Warm", "landscape", "on", 1, 0,
                          "tarnvik", "@pictures/a.png", "#A0B0C0", 1, 250.0])
    yield b"\0" + args(["/songs/b.mid", " ", "", "", "light", "vertical", 1, 1, "scribbane", "", "colors", 0, 2000])
    yield b"\0" + args(["/songs/c.mid", "t", "", "", "blue"])
    yield b"\0" + args([7, "x"])
    for name in ("a.png", "fifo.png", "dir.png", "link.jpg", "huge.jpg", "missing.jpeg", "a.gif"):
        yield b"\1" + args(["@pictures/" + name, 3])
    yield b"\1" + args(["//server/share/p.png"])


USER_DIRS = [
    '# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/Desktop"\n'
    'XDG_DOCUMENTS_DIR="$HOME/Papers"\nXDG_PICTURES_DIR="/srv/photos"\n',
    'XDG_DOCUMENTS_DIR="$HOME/"\nXDG_PICTURES_DIR=$HOME/Bilder\n',
    'XDG_DOCUMENTS_DIR="relative"\nXDG_PICTURES_DIR="$HOME"\n',
]


def kept_entries():
    """The selector byte (key and limit), then the file: key line and data."""
    yield b"\0room 48000 hall\n" + bytes(range(32))
    yield b"\4room 48000 hall\n" + bytes(100)
    yield b"\1\n\x00\x01"
    yield b"\0room 48000 hal\nx"
    yield b"\0no newline"


def compare_names():
    """The piece's name, then the files' names, NUL between."""
    yield b"\0".join([b"etude", b"etude_1_a.wav", b"etude_2_b.flac", b"etude.mid", b"Etude.MID", b"other.midi"])
    yield b"\0".join([b"sonata", b"sonata_3_x.wav", b"sonata_12_y_z.wav", b"rondo_1_a.wav", b"rondo_2_b.wav",
                       b"only.mid"])
    yield b"\0".join([b"x", b"a.wav", b"b.flac", b"_1_.wav", b"q_1_2_3.wav"])


TIME_TEXTS = ["35.8", "0:35.8", " 1:04.2 ", "-1", "1:75", "+2e1", "1e400", "inf", "0x1p3", "1:2:3", ":5", "3.:.5", "1e307:0"]


def main():
    kind, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    if kind == "preset":
        seeds = [json.dumps(doc).encode() for doc in presets()]
    elif kind == "event_list":
        seeds = [text.encode("utf-8", "surrogateescape") for text in EVENT_LISTS]
    elif kind == "datagram":
        seeds = list(datagrams())
    elif kind == "audio_file":
        seeds = [wav(2, 48000, 16, 1, 8), wav(1, 44100, 24, 1, 5), wav(2, 96000, 32, 3, 4), wav(3, 8000, 8, 1, 3)]
        flac = pathlib.Path(__file__).with_name("seed.flac")
        if flac.exists():
            seeds.append(flac.read_bytes())
    elif kind == "reverb_entry":
        seeds = [reverb_entry(2, 3), reverb_entry(4, 2), reverb_entry(2, 0)]
    elif kind == "settings":
        seeds = [json.dumps(doc, indent=2).encode() for doc in SETTINGS] + [b"{}", b"not json", DEEP_SETTINGS]
    elif kind == "midi_input":
        seeds = MIDI_INPUTS
    elif kind == "touch":
        seeds = [text.encode() for text in TOUCH_TEXTS]
    elif kind == "preset_id":
        seeds = [text.encode() for text in PRESET_IDS]
    elif kind == "dynamics_entry":
        seeds = [dynamics_entry(0.5), dynamics_entry(0.0), dynamics_entry(1.0)]
    elif kind == "mp4_index":
        seeds = list(mp4_files())
    elif kind == "picture":
        seeds = list(pictures())
    elif kind == "state_text":
        seeds = list(state_texts())
    elif kind == "video_choices":
        seeds = list(video_choices())
    elif kind == "video_asks":
        seeds = list(video_asks())
    elif kind == "user_dirs":
        seeds = [text.encode() for text in USER_DIRS] + [b"", b"XDG_DOCUMENTS_DIR=\"$HOME/a\0b\"\n"]
    elif kind == "kept":
        seeds = list(kept_entries())
    elif kind == "compare_names":
        seeds = list(compare_names())
    elif kind == "time_text":
        seeds = [text.encode() for text in TIME_TEXTS]
    else:
        sys.exit(f"make_seeds.py: no kind {kind!r}")
    for number, seed in enumerate(seeds):
        (folder / f"seed-{number}").write_bytes(seed)


main()

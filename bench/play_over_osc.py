#!/usr/bin/env python3
"""Plays a MIDI file's notes to Bellowyn over OSC (/tq/note_on, /tq/note_off,
/tq/cc) in real time, as another program would: for soaking the window
program while it sounds. Usage: play_over_osc.py FILE PORT [SECONDS]"""
import socket
import struct
import sys
import time


def osc(address, *numbers):
    def padded(b):
        return b + b"\0" * (4 - len(b) % 4)
    return padded(address.encode()) + padded(("," + "i" * len(numbers)).encode()) + b"".join(
        struct.pack(">i", n) for n in numbers)


def variable(data, at):
    value = 0
    while True:
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, at


def events(path):
    """(tick, order, bytes) of every channel message and tempo change, and the ticks per beat."""
    data = open(path, "rb").read()
    _, _, tracks, division = struct.unpack(">IHHH", data[4:14])
    at = 14
    found = []
    for _ in range(tracks):
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        at += 8
        end = at + length
        tick, status = 0, 0
        while at < end:
            delta, at = variable(data, at)
            tick += delta
            if data[at] & 0x80:
                status = data[at]
                at += 1
            if status == 0xFF:
                kind = data[at]
                size, at = variable(data, at + 1)
                if kind == 0x51:
                    found.append((tick, len(found), ("tempo", int.from_bytes(data[at:at + 3], "big"))))
                at += size
            elif status in (0xF0, 0xF7):
                size, at = variable(data, at)
                at += size
            else:
                count = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                found.append((tick, len(found), ("channel", status, *data[at:at + count])))
                at += count
        at = end
    return sorted(found), division


def main():
    path, port = sys.argv[1], int(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1e9
    found, division = events(path)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target = ("127.0.0.1", port)
    start = time.monotonic()
    tempo, last_tick, at_s = 500000, 0, 0.0
    for tick, _, event in found:
        at_s += (tick - last_tick) * tempo / division / 1e6
        last_tick = tick
        if at_s > seconds:
            break
        if event[0] == "tempo":
            tempo = event[1]
            continue
        time.sleep(max(0.0, start + at_s - time.monotonic()))
        status, data = event[1], event[2:]
        channel = (status & 0x0F) + 1
        if status & 0xF0 == 0x90:
            sock.sendto(osc("/tq/note_on", data[0], data[1], channel), target)
        elif status & 0xF0 == 0x80:
            sock.sendto(osc("/tq/note_off", data[0], channel), target)
        elif status & 0xF0 == 0xB0:
            sock.sendto(osc("/tq/cc", data[0], data[1], channel), target)
    sock.sendto(osc("/tq/all_notes_off"), target)


main()

#!/usr/bin/env bash
# Render speed of the tool against a sample player on the same MIDI files:
# the demo song and the three-minute four-voice organ piece, each rendered by
# `bellowyn-cli render` on one worker thread (starting preset: the tonewheel
# organ with its room) and by FluidSynth's fast render with a small General
# MIDI SoundFont. Figures are times real time (audio seconds / wall seconds).
# Benchmark only: needs the packages fluidsynth and timgm6mb-soundfont; not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in fluidsynth; do
  command -v "$tool" >/dev/null || { echo "install $tool (and timgm6mb-soundfont) first" >&2; exit 2; }
done
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
[ -f "$soundfont" ] || { echo "no SoundFont at $soundfont (set SOUNDFONT)" >&2; exit 2; }
cli=build/programs/bellowyn-cli
[ -x "$cli" ] && [ -x build/examples/demo_song ] || { echo "build first: scripts/setup" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/examples/demo_song "$work/demo.mid"
build/examples/demo_song --long "$work/long.mid"
export QUORZEL_KEPT_DIR="$work/kept"

# Wall seconds of a command, best of three.
best_of_three() {
  local best=""
  for _ in 1 2 3; do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || (( $(echo "$took < $best" | bc -l) )); then best=$took; fi
  done
  echo "$best"
}

seconds_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

printf '%-34s %10s %12s %10s\n' "song / renderer" "audio s" "wall s" "x realtime"
for song in demo long; do
  "$cli" render "$work/$song.mid" -o "$work/$song.wav" --threads 1 >/dev/null 2>&1  # warms the response cache
  ours=$(best_of_three "$cli" render "$work/$song.mid" -o "$work/$song.wav" --threads 1)
  audio=$(seconds_of "$work/$song.wav")
  printf '%-34s %10.1f %12.3f %10.1f\n' "$song: bellowyn-cli (modelled)" "$audio" "$ours" "$(echo "$audio / $ours" | bc -l)"
  theirs=$(best_of_three fluidsynth -ni -q -g 0.5 -r 48000 -F "$work/$song.fs.wav" "$soundfont" "$work/$song.mid")
  audio=$(seconds_of "$work/$song.fs.wav")
  printf '%-34s %10.1f %12.3f %10.1f\n' "$song: fluidsynth -F (samples)" "$audio" "$theirs" "$(echo "$audio / $theirs" | bc -l)"
done

#!/usr/bin/env bash
# Render speed of the tool against a sample player on the same MIDI files:
# the demo song and the three-minute four-voice organ piece, each rendered by
# `bellowyn-cli render` (starting preset: the tonewheel organ with its room)
# and by FluidSynth's fast render with a small General MIDI SoundFont, both on
# one core (taskset), interleaved, best of five. Figures are times real time
# (audio seconds / wall seconds) and our speed over the sample player's.
# Then the memory and speed of long plain renders: peak resident memory of a
# 3-, 10- and 30-minute render (the same bars repeated), and their speed.
# Benchmark only; not run in CI. Usage: bench/render_vs_fluidsynth.sh [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages fluidsynth timgm6mb-soundfont bc ffmpeg
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
[ -f "$soundfont" ] || { echo "no SoundFont at $soundfont (set SOUNDFONT)" >&2; exit 2; }
cli=${CLI:-build/programs/bellowyn-cli}  # CLI=... measures another build
[ -x "$cli" ] && [ -x build/examples/demo_song ] || { echo "build first: scripts/setup" >&2; exit 2; }
core=${1:-0}
one_core=(taskset -c "$core")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/examples/demo_song "$work/demo.mid"
build/examples/demo_song --long "$work/long.mid"
export QUORZEL_KEPT_DIR="$work/kept"

# Wall seconds of one run of a command.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
smaller() { if [ -z "$1" ] || (( $(echo "$2 < $1" | bc -l) )); then echo "$2"; else echo "$1"; fi; }
seconds_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

printf '%-34s %9s %9s %11s %7s\n' "song / renderer (one core)" "audio s" "wall s" "x realtime" "ratio"
for song in demo long; do
  ours_cmd=("${one_core[@]}" "$cli" render "$work/$song.mid" -o "$work/$song.flac" --threads 1)
  theirs_cmd=("${one_core[@]}" fluidsynth -ni -q -g 0.5 -r 48000 -T flac -O s24 -F "$work/$song.fs.flac" "$soundfont"
    "$work/$song.mid")
  "${ours_cmd[@]}" >/dev/null 2>&1  # warms the response cache
  ours="" theirs=""
  for _ in 1 2 3 4 5; do  # interleaved, so a busy moment of the machine hits both
    ours=$(smaller "$ours" "$(wall "${ours_cmd[@]}")")
    theirs=$(smaller "$theirs" "$(wall "${theirs_cmd[@]}")")
  done
  audio=$(seconds_of "$work/$song.flac")
  audio_fs=$(seconds_of "$work/$song.fs.flac")
  ours_x=$(echo "$audio / $ours" | bc -l)
  theirs_x=$(echo "$audio_fs / $theirs" | bc -l)
  printf '%-34s %9.1f %9.3f %11.1f %7.2f\n' "$song: bellowyn-cli (modelled)" "$audio" "$ours" "$ours_x" \
    "$(echo "$ours_x / $theirs_x" | bc -l)"
  printf '%-34s %9.1f %9.3f %11.1f\n' "$song: fluidsynth -F flac (samples)" "$audio_fs" "$theirs" "$theirs_x"
done

# An event list of `minutes` of the long piece's kind of music: a bass, a held
# chord and four melody notes a bar, at 100 bpm, on channel 1.
write_minutes() {
  awk -v minutes="$1" 'BEGIN {
    split("48 45 41 43", bass); split("55 60 64|57 60 64|57 60 65|55 59 62", chords, "|")
    split("76 74 72 74|72 71 69 71|69 72 77 76|74 71 67 69", tunes, "|")
    beat = 0.6; bars = int(minutes * 60 / (4 * beat))
    for (bar = 0; bar < bars; bar++) {
      at = 0.25 + bar * 4 * beat; end = at + 4 * beat - 0.05; k = bar % 4 + 1
      printf "%.3f /tq/note_on %d 90 1\n%.3f /tq/note_off %d 1\n", at, bass[k], end, bass[k]
      split(chords[k], chord, " ")
      for (i = 1; i <= 3; i++) printf "%.3f /tq/note_on %d 80 1\n%.3f /tq/note_off %d 1\n", at, chord[i], end, chord[i]
      split(tunes[k], tune, " ")
      for (i = 1; i <= 4; i++) {
        t = at + (i - 1) * beat
        printf "%.3f /tq/note_on %d 100 1\n%.3f /tq/note_off %d 1\n", t, tune[i], t + beat - 0.05, tune[i]
      }
    }
  }' > "$work/minutes-$1.tqevents"
}

echo
printf '%-34s %9s %9s %11s %9s\n' "plain render, FLAC (one core)" "audio s" "wall s" "x realtime" "peak MB"
for minutes in 3 10 30; do
  write_minutes "$minutes"
  /usr/bin/time -f '%e %M' -o "$work/time" "${one_core[@]}" "$cli" render "$work/minutes-$minutes.tqevents" \
    -o "$work/minutes.flac" --threads 1 >/dev/null 2>&1
  read -r took kb < "$work/time"
  audio=$(seconds_of "$work/minutes.flac")
  printf '%-34s %9.1f %9.2f %11.1f %9.1f\n' "$minutes minutes" "$audio" "$took" "$(echo "$audio / $took" | bc -l)" \
    "$(echo "$kb / 1024" | bc -l)"
done

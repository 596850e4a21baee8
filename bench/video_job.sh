#!/usr/bin/env bash
# The video job's speed on many cores and on two: bench_video_job's whole job
# (the three-minute organ piece and a dense song, tall, the starting preset)
# and its index move, each in a process of its own so that its peak RSS is its
# own; beside it the encoder's ceiling (libx264 veryfast on ffmpeg's own
# 1080x1920 test pictures for 183.5 s, no sound), and the tool's whole
# `video examples/demo.mid --output …` from start to exit. One tall frame's
# painting and NV12 run on one core. `uptime` before each set: a busy machine
# slows everything. Benchmark only; not run in CI.
# Usage: bench/video_job.sh [MANY_CPUS [TWO_CPUS]]   (taskset lists; 0-7 and 0-1 by default)
# Build first: cmake -B build -DTARNVIK_BENCH=ON && ninja -C build bench_video_job bellowyn-cli
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${BENCH:-build/bench/bench_video_job}
tool=${TOOL:-build/programs/bellowyn-cli}
for program in "$bench" "$tool"; do
  [ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 2; }
done
many=${1:-0-7}
two=${2:-0-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds_of() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", (e - s) / 1e9 }'; }

for cpus in "$many" "$two"; do
  echo "== CPUs $cpus"
  uptime
  for filter in 'Job/dense:0/' 'Job/dense:1/' 'IndexMove'; do
    taskset -c "$cpus" "$bench" --benchmark_filter="^$filter" --benchmark_counters_tabular=true 2>/dev/null |
      grep -E '^(Benchmark|Job|IndexMove)' || true
  done
  start=$(date +%s%N)
  taskset -c "$cpus" ffmpeg -v error -y -f lavfi -i testsrc2=size=1080x1920:rate=30 -t 183.5 \
    -c:v libx264 -preset veryfast "$work/ceiling.mp4"
  end=$(date +%s%N)
  echo "encoder ceiling: 5505 frames in $(seconds_of "$start" "$end") s," \
    "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 5505 / ((e - s) / 1e9) }') frames a second"
  rm -f "$work/demo.mp4"
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" taskset -c "$cpus" "$tool" video examples/demo.mid --output "$work/demo.mp4"
  end=$(date +%s%N)
  echo "tool's demo video: $(seconds_of "$start" "$end") s start to exit, peak RSS $(( $(cat "$work/rss") / 1024 )) MB"
done

echo "== one core: a tall frame painted and converted (nv12_only:1 converts only)"
taskset -c "${two%%[-,]*}" "$bench" --benchmark_filter='^FramePrep' 2>/dev/null | grep -E '^(Benchmark|FramePrep)' || true

#!/usr/bin/env bash
# The window program's CPU under a software renderer: starts Bellowyn on an X
# server of its own (Xvfb 1920x1200x24, no window manager, Mesa llvmpipe) in a
# scratch home, and reads its CPU time from procfs over 20 s idle (after the
# window has settled) and 20 s playing the demo song (35 s long), its notes
# sent over OSC (bench/play_over_osc.py) as another program plays it. Prints each
# phase's share of one core for the program and for the X server, the
# program's busiest threads, and the machine's load (uptime) after each phase,
# since a busy machine slows everything; then how soon a click shows.
# Goal: idle at most 1 % of one core. Benchmark only; not run in CI.
# Usage: bench/window_soak.sh [SECONDS]   (BELLOWYN=... measures another build)
set -euo pipefail
cd "$(dirname "$0")/.."

bellowyn=${BELLOWYN:-build/programs/Bellowyn}
[ -x "$bellowyn" ] || { echo "build first: $bellowyn is missing" >&2; exit 2; }
seconds=${1:-20}
ticks=$(getconf CLK_TCK)

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT

exec 7>"$work/display"
Xvfb -displayfd 7 -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
exec 7>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME"

# utime + stime of a process or a thread, in clock ticks (the name, which
# holds no ") " here, ends at the last parenthesis).
cpu_ticks() { sed 's/.*) //' "$1" | awk '{print $12 + $13}'; }

# Per thread: "tid:name ticks", from /proc/PID/task.
thread_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s:%s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" "$(cpu_ticks "$task/stat")"
  done 2>/dev/null | sort
}

# One phase: Bellowyn listening for OSC on a port of its own, settled, then
# measured; "playing" sends it the demo song's notes.
phase() {
  local name=$1
  local port=$((20000 + RANDOM % 20000))
  "$bellowyn" --silent --osc-in "$port" >"$work/$name.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do xwininfo -name Bellowyn 2>/dev/null | grep -q IsViewable && break; sleep 0.1; done
  if [ "$name" = playing ]; then
    bench/play_over_osc.py examples/demo.mid "$port" "$((seconds + 3))" &
    pids+=($!)
  fi
  sleep 3  # start-up's work (fonts, shaders, the first frames) is not the steady state
  local before xbefore after xafter
  before=$(cpu_ticks /proc/"$pid"/stat)
  xbefore=$(cpu_ticks /proc/"$xvfb"/stat)
  thread_ticks "$pid" >"$work/threads.before"
  sleep "$seconds"
  after=$(cpu_ticks /proc/"$pid"/stat)
  xafter=$(cpu_ticks /proc/"$xvfb"/stat)
  thread_ticks "$pid" >"$work/threads.after"
  awk -v n="$name" -v t="$ticks" -v s="$seconds" -v a="$((after - before))" -v x="$((xafter - xbefore))" \
    'BEGIN { printf "%-8s Bellowyn %5.1f %% of one core, Xvfb %5.1f %%\n", n, 100 * a / t / s, 100 * x / t / s }'
  # The window thread (the main thread: its id is the process's) and the
  # other busiest threads (the sound's render thread renders silence too).
  join -a 1 "$work/threads.after" "$work/threads.before" |
    awk -v t="$ticks" -v s="$seconds" '{d = $2 - ($3 == "" ? 0 : $3); printf "%.2f %s\n", 100 * d / t / s, $1}' |
    sort -rn >"$work/threads"
  awk -v p="$pid" '$2 ~ "^" p ":" {print "  window thread " $1 " %"}' "$work/threads"
  awk -v p="$pid" '$2 !~ "^" p ":" && $1 > 0 {print "  " $2 " " $1 " %"}' "$work/threads" | head -4
  echo "  load: $(uptime | sed 's/.*load average: //')"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

# How soon a click shows while idle (bench/window_latency.cpp, goal: p95 within 50 ms).
latency() {
  local bench=${bellowyn%/programs/Bellowyn}/bench/bench_window_latency
  [ -x "$bench" ] || { echo "latency: $bench is missing (configure with -DTARNVIK_BENCH=ON)"; return; }
  "$bellowyn" --silent --osc-in 0 >"$work/latency.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do xwininfo -name Bellowyn 2>/dev/null | grep -q IsViewable && break; sleep 0.1; done
  sleep 3
  "$bench" --benchmark_counters_tabular=true | grep -E 'ClickShown|Benchmark' || true
  echo "  load: $(uptime | sed 's/.*load average: //')"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

phase idle
phase playing
latency

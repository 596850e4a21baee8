#!/usr/bin/env bash
# Live CPU: starts Bellowyn with the starting preset and its room in a scratch
# home, on the services of scripts/services (their X server, sound server and
# JACK server), and reads procfs over SECONDS idle and SECONDS playing the demo
# song, its notes sent over OSC (bench/play_over_osc.py). Per output mode it
# prints the program's share of one core, then every thread that used at
# least 0.1 % or woke at least once a second (voluntary switches: a thread
# that waits on a timer shows here even when it costs little; the window
# thread is marked), and the machine's load (uptime), since a busy machine
# slows everything.
# Goals: idle at most 2 % of a core with --silent; the player and the live
# state at most 1 % beyond the engines' own cost (bench/organ.cpp, bench/room.cpp).
# When setBfree is installed it is measured the same way on the JACK server.
# With TARNVIK_SOAK_CORE set (a core number), both programs run pinned to that
# core: a software renderer otherwise spreads a window's drawing over a
# thread per core, and a shared machine moves the threads about.
# Benchmark only; not run in CI.
# Usage: scripts/services bench/live_soak.sh [SECONDS] [MODE...]
#   MODE: silent (default), shared (through the sound server)
set -euo pipefail
cd "$(dirname "$0")/.."

[ -n "${TARNVIK_SERVICES:-}" ] || { echo "run under scripts/services" >&2; exit 2; }
bellowyn=${BELLOWYN:-build/programs/Bellowyn}
[ -x "$bellowyn" ] || { echo "build first: $bellowyn is missing" >&2; exit 2; }
seconds=${1:-20}
shift || true
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(silent)
ticks=$(getconf CLK_TCK)
pin=()
[ -z "${TARNVIK_SOAK_CORE:-}" ] || pin=(taskset -c "$TARNVIK_SOAK_CORE")

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME"

# utime + stime of a process or a thread, in clock ticks (the name ends at the last parenthesis).
cpu_ticks() { sed 's/.*) //' "$1" | awk '{print $12 + $13}'; }

# Per thread: "tid:name ticks switches system-ticks".
thread_sample() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s:%s %s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" "$(cpu_ticks "$task/stat")" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")" "$(sed 's/.*) //' "$task/stat" | awk '{print $13}')"
  done 2>/dev/null | sort
}

# Measures a running process over SECONDS: its share of a core and its busy or wakeful threads.
measure() {
  local label=$1 pid=$2
  local before after
  before=$(cpu_ticks /proc/"$pid"/stat)
  thread_sample "$pid" >"$work/before"
  sleep "$seconds"
  after=$(cpu_ticks /proc/"$pid"/stat)
  thread_sample "$pid" >"$work/after"
  awk -v n="$label" -v t="$ticks" -v s="$seconds" -v a="$((after - before))" \
    'BEGIN { printf "%-22s %5.2f %% of one core\n", n, 100 * a / t / s }'
  join "$work/after" "$work/before" |
    awk -v p="$pid" -v t="$ticks" -v s="$seconds" '{c = 100 * ($2 - $5) / t / s; w = ($3 - $6) / s; k = 100 * ($4 - $7) / t / s;
      if ($1 ~ "^" p ":") $1 = $1 "(window)";
      if (c >= 0.1 || w >= 1) printf "    %-28s %5.2f %% (system %4.2f)  %6.1f wakes/s\n", $1, c, k, w}' | sort -k2 -rn
  echo "    load: $(uptime | sed 's/.*load average: //')"
}

# Waits for the window, lets start-up's work pass, then measures idle and playing.
phase() {
  local mode=$1
  local port=$((20000 + RANDOM % 20000))
  local args=(--osc-in "$port")
  [ "$mode" = silent ] && args+=(--silent)
  "${pin[@]}" "$bellowyn" "${args[@]}" >"$work/$mode.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do xwininfo -name Bellowyn 2>/dev/null | grep -q IsViewable && break; sleep 0.1; done
  sleep 5  # fonts, shaders, the room's first partitions: not the steady state
  measure "Bellowyn $mode idle" "$pid"
  bench/play_over_osc.py examples/demo.mid "$port" "$((seconds + 2))" &
  local player=$!
  pids+=("$player")
  sleep 1
  measure "Bellowyn $mode playing" "$pid"
  wait "$player" 2>/dev/null || true
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

for mode in "${modes[@]}"; do phase "$mode"; done

if command -v setBfree >/dev/null; then
  "${pin[@]}" setBfree >"$work/setbfree.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep 5
  measure "setBfree idle" "$pid"
fi

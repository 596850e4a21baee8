#!/usr/bin/env bash
# Note-on to sound at several JACK periods: starts a JACK dummy server of its
# own at each period (48 kHz) beside the one of scripts/services, sets the
# sound server's graph to the same quantum, and runs bench_midi_latency there.
# Run it under scripts/services, pinned:
#   taskset -c 6 scripts/services bench/midi_latency.sh build/bench/bench_midi_latency [PERIOD...]
# Further arguments after "--" go to the benchmark (--benchmark_filter=...).
set -euo pipefail
bench=$1
shift
periods=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do periods+=("$1"); shift; done
[ $# -gt 0 ] && shift
[ ${#periods[@]} -gt 0 ] || periods=(64 128 256)

for period in "${periods[@]}"; do
  name=tarnvik_latency_$$_$period
  log=$(mktemp)
  jackd --no-mlock -n "$name" -d dummy -r 48000 -p "$period" >"$log" 2>&1 &
  jack=$!
  if JACK_DEFAULT_SERVER=$name jack_wait -w -t 10 >/dev/null 2>&1; then
    pw-metadata -n settings 0 clock.force-quantum "$period" >/dev/null 2>&1 || true
    echo "== JACK period $period"
    JACK_DEFAULT_SERVER=$name "$bench" "$@" || true
  else
    echo "== JACK period $period: the server did not start" >&2
    cat "$log" >&2
  fi
  kill "$jack" 2>/dev/null || true
  wait "$jack" 2>/dev/null || true
  rm -f "$log"
done
pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null 2>&1 || true

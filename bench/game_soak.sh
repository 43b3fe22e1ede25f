#!/usr/bin/env bash
# Game soak: GAMES games (default 1000) at 1 s + 10 ms against weakened stockfish through the
# referee harness (build/play_games), in JOBS parallel runs, then the failures by kind and the
# lowest clock over all games.
#
#     bench/game_soak.sh [games]            JOBS=3 SKILL=3 THREADS=1 BASE=1000 INC=10 OUT=dir
#
# Each run's output stays in OUT (default /tmp/game_soak.<pid>), one file per run. Exit code 1
# when any game failed.
set -euo pipefail
cd "$(dirname "$0")/.."

games=${1:-1000}
jobs=${JOBS:-3}
skill=${SKILL:-3}
threads=${THREADS:-1}
base=${BASE:-1000}
inc=${INC:-10}
out=${OUT:-/tmp/game_soak.$$}
case "$games$jobs" in *[!0-9]*) echo "usage: bench/game_soak.sh [games]  (JOBS, SKILL, THREADS as numbers)" >&2; exit 2 ;; esac
[ "$jobs" -ge 1 ] || jobs=1

scripts/build >/dev/null
mkdir -p "$out"
echo "game soak: $games games at $base+$inc ms, skill $skill, threads $threads, $jobs runs in parallel; output in $out"
start=$(date +%s)
pids=()
for ((j = 0; j < jobs; j++)); do
    n=$((games / jobs + (j < games % jobs ? 1 : 0)))
    [ "$n" -gt 0 ] || continue
    build/play_games "$n" "$base" "$inc" "$skill" 0 "$threads" >"$out/run$j.log" 2>&1 &
    pids+=($!)
done
# Progress once a minute until every run has ended.
ticks=0
while :; do
    running=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
    [ "$running" -eq 0 ] && break
    ticks=$((ticks + 1))
    if [ $((ticks % 12)) -eq 0 ]; then
        played=$(cat "$out"/run*.log | grep -c '^game ' || true)
        failed=$(cat "$out"/run*.log | grep -c '^game .*FAILED' || true)
        echo "  $(($(date +%s) - start)) s: $played of $games games, $failed failed"
    fi
    sleep 5
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

logs=("$out"/run*.log)
count() { cat "${logs[@]}" | grep -cE "$1" || true; }
played=$(count '^game ')
failed=$(count '^game .*FAILED')
crashes=$(count '^  tavrinn: .*(ended with exit status|closed its output)')
hangs=$(count '^  tavrinn: .*gave no bestmove')
illegal=$(count '^  tavrinn: (illegal|PV move|bestmove .* but the last pv|bestmove .* with legal moves)')
timeLosses=$(count '^  tavrinn: lost on time')
harness=$(count '^  harness:')
lowest=$(cat "${logs[@]}" | sed -n 's/.*lowest clock \(-\{0,1\}[0-9]*\) ms.*/\1/p' | sort -n | head -1)
scores=$(cat "${logs[@]}" | sed -n 's/^tavrinn scored \([0-9.]*\) of \([0-9]*\).*/\1 \2/p' |
    awk '{s += $1; n += $2} END {printf "%g of %d", s, n}')
echo "$played games in $(($(date +%s) - start)) s: tavrinn scored $scores; failed $failed" \
    "(crashes $crashes, hangs $hangs, illegal moves $illegal, time losses $timeLosses," \
    "harness $harness); lowest clock ${lowest:-?} ms"
[ "$failed" -eq 0 ]

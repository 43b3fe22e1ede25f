#!/usr/bin/env bash
# Time use under short clocks: games against Debian's stockfish (weakened) through
# build/play_games, at 10 s without increment and at 1 s + 10 ms, reporting for each control the
# engine's lowest clock after a move and its losses on time. Target: no loss on time and a lowest
# clock above 20 ms.
#
# Usage: bench/time_use.sh [games per control]        (default 40)
#   JOBS=4       games played at the same time (each job is one play_games process)
#   SKILL=10     the opponent's Skill Level (a stronger opponent makes longer games)
#   THREADS=2    the engine's Threads (0: its own default)
#   KEEP=prefix  keep each job's output as prefix.<control>.<job>
#   BUILD=build  the build tree whose play_games (and engine) play
#
# Exit code 0 when both controls meet the target, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
games=${1:-40}
jobs=${JOBS:-4}
skill=${SKILL:-10}
threads=${THREADS:-2}
harness=${BUILD:-build}/play_games
[ -x "$harness" ] || { echo "time_use: $harness is missing; build first (scripts/build)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# control <name> <base ms> <increment ms>: plays the games in $jobs parallel harnesses.
control() {
    local name=$1 base=$2 inc=$3 j share pids=()
    for ((j = 0; j < jobs; j++)); do
        share=$(((games + jobs - 1 - j) / jobs))
        [ "$share" -gt 0 ] || continue
        "$harness" "$share" "$base" "$inc" "$skill" 0 "$threads" >"$work/$name.$j" 2>&1 &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || true; done
    [ -z "${KEEP:-}" ] || for f in "$work/$name".*; do cp "$f" "$KEEP.${f##*/}"; done
    cat "$work/$name".* | awk -v name="$name" -v games="$games" '
        /^game / { played++ }
        /FAILED$/ { failed++ }
        /lowest clock [0-9]+ ms, [0-9]+ lost on time/ {
            clock = $4 + 0; if (lowest == "" || clock < lowest) lowest = clock; lost += $6 }
        /^tavrinn scored/ { score += $3 }
        END {
            printf "%s: %d of %d games, tavrinn scored %s, lowest clock %s ms, %d lost on time, %d failed: ",
                name, played, games, score + 0, lowest, lost, failed
            ok = played == games && lost == 0 && failed == 0 && lowest > 20
            print ok ? "target met" : "target MISSED"
            exit ok ? 0 : 1 }'
}

echo "time use: $games games per control, $jobs at a time, stockfish skill $skill, threads $threads," \
    "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
control "10s+0" 10000 0 || status=1
control "1s+0.01s" 1000 10 || status=1
exit $status

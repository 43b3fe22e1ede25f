#!/usr/bin/env bash
# Parallel search: time to a fixed depth and nodes per second with 1, 2, 4 and 8 threads over
# the sixteen benchmark positions. Usage: bench/smp_bench.sh [depth] [path to tavrinn]
set -euo pipefail
cd "$(dirname "$0")/.."
depth=${1:-12}
engine=${2:-build/tavrinn}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "processors: $(nproc), depth $depth"
for threads in ${THREADS:-1 2 4 8}; do
    # The engine reads commands during its searches, so quit is sent only after the totals.
    mkfifo "$work/in"
    "$engine" <"$work/in" >"$work/out" &
    pid=$!
    exec 3>"$work/in"
    printf 'setoption name Threads value %s\nbenchmark go depth %s\n' "$threads" "$depth" >&3
    until grep -q '^Total NPS' "$work/out"; do sleep 0.2; done
    echo quit >&3
    exec 3>&-
    wait "$pid" || true
    rm -f "$work/in"
    nodes=$(awk '/^Total Nodes/ {print $3}' "$work/out")
    ms=$(awk '/^Total Nodes/ {sub("ms", "", $5); print $5}' "$work/out")
    nps=$(awk '/^Total NPS/ {print $3}' "$work/out")
    echo "threads $threads: $ms ms, $nodes nodes, $nps nodes/s"
done

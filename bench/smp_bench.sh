#!/usr/bin/env bash
# Parallel search: time to a fixed depth and nodes per second with 2, 4 and 8 threads over the
# sixteen benchmark positions, each against one thread.
#
# Usage: bench/smp_bench.sh [depth] [path to tavrinn]
#   THREADS="2 4 8"  thread counts to measure
#   RUNS=1           runs of each pair; times and nodes are summed over the runs
#   OPTIONS="..."    extra "name=value" engine options for both engines of a pair
#   KEEP=prefix      keep each engine's output (per-position lines) as prefix.one.1, prefix.many.N
#
# "idle" is the share of the search threads' time spent waiting for work (the engine's
# "Thread Idle" line): unlike the ratios it does not depend on the machine's speed of the moment.
#
# The speed of this machine's processors changes from minute to minute (other guests share the
# host), so the one-thread reference runs at the same time as each multi-thread run, on its own
# processors, and every ratio compares two engines that saw the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
depth=${1:-16}
engine=${2:-build/tavrinn}
runs=${RUNS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run <threads> <tag>: one benchmark; writes "<ms> <nodes>" to $work/<tag>
run() {
    local threads=$1 tag=$2 fifo="$work/$2.in" out="$work/$2.out"
    mkfifo "$fifo"
    "$engine" <"$fifo" >"$out" &
    local pid=$!
    exec {fd}>"$fifo"
    printf 'setoption name Threads value %s\n' "$threads" >&$fd
    for kv in ${OPTIONS:-}; do printf 'setoption name %s value %s\n' "${kv%%=*}" "${kv#*=}" >&$fd; done
    printf 'benchmark go depth %s\n' "$depth" >&$fd
    # The engine reads commands during its searches, so quit is sent only after the totals.
    until grep -q '^Total NPS' "$out"; do sleep 0.2; done
    echo quit >&$fd
    exec {fd}>&-
    wait "$pid" || true
    rm -f "$fifo"
    awk '/^Total Nodes/ {sub("ms", "", $5); ms = $5; nodes = $3}
         /^Thread Idle/ {idle = $3}
         END {print ms, nodes, idle + 0}' "$out" >"$work/$tag"
    [ -z "${KEEP:-}" ] || cp "$out" "$KEEP.$tag.$threads"
}

echo "processors: $(nproc), depth $depth, runs $runs${OPTIONS:+, options $OPTIONS}"
for threads in ${THREADS:-2 4 8}; do
    ms1=0 nodes1=0 msN=0 nodesN=0 idleN=""
    for ((r = 0; r < runs; r++)); do
        run 1 one & run "$threads" many & wait
        read -r a b c <"$work/one"; ms1=$((ms1 + a)) nodes1=$((nodes1 + b))
        read -r a b c <"$work/many"; msN=$((msN + a)) nodesN=$((nodesN + b)) idleN="$idleN $c"
    done
    awk -v t="$threads" -v m1="$ms1" -v n1="$nodes1" -v mn="$msN" -v nn="$nodesN" -v idle="$idleN" 'BEGIN {
        printf "threads %d: %d ms, %d nodes, %.0f nodes/s | 1 thread: %d ms, %d nodes, %.0f nodes/s | ",
            t, mn, nn, nn * 1000 / mn, m1, n1, n1 * 1000 / m1
        printf "speed-up %.2f, nodes %+.0f %%, nodes per second x%.2f, idle%s %%\n",
            m1 / mn, (nn / n1 - 1) * 100, (nn / mn) / (n1 / m1), idle }'
done

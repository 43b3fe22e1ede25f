#!/usr/bin/env bash
# Move-generation speed on one core: tavrinn's perft and makeundo beside stockfish's go perft on
# the same positions. Usage: bench/perft.sh [path to tavrinn] (default build/tavrinn).
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build/tavrinn}
stockfish=$(command -v stockfish || echo /usr/games/stockfish)
core=${CORE:-1}
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

rate() {  # leaf nodes and microseconds -> million nodes per second
    awk -v n="$1" -v us="$2" 'BEGIN { printf "%.1f", n / us }'
}

run_tavrinn() {  # position command, depth
    local line
    line=$(printf '%s\nperft %s\nquit\n' "$1" "$2" | taskset -c "$core" "$engine" | grep '^TOTAL')
    local nodes us
    nodes=$(echo "$line" | awk '{print $2}')
    us=$(echo "$line" | awk '{print $(NF-1)}')
    echo "tavrinn   perft $2: $nodes nodes in $((us / 1000)) ms = $(rate "$nodes" "$us") M/s"
}

run_stockfish() {  # position command, depth
    local start end nodes
    start=$(date +%s%N)
    nodes=$(printf 'setoption name Threads value 1\n%s\ngo perft %s\nquit\n' "$1" "$2" |
        taskset -c "$core" "$stockfish" | awk '/Nodes searched/ {print $3}')
    end=$(date +%s%N)
    local us=$(((end - start) / 1000))
    echo "stockfish perft $2: $nodes nodes in $((us / 1000)) ms = $(rate "$nodes" "$us") M/s (whole process)"
}

echo "start position"
run_tavrinn "position startpos" 6
run_stockfish "position startpos" 6
echo "second position: $kiwipete"
run_tavrinn "position fen $kiwipete" 5
run_stockfish "position fen $kiwipete" 5
echo "make/unmake, start position"
printf 'position startpos\nmakeundo\nquit\n' | taskset -c "$core" "$engine" | grep -E 'MakeUndo'

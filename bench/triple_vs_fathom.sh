#!/usr/bin/env bash
# TripleLookup beside the referee prober (Fathom's tb_probe_wdl over Syzygy files) on the same
# random positions: all of them, those with the side to move in check, the others. Both run on
# one core, one after the other, warm, ns per probe as the median of their passes; the values
# of both are compared position by position.
#
# usage: bench/triple_vs_fathom.sh REFDIR TABLES [POSITIONS]
#   REFDIR     the folder /work/shared/referees/build.sh built (fathom_bench), with the Syzygy
#              tables of the materials in REFDIR/tables
#   TABLES     Tavrinn's TripleBase directory (as tavrinn-tbgen -o writes it)
#   POSITIONS  how many positions random_positions.py makes (default 1000000)
# environment: CORE (default 3), PASSES (default 5), SEED (default 1), ROUNDS (default 1: more
#   runs each, alternating), MATS (the materials, as random_positions.py takes them), BENCH
#   (the TripleLookup benchmark, default build/triple_lookup_bench), WORK (where the FEN files
#   go, default a new temporary folder; files already there are used again), BEFORE (another
#   build of the benchmark, timed in each round just before BENCH, for before/after figures
#   of one run)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:?REFDIR}
tables=${2:?TABLES}
count=${3:-1000000}
core=${CORE:-3}
passes=${PASSES:-5}
rounds=${ROUNDS:-1}
bench=${BENCH:-$here/build/triple_lookup_bench}
work=${WORK:-$(mktemp -d)}
generator=/work/shared/referees/bench/random_positions.py

mkdir -p "$work"
if [ ! -s "$work/all.fen" ]; then
    taskset -c "$core" python3 "$generator" "$count" "${SEED:-1}" "$work/all.fen" "$work/any.fen"
    taskset -c "$core" "$bench" --split "$work/all.fen" "$work/check.fen" "$work/nocheck.fen"
fi
echo "positions in $work: $(wc -l <"$work/all.fen") all, $(wc -l <"$work/check.fen") in check"

for set in all check nocheck; do
    f="$work/$set.fen"
    for r in $(seq "$rounds"); do
        if [ -n "${BEFORE:-}" ]; then
            b=$(DUMP="$work/before.$set" taskset -c "$core" "$BEFORE" "$tables" "$f" "$passes" | tail -1)
            printf '%-8s before  %7s ns\n' "$set" "$(sed -n 's/.*median \([0-9.]*\) ns.*/\1/p' <<<"$b")"
        fi
        t=$(DUMP="$work/tavrinn.$set" taskset -c "$core" "$bench" "$tables" "$f" "$passes" | tail -1)
        z=$(DUMP="$work/fathom.$set" taskset -c "$core" "$ref/fathom_bench" "$ref/tables" "$f" "$passes" | tail -1)
        tn=$(sed -n 's/.*median \([0-9.]*\) ns.*/\1/p' <<<"$t")
        zn=$(sed -n 's/.*median \([0-9.]*\) ns wall, \([0-9.]*\) ns cpu.*/\2/p' <<<"$z")
        agree=$(cmp -s "$work/tavrinn.$set" "$work/fathom.$set" && echo "values agree" || echo "VALUES DIFFER")
        if [ -n "${BEFORE:-}" ] && ! cmp -s "$work/before.$set" "$work/fathom.$set"; then
            agree="$agree; BEFORE'S VALUES DIFFER"
        fi
        printf '%-8s tavrinn %7s ns  fathom %7s ns  ratio %s  (%s)\n' "$set" "$tn" "$zn" \
            "$(awk -v a="$tn" -v b="$zn" 'BEGIN { printf "%.2f", a / b }')" "$agree"
    done
done

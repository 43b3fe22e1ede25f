#!/usr/bin/env bash
# Writes the plan of the six-man set (bench/six_man_plan.md) from the generator's own plan,
# `tavrinn-tbgen --plan 6`, and the speeds measured on the 5-man tables.
#
# Usage: bench/six_man_plan.sh > bench/six_man_plan.md
#   BUILD=build            the build directory (tavrinn-tbgen)
#   PAWNLESS_RATE=1.01e6   index positions a second per thread (processor time), pawnless tables
#   PAWN_RATE=0.79e6       the same for tables with pawns or blocked pairs
#   THREADS=15             threads of one machine (its processors)
#   MACHINE_GB=22          memory of one machine the generator may use (of its 24 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [ ! -x "$build/tavrinn-tbgen" ]; then
    echo "six_man_plan.sh: $build/tavrinn-tbgen is missing" >&2
    exit 1
fi
plan=$(mktemp)
trap 'rm -f "$plan"' EXIT
"$build/tavrinn-tbgen" --plan 6 > "$plan"
# Today's generator holds every table of its run: the memory a run of the 5-man set asks.
fiveNow=$("$build/tavrinn-tbgen" --plan 5 | sed -n 's/.*memory at the peak now \([0-9.]*\) MB.*/\1/p')

awk -v pawnless="${PAWNLESS_RATE:-1.01e6}" -v pawn="${PAWN_RATE:-0.79e6}" \
    -v threads="${THREADS:-15}" -v machineGb="${MACHINE_GB:-22}" -v fiveNow="$fiveNow" '
function men(name,   n, i, c) {
    n = 0
    for (i = 1; i <= length(name); i++) {
        c = substr(name, i, 1)
        if (c == "Z") n += 2; else if (c != "v") n++
    }
    return substr(name, 1, 1) == "Z" ? n + 2 : n
}
function hasPawns(name) { return name ~ /[Pp]/ || substr(name, 1, 1) == "Z" }
function fmtTime(seconds) {
    if (seconds >= 86400 * 2) return sprintf("%.1f days", seconds / 86400)
    if (seconds >= 3600 * 2) return sprintf("%.1f hours", seconds / 3600)
    if (seconds >= 120) return sprintf("%.0f minutes", seconds / 60)
    return sprintf("%.0f s", seconds)
}
function gb(mb) { return mb / 1024 }
function sci(x,   e) {
    e = int(log(x) / log(10) + 1e-9)
    return sprintf("%.2f x 10^%d", x / 10 ^ e, e)
}
function ceil(x) { return x == int(x) ? x : int(x) + 1 }
NR == 1 || /^total/ { next }
{
    name = $1; level = $2; pos = $3; lean = $5; triple = $6; total = $7
    rate = hasPawns(name) ? pawn : pawnless
    cpu = pos / rate                       # processor seconds
    if (men(name) < 6) {
        preN++; prePos += pos; preCpu += cpu; preTotal += total
        if (triple != "-") preTriple += triple
        next
    }
    n++
    row[n] = name; rowLevel[n] = level; rowPos[n] = pos; rowLean[n] = lean
    rowTriple[n] = triple; rowTotal[n] = total; rowCpu[n] = cpu
    sixPos += pos; sixCpu += cpu; sixTotal += total
    if (triple != "-") { sixTriple += triple; zN++ }
    if (lean > peakLean) { peakLean = lean; peakName = name }
    need = ceil(gb(lean) / machineGb)
    if (need > 1) { overN++; overPos += pos; overCpu += cpu } else { fitCpu += cpu }
    levelN[level]++; levelPos[level] += pos; levelCpu[level] += cpu
    if (lean > levelPeak[level]) levelPeak[level] = lean
    if (level < minLevel || minLevel == "") minLevel = level
    if (level > maxLevel) maxLevel = level
}
END {
    machine = threads                       # threads of one machine
    print "# The six-man set: plan"
    print ""
    print "Written by `bench/six_man_plan.sh` from `tavrinn-tbgen --plan 6` (the generator'"'"'s own"
    print "materials, order and index sizes) and the speeds measured on the 5-man tables; run it"
    print "again after a change to the generator. **The lean and the multi-process generator do not"
    print "exist yet**: today'"'"'s generator refuses six-man tables (\"six-man tables: only --plan for"
    print "now\"). This page gives the later sessions that build them their numbers."
    print ""
    print "## What is assumed"
    print ""
    print "- **Index positions**: both sides to move, from the readers'"'"' own shape routines"
    print "  (`TableShapeFromName` for the generated index, `TotalShapeFromName` for the TotalBase"
    print "  files, which also combine identical units in the last two slots). Per side to move, a"
    print "  pawnless table of four different pieces has 462 x 64^4 = 7.75 x 10^9, one with a pawn"
    print "  1806 x 64^3 x 48 = 2.27 x 10^10."
    print "- **Memory at the lean rate**: 2.5 bytes per index position while a table is generated,"
    print "  the smaller tables read from their files. Today'"'"'s generator asks 11 bytes per index"
    print "  position and keeps 2 bytes per position of every table of its run in memory (its"
    print "  \"memory needed\" line, the `now` column of `--plan`); measured peak of the run below:"
    print "  2.86 GB resident where the line said 3.52 GB."
    print "- **Files**: TotalBase at 0.801 bits per TotalBase index position, TripleBase at 0.254 bits"
    print "  per index position (the 5-man figures of bench/README.md: TotalBase over the twelve"
    print "  tables of KQvKBN, KQRvKR, KRBvKR, KRNvKR, KRRvKR, KRPvKR; TripleBase over KRPvKR,"
    print "  KQRvKR, KRRvKR, KRBvKR, KRNvKR). The runs here gave the same figures (below)."
    print "  **A TripleBase file holds at most 2^30 index positions** (its block starts keep the"
    print "  first position of a block in 30 bits), and every six-man table without a blocked pair"
    print "  has more (the smallest, four equal pieces, 1.23 x 10^9 per side): those get TotalBase"
    print "  files only, in DIR/6, which the TotalBase registration reads (the TripleBase loader"
    print "  reads DIR/5 and DIR/Z, not DIR/6). The Z tables of a pair and two units (3 x 10^8 per"
    print "  side) get both."
    printf "- **Speed**: %.2f M index positions a second per thread of processor time for pawnless\n", pawnless / 1e6
    printf "  tables, %.2f M for tables with pawns or pairs; the six-man tables are assumed to run at\n", pawn / 1e6
    print "  the 5-man speed per index position (more units mean more moves per position, so this is"
    print "  the optimistic side)."
    printf "- **A machine of this kind**: as this one reports itself, 15 processors and 24 GB; the\n"
    printf "  generator runs %d threads on it and may use %d GB of the memory. Speed grows with threads\n", machine, machineGb
    print "  and machines in proportion (assumed: the multi-process generator is to split one table"
    print "  over many machines; its network costs are not measured yet)."
    print ""
    print "## Measured speed"
    print ""
    print "    build/tavrinn-tbgen --plan -t 4 -o /tmp/h20tb KRBvKR KRNvKR KQvKBN     # 3.52 GB at the peak"
    print "    /usr/bin/time -v build/tavrinn-tbgen -t 4 -o /tmp/h20tb KRBvKR KRNvKR KQvKBN"
    print ""
    print "2026-12-20, 4 threads of a machine shared with three other generators and builds (load"
    print "average 26-33 on 15 processors), so the wall figures count the other jobs'"'"' share and the"
    print "per-thread figure (index positions over the processor time of the generation) does not."
    print "The 5-man tables with pawns need more than the 6 GB this run was allowed (KRPvKR 7.8 GB"
    print "for itself, with the 5-man tables its promotions reach), so their speed is the one of"
    print "bench/README.md (KRPvKR, 0.79 M per thread; the 4-man pawn tables 0.6-1.5 M)."
    print ""
    print "| material | index positions | generation s | positions/s (wall) | per thread | TRIPLE bits | TotalBase bits |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    print "| KRBvKR | 242221056 | 50.7 | 4.78M | 1.36M | 0.157 | 0.390 |"
    print "| KRNvKR | 242221056 | 60.3 | 4.02M | 1.36M | 0.135 | 0.369 |"
    print "| KQvKBN | 242221056 | 95.7 | 2.53M | 0.67M | 0.132 | 1.524 |"
    print ""
    print "Over the three: 1.01 M index positions a second per thread (726.7 M positions in 716"
    print "processor seconds); the queen against two minor pieces runs at half the speed of the rook"
    print "tables. The whole run (4-man tables included): 4 min 46 s wall, 878 s user, 2.86 GB"
    print "maximum resident."
    print ""
    print "## Totals"
    print ""
    printf "- **Six-man set: %d materials** (%d without a blocked pair, %d Z tables of a pair and two\n", n, n - zN, zN
    printf "  units), **%s index positions**.\n", sci(sixPos)
    printf "- **Memory at the lean rate**: %.1f GB for the largest material (%s), %d materials need\n", gb(peakLean), peakName, overN
    printf "  more than one machine'"'"'s %d GB (%.0f%% of the positions).\n", machineGb, 100 * overPos / sixPos
    printf "- **Files**: TotalBase %.1f GB, TripleBase %.1f GB (the Z tables only): %.1f GB.\n", gb(sixTotal), gb(sixTriple), gb(sixTotal + sixTriple)
    printf "- **Before them**: the %d materials of 3 to 5 men and the Z tables they reach, %s index\n", preN, sci(prePos)
    printf "  positions, %s on one machine, files %.1f GB (TotalBase %.1f, TripleBase %.1f).\n", fmtTime(preCpu / machine), gb(preTotal + preTriple), gb(preTotal), gb(preTriple)
    print ""
    print "Time for the six-man set at the measured speed (processor time divided evenly over the"
    print "threads of the machines):"
    print ""
    print "| machines | threads | time | note |"
    print "|---:|---:|---:|---|"
    printf "| 1 | %d | %s | %s for the %d materials that fit %d GB; the other %d need more machines |\n", machine, fmtTime(sixCpu / machine), fmtTime(fitCpu / machine), n - overN, machineGb, overN
    for (k = 8; k <= 64; k *= 8)
        printf "| %d | %d | %s | |\n", k, k * machine, fmtTime(sixCpu / (k * machine))
    print ""
    print "## Order: levels of the dependency graph"
    print ""
    print "A table needs its captures and promotions first. Level 0 needs no other table; a table of"
    print "level L needs only tables of lower levels, so **the tables of one level can all run at"
    print "once** on as many machines as there are, and a level starts when the one before has"
    print "finished (or, finer, a table starts as soon as its own successors are done: `--plan`"
    print "prints the order of one run, every material after its successors). The six-man tables"
    print "take levels " minLevel " to " maxLevel "; the 3- to 5-man tables below them."
    print ""
    print "| level | six-man materials | index positions | largest at the lean rate, GB | time on 8 machines | on 64 |"
    print "|---:|---:|---:|---:|---:|---:|"
    for (l = minLevel; l <= maxLevel; l++) {
        if (!levelN[l]) continue
        printf "| %d | %d | %s | %.1f | %s | %s |\n", l, levelN[l], sci(levelPos[l]), gb(levelPeak[l]), fmtTime(levelCpu[l] / (8 * machine)), fmtTime(levelCpu[l] / (64 * machine))
    }
    print ""
    print "## Starting a run over many machines"
    print ""
    print "For the day the multi-process generator exists (it does not yet; the commands below are"
    print "the plan for its interface, with Open MPI, `openmpi-bin` and `libopenmpi-dev`):"
    print ""
    print "1. Build the same Release tree on every machine (or on a shared file system), and give"
    print "   every machine the output directory at the same path (a shared file system: the"
    print "   smaller tables are read from it, the new ones written to it)."
    print "2. See what is left: `tavrinn-tbgen --plan -o /shared/tables 6` marks the complete"
    print "   tables and leaves them out of the totals; a run skips them, so a stopped run is"
    print "   started again with the same command."
    print "3. With a host file (one line a machine, its processors as slots):"
    print ""
    print "       node01 slots=15"
    print "       node02 slots=15"
    print "       ..."
    print ""
    print "   one process a machine, each with the machine'"'"'s threads:"
    print ""
    print "       mpirun --hostfile hosts -np 8 --map-by ppr:1:node --bind-to none \\"
    print "           tavrinn-tbgen -t 15 -o /shared/tables 6"
    print ""
    print "4. Under a batch scheduler, a job that asks for the machines and runs the same `mpirun`"
    print "   (Open MPI takes the machines from the allocation, no host file):"
    print ""
    print "       #!/bin/sh"
    print "       #SBATCH --nodes=8 --ntasks-per-node=1 --cpus-per-task=15 --mem=22G"
    print "       #SBATCH --time=2-00:00:00"
    print "       mpirun --map-by ppr:1:node --bind-to none \\"
    print "           tavrinn-tbgen -t \"$SLURM_CPUS_PER_TASK\" -o /shared/tables 6"
    print ""
    print "   The 3- to 5-man tables first (`tavrinn-tbgen -o /shared/tables 3 4 5` on one machine,"
    print "   with the lean generator: today'"'"'s holds every table of its run in memory, and a run of"
    printf "   `5` asks %.1f GB) keep the many-machine job on the six-man levels.\n", gb(fiveNow)
    print ""
    print "## Every six-man material"
    print ""
    print "In the order of a run (`--plan 6`); lean GB at 2.5 bytes per index position, machines the"
    printf "least number of %d GB machines that hold it, minutes on one machine of %d threads (where it\n", machineGb, machine
    print "fits; on k machines a k-th of that)."
    print ""
    print "| material | level | index positions | lean GB | machines | TRIPLE MB | TotalBase MB | minutes, 1 machine |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= n; i++)
        printf "| %s | %d | %.0f | %.1f | %d | %s | %s | %.1f |\n", row[i], rowLevel[i], rowPos[i], gb(rowLean[i]), ceil(gb(rowLean[i]) / machineGb), rowTriple[i], rowTotal[i], rowCpu[i] / machine / 60
}' "$plan"

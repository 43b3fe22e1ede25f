#!/usr/bin/env bash
# Writes the plan of the six-man set (bench/six_man_plan.md) from the generator's own plan,
# `tavrinn-tbgen --plan 6` and `--plan MATERIAL` for each material, and the measured speeds.
#
# Usage: bench/six_man_plan.sh > bench/six_man_plan.md
#   BUILD=build            the build directory (tavrinn-tbgen)
#   PAWNLESS_RATE=1.01e6   index positions a second per thread (processor time), pawnless 5-man
#   PAWN_RATE=0.79e6       the same for 3- to 5-man tables with pawns or blocked pairs
#   SIX_RATE=...           the same for the six-man tables (default: PAWNLESS_RATE)
#   SIX_RATE_FROM=...      where SIX_RATE comes from, printed with it (e.g. "KRRvKRR, 2026-12-21")
#   THREADS=15             threads of one machine (its processors)
#   MACHINE_GB=22          memory of one machine the generator may use (of its 24 GB)
#   FILL=0.9               the share of MACHINE_GB a run is planned to fill
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [ ! -x "$build/tavrinn-tbgen" ]; then
    echo "six_man_plan.sh: $build/tavrinn-tbgen is missing" >&2
    exit 1
fi
pawnlessRate=${PAWNLESS_RATE:-1.01e6}
if [ -n "${SIX_RATE:-}" ]; then
    sixRate=$SIX_RATE
    sixFrom=${SIX_RATE_FROM:-given as SIX_RATE when this page was written}
else
    sixRate=$pawnlessRate
    sixFrom="pawnless 5-man rate until a six-man table was measured"
fi
limitMb=$(awk -v g="${MACHINE_GB:-22}" -v f="${FILL:-0.9}" 'BEGIN { printf "%.1f", g * f * 1024 }')
plan=$(mktemp)
each=$(mktemp)
trap 'rm -f "$plan" "$each"' EXIT
# Material rows only: a number in the positions column.
"$build/tavrinn-tbgen" --plan 6 | awk '$2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ || /^total:/' > "$plan"
# A material fits when its run alone, every table under it included, stays within the limit on
# process 0: a table that fits may need one that does not (a promotion of one of its identical
# pawns gives a larger table). Per material: that run's peak and its first table over the limit.
awk '!/^total:/ { print $1 }' "$plan" | while read -r m; do
    "$build/tavrinn-tbgen" --plan "$m" | awk -v m="$m" -v limit="$limitMb" '
        $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ && $4 > limit && over == "" { over = $1 }
        /^total:/ { sub(/.*memory at the peak /, ""); print m, $1, over == "" ? "-" : over }'
done > "$each"
# The one run of every material that fits ("Starting a run"), planned as the generator plans it.
# shellcheck disable=SC2046
fitRun=$("$build/tavrinn-tbgen" --plan $(awk -v limit="$limitMb" '$2 <= limit { print $1 }' "$each") |
    tail -1)
fitRunMb=${fitRun##*memory at the peak }
fitRunMb=${fitRunMb%% MB*}
if awk -v a="$fitRunMb" -v b="$limitMb" 'BEGIN { exit !(a > b) }'; then
    echo "six_man_plan.sh: the run of the materials that fit asks $fitRunMb MB, more than $limitMb MB" >&2
    exit 1
fi

awk -v pawnless="$pawnlessRate" -v pawn="${PAWN_RATE:-0.79e6}" -v six="$sixRate" \
    -v sixFrom="$sixFrom" -v threads="${THREADS:-15}" -v machineGb="${MACHINE_GB:-22}" \
    -v fill="${FILL:-0.9}" -v fitRun="$fitRun" '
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
function commas(x,   s, r) {
    s = sprintf("%.0f", x); r = ""
    while (length(s) > 3) { r = "," substr(s, length(s) - 2) r; s = substr(s, 1, length(s) - 3) }
    return s r
}
# The table line of the run (MemoryNeeded): two bytes a position, the lowest undone ply of every
# 128 positions, 16 MB of writer buffers; in MB.
function tableMb(pos) { return (pos * 2 + int(pos / 128)) / 1048576 + 16 }
FNR == NR { aloneMb[$1] = $2; over[$1] = $3; next }
/^total:/ {
    allN = $2; allPos = $8
    sub(/.*memory at the peak /, ""); allRunMb = $1
    next
}
{
    name = $1; level = $2; pos = $3; runMb = $4; triple = $5 + 0; total = $6 + 0
    if ($5 == "-") triple = "-"
    if (men(name) < 6) {
        rate = hasPawns(name) ? pawn : pawnless
        preN++; prePos += pos; preCpu += pos / rate; preTotal += total
        if (triple != "-") preTriple += triple
        if (runMb > preRunPeak) { preRunPeak = runMb; preRunName = name }
        if (gb(runMb) > limit) preRunOverN++
        next
    }
    cpu = pos / six                       # processor seconds
    n++
    row[n] = name; rowLevel[n] = level; rowPos[n] = pos; rowCpu[n] = cpu
    rowTriple[n] = triple; rowTotal[n] = total; rowRunMb[n] = runMb
    sixPos += pos; sixCpu += cpu; sixTotal += total
    if (triple != "-") { sixTriple += triple; zN++ }
    t = tableMb(pos)
    if (t > peakTable) { peakTable = t; peakName = name; peakPos = pos }
    if (gb(t) > limit) { overN++; overPos += pos; overCpu += cpu } else { fitN++; fitCpu += cpu }
    if (gb(aloneMb[name]) <= limit) { makeN++; makeCpu += cpu; rowFits[n] = "yes" }
    else if (gb(t) > limit) rowFits[n] = "no"
    else {
        rowFits[n] = "needs " over[name]
        if (!neededN++) { neededName = name; neededOver = over[name] }
    }
    if (runMb > runPeak) { runPeak = runMb; runPeakName = name }
    if (runMb - t > heldPeak) { heldPeak = runMb - t; heldName = name }
    levelN[level]++; levelPos[level] += pos; levelCpu[level] += cpu
    if (t > levelPeak[level]) levelPeak[level] = t
    if (level < minLevel || minLevel == "") minLevel = level
    if (level > maxLevel) maxLevel = level
}
BEGIN { limit = machineGb * fill }
END {
    machine = threads                       # threads of one machine
    split(fitRun, w, " "); fitRunN = w[2]
    fitRunMb = fitRun; sub(/.*memory at the peak /, "", fitRunMb); fitRunMb += 0
    print "# The six-man set: plan"
    print ""
    print "Written by `bench/six_man_plan.sh` from `tavrinn-tbgen --plan 6` and `--plan MATERIAL`"
    print "(the generator'"'"'s own materials, order, index sizes and memory lines) and the speeds"
    print "measured on the 5-man tables; run it again after a change to the generator or with a"
    print "measured six-man speed (`SIX_RATE`). The generator makes six-man tables: the lean"
    print "generator (a two-byte code a position while generating, finished into the values in place)"
    print "and several processes under `mpirun`, which share every table. A run the machine cannot"
    print "hold is refused before its first table, with the largest table that would fit. **No"
    print "six-man table has been timed yet**: the times below are estimates at the rate named under"
    print "\"Speed\"."
    print ""
    print "## What is assumed"
    print ""
    print "- **Index positions**: both sides to move, from the readers'"'"' own shape routines"
    print "  (`TableShapeFromName`, `TotalShapeFromName`). Tables of four units (every six-man table"
    print "  without a blocked pair) are made in the TotalBase numbering: its registry holds every"
    print "  order of the units, while the TripleBase registry keeps the fourth slot last and cannot"
    print "  reach all positions; so identical units are combined (KRRvKRR 1,877,686,272 index"
    print "  positions, not 3.81 x 10^9). Per side to move, a pawnless table of four different pieces"
    print "  has 462 x 64^4 = 7.75 x 10^9, one with a pawn 1806 x 64^3 x 48 = 2.27 x 10^10."
    printf "  `--plan 6` in all (the 3- to 5-man tables included): %d materials, %s index\n", allN, commas(allPos)
    print "  positions."
    print "- **Memory, measured**: the run'"'"'s line for a table is 2 bytes a position + 1/128 + 16 MB"
    print "  of writer buffers + the smaller tables the run holds whole (2 bytes a position each; see"
    print "  below); the block cache of 256 MB is not in the line. Measured peak (bench/README.md,"
    print "  \"Writing the files without whole-table arrays\"): KQvKBN 533 MB resident for 242.2 M index"
    print "  positions, 2.25 bytes per index position, the smaller tables it read then held whole."
    print "  Through the cache (\"Smaller tables through the block cache\"), KRPvKR alone: line 7543 MB,"
    print "  5.48 GB resident (9157 MB and 6.86 GB with its smaller tables held whole)."
    print "- **Memory of process 0 decides**: under `mpirun -np R` every table'"'"'s positions are dealt"
    print "  out to the processes in blocks of 4096 in turn, and while generating each process holds"
    print "  about 2/R bytes a position; but process 0 gathers the values and writes the files, so it"
    print "  holds the whole table at the end. **A table of N positions needs 2N bytes on the machine"
    print "  of process 0**, whatever the number of machines: the largest table a run can make is"
    printf "  bounded by that one machine. Planned here: %g x %d GB = %.1f GB on process 0.\n", fill, machineGb, limit
    print "- **A run lets go of tables** (the memory column of `--plan` counts it so): a table that no"
    print "  later table of the run reads is let go once its files are written (the Z tables, small,"
    print "  stay); a table a later one reads is held whole only when its values take at most 32 MB,"
    print "  otherwise it is read through a block cache of 256 MB of its distance file"
    print "  (DIR/dtm/NAME.dtm). So a run'"'"'s memory is its largest table'"'"'s own line plus the small"
    printf "  tables it holds (at most %.1f GB more, at %s): the run of the whole set (`6`) asks\n", gb(heldPeak), heldName
    printf "  %.1f GB on process 0 at its peak (%s), which a machine of this kind does not hold: it is\n", gb(allRunMb), runPeakName
    print "  refused before its first table (see \"Starting a run\")."
    print "- **Files**: the sizes `--plan` expects (tools/tbgen/file_rates.cpp): the bits per position"
    print "  measured on the material where the generator has made it, else the median of the measured"
    print "  materials of five men, with or without pawns (every six-man table here: measured on none"
    print "  of them, so a rough guide). **A TripleBase file holds at most 2^30 positions** (its"
    print "  block starts keep the first position of a block in 30 bits), and every six-man table"
    print "  without a blocked pair has more: those get TotalBase files only, in DIR/6. The Z tables"
    print "  of a pair and two units (3 x 10^8 per side) get both."
    printf "- **Speed**: six-man tables at **%.2f M index positions a second per thread of processor\n", six / 1e6
    printf "  time** (rate used: %s).\n", sixFrom
    printf "  The 3- to 5-man tables at %.2f M (pawnless) and %.2f M (pawns or pairs), measured (below\n", pawnless / 1e6, pawn / 1e6
    print "  and bench/README.md)."
    printf "- **A machine of this kind**: as this one reports itself, 15 processors and 24 GB; the\n"
    printf "  generator runs %d threads on it and may use %d GB of the memory. **Wall time = processor\n", machine, machineGb
    printf "  time / (%d threads x machines)**, the split the processes really make; not counted: the\n", machine
    print "  exchange of updates (in buffers while each ply runs; not measured over a network yet) and"
    print "  the files, which process 0 writes alone."
    print ""
    print "## Measured speed"
    print ""
    print "    build/tavrinn-tbgen --plan -t 4 -o /tmp/h20tb KRBvKR KRNvKR KQvKBN"
    print "    /usr/bin/time -v build/tavrinn-tbgen -t 4 -o /tmp/h20tb KRBvKR KRNvKR KQvKBN"
    print ""
    print "2026-12-20, before the lean generator (the same moves and plies; its per-thread speed is"
    print "not measured again here), 4 threads of a machine shared with three other generators and"
    print "builds (load average 26-33 on 15 processors), so the wall figures count the other jobs'"'"'"
    print "share and the per-thread figure (index positions over the processor time of the"
    print "generation) does not. The 5-man tables with pawns: the speed of bench/README.md (KRPvKR,"
    print "0.79 M per thread; the 4-man pawn tables 0.6-1.5 M)."
    print ""
    print "| material | index positions | generation s | positions/s (wall) | per thread | TRIPLE bits | TotalBase bits |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    print "| KRBvKR | 242221056 | 50.7 | 4.78M | 1.36M | 0.157 | 0.390 |"
    print "| KRNvKR | 242221056 | 60.3 | 4.02M | 1.36M | 0.135 | 0.369 |"
    print "| KQvKBN | 242221056 | 95.7 | 2.53M | 0.67M | 0.132 | 1.524 |"
    print ""
    print "Over the three: 1.01 M index positions a second per thread (726.7 M positions in 716"
    print "processor seconds); the queen against two minor pieces runs at half the speed of the rook"
    print "tables."
    print ""
    print "## Totals"
    print ""
    printf "- **Six-man set: %d materials** (%d without a blocked pair, %d Z tables of a pair and two\n", n, n - zN, zN
    printf "  units), **%s index positions** (%s).\n", commas(sixPos), sci(sixPos)
    printf "- **Memory on process 0**: %.1f GB for the largest table (%s, %s positions);\n", gb(peakTable), peakName, commas(peakPos)
    printf "  **%d materials need more than %.1f GB** on process 0 (%.0f%% of the positions), %d fit.\n", overN, limit, 100 * overPos / sixPos, fitN
    printf "  In the run of `6` each asks its line and the small tables held (`now`), at most %.1f GB\n", gb(runPeak)
    printf "  (%s). Of the %d that fit, %d need a table that does not (their pawns promote into\n", runPeakName, fitN, neededN
    printf "  larger tables: %s needs %s), so **%d six-man materials can be made on machines\n", neededName, neededOver, makeN
    print "  of this kind**, all in one run (\"Starting a run\"): with the tables under them"
    printf "  %d materials, at most %.1f GB on process 0 (its `--plan`).\n", fitRunN, gb(fitRunMb)
    printf "- **Files**: TotalBase %.1f GB, TripleBase %.1f GB (the Z tables only): %.1f GB.\n", gb(sixTotal), gb(sixTriple), gb(sixTotal + sixTriple)
    printf "- **Before them**: the %d materials of 3 to 5 men and the Z tables they reach, %s index\n", preN, sci(prePos)
    printf "  positions, %s on one machine, files %.1f GB (TotalBase %.1f, TripleBase %.1f). In the\n", fmtTime(preCpu / machine), gb(preTotal + preTriple), gb(preTotal), gb(preTriple)
    printf "  run of `6` they ask at most %.1f GB on process 0 (%s); %d of them above %.1f GB.\n", gb(preRunPeak), preRunName, preRunOverN, limit
    print ""
    printf "Time for the six-man set at %.2f M a second per thread (processor time / (%d threads x\n", six / 1e6, machine
    printf "machines)). The %d whose table fits %.1f GB on process 0, less the %d that need one that\n", fitN, limit, neededN
    printf "does not, make the run that fits; the other %d need a machine with more memory\n", overN
    printf "for process 0 (up to %.1f GB), and with one the run of `6` makes all %d:\n", gb(allRunMb), n
    print ""
    printf "| machines | threads | all %d materials | the %d that fit %.1f GB on process 0 | the %d of the run that fits |\n", n, fitN, limit, makeN
    print "|---:|---:|---:|---:|---:|"
    for (k = 1; k <= 64; k *= 8)
        printf "| %d | %d | %s | %s | %s |\n", k, k * machine, fmtTime(sixCpu / (k * machine)), fmtTime(fitCpu / (k * machine)), fmtTime(makeCpu / (k * machine))
    print ""
    print "## Order: levels of the dependency graph"
    print ""
    print "A table needs its captures and promotions first. Level 0 needs no other table; a table of"
    print "level L needs only tables of lower levels. A run makes its tables one after the other,"
    print "every material after its successors (the order `--plan` prints), each table over all its"
    print "processes. The six-man tables take levels " minLevel " to " maxLevel "; the 3- to 5-man tables"
    print "below them."
    print ""
    print "| level | six-man materials | index positions | largest table on process 0, GB | time on 8 machines | on 64 |"
    print "|---:|---:|---:|---:|---:|---:|"
    for (l = minLevel; l <= maxLevel; l++) {
        if (!levelN[l]) continue
        printf "| %d | %d | %s | %.1f | %s | %s |\n", l, levelN[l], sci(levelPos[l]), gb(levelPeak[l]), fmtTime(levelCpu[l] / (8 * machine)), fmtTime(levelCpu[l] / (64 * machine))
    }
    print ""
    print "## Starting a run over many machines"
    print ""
    print "With Open MPI (`openmpi-bin`, `libopenmpi-dev`; the build finds it, `TAVRINN_MPI` is on by"
    print "default). On one machine `scripts/mpirun-local -np R build/tavrinn-tbgen ...` starts R"
    print "processes; their files are byte-identical to one process'"'"'s (tested for 1, 2 and 4 processes"
    print "on `3 4 KNNNvK`)."
    print ""
    print "1. Build the same Release tree on every machine (or once on a shared filesystem), and give"
    print "   every machine the output folder at the same path on a shared filesystem: process 0"
    print "   writes the files there, every process reads the smaller tables from it."
    print "2. A host file, one line a machine, one process on each:"
    print ""
    print "       node01 slots=1"
    print "       node02 slots=1"
    print "       ..."
    print ""
    print "   and one `mpirun`, `-t` the processor count of a machine (`--bind-to none`: each process"
    print "   runs its threads on every processor of its machine):"
    print ""
    print "       mpirun --hostfile HOSTS -np 8 --bind-to none tavrinn-tbgen -t 15 -o /shared/tables 6"
    print ""
    print "   The order in which tables are made is the run'"'"'s own: captures and promotions first, as"
    print "   `tavrinn-tbgen --plan -o /shared/tables 6` prints it, with the tables already complete"
    print "   marked and left out; a run skips them, so a stopped run is started again with the same"
    print "   command. Put the machine with the most memory first: it runs process 0."
    printf "3. **The run of `6` makes the whole set** once process 0'"'"'s machine holds its peak (%.1f GB).\n", gb(allRunMb)
    print "   On machines of this kind it is refused before its first table, naming the first material"
    print "   that does not fit and the largest table that would. The practical route is one run of"
    print "   the materials that fit: a filter over `--plan` (nothing is made) keeps each material whose"
    printf "   own run, every table under it included, stays within %.1f GB (%.1f MB). It goes material\n", limit, limit * 1024
    printf "   by material because %d materials fit their own line but need one that does not, and a run\n", neededN
    print "   naming one of them would be refused whole:"
    print ""
    print "       tavrinn-tbgen --plan 6 | awk '"'"'$2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ { print $1 }'"'"' |"
    print "           while read -r m; do"
    print "               tavrinn-tbgen --plan \"$m\" | awk -v m=\"$m\" '"'"'/^total:/ {"
    printf "                   sub(/.*memory at the peak /, \"\"); if ($1 <= %.1f) print m }'"'"'\n", limit * 1024
    print "           done > fit.txt"
    print "       mpirun --hostfile HOSTS -np 8 --bind-to none \\"
    print "           tavrinn-tbgen -t 15 -o /shared/tables $(cat fit.txt)"
    print ""
    printf "   That run has %d materials (the %d six-man ones and all %d below them) and asks at most\n", fitRunN, makeN, preN
    print "   " sprintf("%.1f", gb(fitRunMb)) " GB on process 0; started again with the same command it goes on where it"
    print "   stopped. The check before the first table is made by every process against its own"
    print "   machine: every machine needs the memory of process 0'"'"'s figure, or the run stalls (a"
    print "   process on a smaller machine stops without a message and the others wait for it)."
    print ""
    print "4. Under a batch scheduler, one job that asks for the machines and runs the same `mpirun`"
    print "   (Open MPI takes the machines from the allocation, no host file):"
    print ""
    print "       #!/bin/sh"
    print "       #SBATCH --nodes=8 --ntasks-per-node=1 --cpus-per-task=15 --mem=22G"
    print "       mpirun --bind-to none tavrinn-tbgen -t \"$SLURM_CPUS_PER_TASK\" -o /shared/tables $(cat fit.txt)"
    print ""
    print "   (`6` in place of the list once process 0'"'"'s machine holds the whole set)."
    print ""
    print "## Every six-man material"
    print ""
    printf "In the order of a run (`--plan 6`). Process 0 GB: the table'"'"'s line (2 bytes a position +\n"
    print "1/128 + 16 MB), what process 0 holds at the end whatever the number of machines; run GB:"
    print "what process 0 holds while the run of `6` makes it, the line and the small tables held"
    printf "(its `now` column); fits %.1f GB: yes when it is in the run that fits, no when its own\n", limit
    print "line does not, else the first table it needs that does not. Minutes on one machine of"
    printf "%d threads at %.2f M a second per thread; on k machines a k-th of that.\n", machine, six / 1e6
    print ""
    printf "| material | level | index positions | process 0 GB | run GB | fits %.1f GB | TRIPLE MB | TotalBase MB | minutes, 1 machine |\n", limit
    print "|---|---:|---:|---:|---:|---|---:|---:|---:|"
    for (i = 1; i <= n; i++)
        printf "| %s | %d | %.0f | %.1f | %.1f | %s | %s | %s | %.1f |\n", row[i], rowLevel[i], rowPos[i], gb(tableMb(rowPos[i])), gb(rowRunMb[i]), rowFits[i], rowTriple[i], rowTotal[i], rowCpu[i] / machine / 60
}' "$each" "$plan"

#!/usr/bin/env bash
# Writes the plan of the six-man set (bench/six_man_plan.md) from the generator's own cluster
# plan, `tavrinn-tbgen --plan --machines M -t T 6`, for 8 and 64 machines of this kind.
#
# Usage: bench/six_man_plan.sh > bench/six_man_plan.md
#   BUILD=build      the build directory (tavrinn-tbgen)
#   THREADS=15       threads of one machine (its processors)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
threads=${THREADS:-15}
tbgen=$build/tavrinn-tbgen
if [ ! -x "$tbgen" ]; then
    echo "six_man_plan.sh: $tbgen is missing" >&2
    exit 1
fi
eight=$(mktemp)
sixtyFour=$(mktemp)
trap 'rm -f "$eight" "$sixtyFour"' EXIT
status=0
"$tbgen" --plan --machines 8 -t "$threads" 6 >"$eight" || status=$?
"$tbgen" --plan --machines 64 -t "$threads" 6 >"$sixtyFour" || true

cat <<EOF
# The six-man set: plan

Written by \`bench/six_man_plan.sh\` from \`tavrinn-tbgen --plan --machines M -t $threads 6\` (the
generator's own materials, order, index sizes, memory figures and file sizes) for 8 and 64
machines of this kind: $threads threads, 22 GB of the 24 GB usable. Run it again after a change to
the generator.

Under mpirun every process holds only its share of a table, to the files: each encodes the
parts of the TripleBase and TotalBase files whose positions it owns, and only encoded bytes go to
process 0, which writes them. Tables below the sharing threshold are made by process 0 alone.
Later tables read the smaller ones from their TotalBase files through a cache of decoded blocks;
no distance files are kept.

EOF
if [ "$status" -eq 0 ]; then
    echo "**The whole set fits 8 machines** (\`--plan --machines 8\` exits 0)."
else
    echo "**The set does not fit 8 machines**: $(tail -1 "$eight")"
fi
echo
echo "| machines | disk the set leaves | sent per machine | time |"
echo "|---|---:|---:|---:|"
for f in "$eight" "$sixtyFour"; do
    awk '/^total:/ {
        gsub(/,/, "")
        printf "| %s | %.1f GB | %.1f TB | %s hours |\n", $13, $3 / 1024, $6 / 1048576, $10
    }' "$f"
done
cat <<EOF

Time: the index positions at the speeds measured here (first line of the plan below), divided
over the machines for a shared table, plus the bytes each machine sends at the stated network
rate (the updates of the plies, the value bytes of the TotalBase files asked of their owners,
the encoded files sent to process 0). Memory: each machine's figure is what the generator's
memory line gives for its process (its share of the codes, the capture outcomes, the buffers of
the exchange and the writers, the block cache of the smaller tables; process 0 also the
TripleBase files it builds).

## The largest memory figures on 8 machines

| material | index positions | machine 0 MB | other machines MB | files MB | sent MB | seconds |
|---|---:|---:|---:|---:|---:|---:|
EOF
awk '$2 ~ /^[0-9]+$/' "$eight" | sort -k3,3 -g -r |
    awk 'NR <= 10 { printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }'
cat <<EOF

## The plan on 8 machines

\`\`\`
$(cat "$eight")
\`\`\`
EOF

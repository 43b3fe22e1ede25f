#!/bin/sh
# bench/triple_load_time.sh ENGINE DIR PRESSES: wall seconds of PRESSES presses of the load button in one engine
engine=$1; dir=$2; n=$3
{ echo "setoption name OrrelTripleBaseDirectory value $dir"; i=0; while [ $i -lt $n ]; do echo "setoption name LoadOrrelTripleBases"; i=$((i+1)); done; echo isready; echo quit; } > "${TMPDIR:-/tmp}/triple-load.$$"
s=$(date +%s.%N); $engine < "${TMPDIR:-/tmp}/triple-load.$$" > /dev/null; e=$(date +%s.%N)
echo "$e - $s" | bc; rm "${TMPDIR:-/tmp}/triple-load.$$"

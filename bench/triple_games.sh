#!/usr/bin/env bash
# Games from won and drawn 5-man positions against a weakened stockfish, with the tables
# loaded; after every move of the engine its database value must be what it was before the
# move. The tests play the same from 4-man positions; this runs outside CI because the 5-man
# tables take a while to make.
#
# Usage: bench/triple_games.sh [material...]      (default: KQRvKR KRBvKR)
#   BUILD=build       the build directory (tavrinn, tavrinn-tbgen, triple_games)
#   TABLES=dir        where the tables are made and kept (default: $BUILD/tables5)
#   GAMES="10 10"     won and drawn start positions
#   CLOCK="10000 100" base and increment in milliseconds
#   SKILL=10          the opponent's Skill Level
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
tables=${TABLES:-$build/tables5}
read -r won drawn <<<"${GAMES:-10 10}"
read -r base inc <<<"${CLOCK:-10000 100}"
if [ $# -eq 0 ]; then set -- KQRvKR KRBvKR; fi
for program in tavrinn tavrinn-tbgen triple_games; do
    if [ ! -x "$build/$program" ]; then
        echo "triple_games.sh: $build/$program is missing (scripts/build makes it)" >&2
        exit 1
    fi
done
# The generator makes the smaller tables the materials convert into, and skips complete ones.
"$build/tavrinn-tbgen" -o "$tables" "$@"
"$build/triple_games" "$tables" "$@" --won "$won" --drawn "$drawn" --base "$base" --inc "$inc" \
    --skill "${SKILL:-10}" --plies 160

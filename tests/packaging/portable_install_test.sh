#!/usr/bin/env bash
# Packaging: the instruction-set setting (a user's own -march wins, a bad level is refused), a
# portable x86-64-v2 build without tests installed into a staging directory, the installed
# engine's perft and benchmark signature, and its manual page read with man -l, checked against
# the options the engine lists; with the generator, its program and manual page too.
# Usage: portable_install_test.sh <source dir> <cmake> <1 when the tavrinn-tbgen target exists>
set -uo pipefail
src=$1
cmake=$2
withTbgen=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

# configure <dir> <args...>: a Release tree without tests, compile commands written.
configure() {
    local dir=$1
    shift
    env -u CXXFLAGS "$cmake" -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTAVRINN_TESTS=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$dir.log" 2>&1
}
# The compile command of src/main.cpp.
main_flags() { grep '"command"' "$1/compile_commands.json" | grep 'src/main.cpp' | head -n 1; }

echo "== instruction-set setting"
for case in "x86-64-v3|-DTAVRINN_ARCH=x86-64-v3" "x86-64|-DTAVRINN_NATIVE=OFF" "native|"; do
    want=${case%%|*}
    arg=${case#*|}
    configure "$work/arch-$want" $arg || { fail "configure $arg: $(tail -n 5 "$work/arch-$want.log")"; continue; }
    main_flags "$work/arch-$want" | grep -q -- "-march=$want\( \|\"\)" ||
        fail "$arg: main.cpp is not compiled with -march=$want: $(main_flags "$work/arch-$want")"
done
mkdir -p "$work/user"
if CXXFLAGS="-march=x86-64 -O2" "$cmake" -S "$src" -B "$work/user" -DTAVRINN_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTAVRINN_ARCH=x86-64-v3 >"$work/user.log" 2>&1; then
    flags=$(main_flags "$work/user")
    grep -q -- "-march=x86-64 " <<<"$flags" || fail "the user's -march is missing: $flags"
    ! grep -q -- "-march=x86-64-v3\|-march=native" <<<"$flags" || fail "the user's -march was overridden: $flags"
else
    fail "configure with CXXFLAGS=-march=x86-64: $(tail -n 5 "$work/user.log")"
fi
if configure "$work/bad" -DTAVRINN_ARCH=pentium; then
    fail "TAVRINN_ARCH=pentium was accepted"
else
    grep -q "TAVRINN_ARCH 'pentium'" "$work/bad.log" || fail "no clear message for a bad level: $(tail -n 5 "$work/bad.log")"
fi

echo "== portable build (x86-64-v2, no tests), installed into a staging directory"
build=$work/build
stage=$work/stage
targets=(tavrinn)
[ "$withTbgen" = 1 ] && targets+=(tavrinn-tbgen)
if ! configure "$build" -DTAVRINN_ARCH=x86-64-v2 ||
    ! "$cmake" --build "$build" -j "$jobs" --target "${targets[@]}" >"$work/build.log" 2>&1; then
    echo "the portable build failed:"
    tail -n 30 "$work/build.log" "$build.log" 2>/dev/null
    exit 1
fi
main_flags "$build" | grep -q -- "-march=x86-64-v2" || fail "not built for x86-64-v2: $(main_flags "$build")"
if ! DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    echo "cmake --install failed:"
    cat "$work/install.log"
    exit 1
fi
[ ! -e "$build/tavrinn_tests" ] || fail "the test binary was built"
engine=$stage/usr/bin/tavrinn
page=$stage/usr/share/man/man6/tavrinn.6
tbgenPage=$stage/usr/share/man/man6/tavrinn-tbgen.6
expected="usr/bin/tavrinn usr/share/doc/tavrinn/README.md usr/share/man/man6/tavrinn.6"
[ "$withTbgen" = 1 ] && expected="usr/bin/tavrinn usr/bin/tavrinn-tbgen usr/share/doc/tavrinn/README.md usr/share/man/man6/tavrinn-tbgen.6 usr/share/man/man6/tavrinn.6"
got=$(cd "$stage" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$got" = "$expected " ] || fail "installed files: '$got', expected '$expected'"
cmp -s "$src/README.md" "$stage/usr/share/doc/tavrinn/README.md" || fail "the installed README differs"
[ -x "$engine" ] || { echo "FAIL: no installed engine"; exit 1; }

# The portable level: popcount instructions, no 256-bit vector registers (those are x86-64-v3).
if command -v objdump >/dev/null; then
    code=$(objdump -d --no-show-raw-insn "$engine")
    grep -q 'popcnt' <<<"$code" || fail "no popcnt instruction in the x86-64-v2 build"
    ! grep -q '%ymm' <<<"$code" || fail "256-bit vector instructions in the x86-64-v2 build"
fi

echo "== the installed engine"
version=$("$engine" --version)
[ "$version" = "$(grep -o 'Tavrinn [0-9][^ ]* w32' "$page" | head -n 1)" ] ||
    fail "--version '$version' does not match the manual page"
"$engine" --help | grep -q '^Usage: tavrinn' || fail "--help of the installed engine"
perft=$(printf 'position startpos\nperft 5\nquit\n' | timeout 120 "$engine" | grep -o '^TOTAL [0-9]*')
[ "$perft" = "TOTAL 4865609" ] || fail "start position perft 5: '$perft', expected TOTAL 4865609"
# The engine reads its input during the searches and ends at its end, so the input stays open
# until the totals are out.
bench=""
coproc ENGINE { timeout 300 "$engine"; }
printf 'setoption name Threads value 1\nbenchmark go depth 10\n' >&"${ENGINE[1]}"
while read -r line <&"${ENGINE[0]}"; do
    case "$line" in "Total Nodes: "*) bench=$(awk '{print $3}' <<<"$line"); break ;; esac
done
echo quit >&"${ENGINE[1]}"
[ -z "${ENGINE_PID:-}" ] || wait "$ENGINE_PID"
[ "$bench" = 1355788 ] || fail "benchmark signature '$bench', expected 1355788"

echo "== the manual page (man -l)"
if ! command -v man >/dev/null; then
    fail "man is not installed (scripts/setup test installs man-db)"
else
    warnings=$(LC_ALL=C MANWIDTH=200 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
    text=$(LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l "$page" 2>/dev/null | sed 's/.\x08//g')
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "UCI OPTIONS" "DIAGNOSTIC COMMANDS" FILES EXAMPLES; do
        grep -q "^$section\$" <<<"$text" || fail "the manual page lacks the section $section"
    done
    for text_ in "Tavrinn ${version#Tavrinn }" "tavrinn --help" "perft N" "perft-check D N" makeundo \
        drawboard triple-lookup total-lookup "verify-triple A B C D" "xboard" "fastchess" "TRIPLE.name"; do
        grep -qF -- "$text_" <<<"$text" || fail "the manual page lacks '$text_'"
    done
    # Every option the engine lists, with its type, range and default as the engine gives them.
    count=0
    while read -r _ _ name _ type rest; do
        case "$type" in
        spin) entry="$name (spin $(awk '{print $2 "-" $4 ", default " $6}' <<<"$rest"))" ;;
        check) entry="$name (check, default ${rest#default })" ;;
        button) entry="$name (button)" ;;
        string) entry="$name (string, default ${rest#default })" ;;
        esac
        grep -qxF -- "       $entry" <<<"$text" || fail "the manual page lacks the option line '$entry'"
        count=$((count + 1))
    done < <(printf 'uci\nquit\n' | timeout 10 "$engine" | grep '^option name')
    [ "$count" -ge 50 ] || fail "only $count options listed by the engine"
fi

if [ "$withTbgen" = 1 ] && command -v man >/dev/null; then
    echo "== the generator's manual page (man -l)"
    warnings=$(LC_ALL=C MANWIDTH=200 man --warnings -l "$tbgenPage" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns on tavrinn-tbgen.6: $warnings"
    text=$(LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l "$tbgenPage" 2>/dev/null | sed 's/.\x08//g')
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES RESOURCES "EXIT STATUS" EXAMPLES; do
        grep -q "^$section\$" <<<"$text" || fail "tavrinn-tbgen.6 lacks the section $section"
    done
    # Every option of the installed generator's usage, with its argument, as an entry of OPTIONS.
    count=0
    while read -r option; do
        grep -qE -- "^ {7}$option(,| |\$)" <<<"$text" || fail "tavrinn-tbgen.6 lacks the option entry '$option'"
        count=$((count + 1))
    done < <("$stage/usr/bin/tavrinn-tbgen" --help | grep -oE '^  -[-a-z]+( [A-Z]+)?' | sed 's/^ *//')
    [ "$count" -ge 6 ] || fail "only $count options in tavrinn-tbgen --help"
    for text_ in DIR/dtm TRIPLE.name iCOMP.name "tavrinn-tbgen -o tables 3 4"; do
        grep -qF -- "$text_" <<<"$text" || fail "tavrinn-tbgen.6 lacks '$text_'"
    done
fi

[ "$failures" -eq 0 ] && echo "packaging: all checks passed"
exit $((failures > 0))

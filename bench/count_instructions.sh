#!/usr/bin/env bash
# Counts the machine instructions a build of nelvora-run executes on benchmark lessons (valgrind's
# callgrind, whole process), for one build or two side by side, and those of Lua 5.4 on each
# lesson's twin.
#
#   bench/count_instructions.sh BUILD/nelvora-run [OTHER/nelvora-run] [lesson-name ...]
#
# Without lesson names it counts the set: resonator fir partials fib strings.
#
# A count is the same on every run and does not depend on where the compiler placed the code.
# Times do: the CPU times of the call-heavy lessons (fib, ackermann, tak) move by a few per cent
# between two builds whose code for them is the same, because any change to the run loop moves
# every handler in it. Count a change as well as timing it before believing a gain or a loss of a
# few per cent.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 BUILD/nelvora-run [OTHER/nelvora-run] [lesson ...]" >&2; exit 3; }
runs=("$(realpath "$1")")
shift
if [ $# -ge 1 ] && [ -x "$1" ] && [ -f "$1" ]; then
    runs+=("$(realpath "$1")")
    shift
fi
lessons=("$@")
[ ${#lessons[@]} -eq 0 ] && lessons=(resonator fir partials fib strings)
lua="${LUA:-lua5.4}"
command -v valgrind >/dev/null || { echo "no valgrind (apt-get install valgrind)" >&2; exit 3; }
command -v "$lua" >/dev/null || lua=""

# count CMD...: the instructions one run of CMD executes, in millions.
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { printf "%.1f", $NF / 1e6 }'
}

cd "$here/lessons" || exit 3
echo "millions of instructions: first ${runs[0]}${runs[1]:+, second ${runs[1]}}${lua:+, then $lua}"
header="lesson first"
[ ${#runs[@]} -eq 2 ] && header+=" second"
[ -n "$lua" ] && header+=" lua"
{
    echo "$header"
    for name in "${lessons[@]}"; do
        line="$name"
        for r in "${runs[@]}"; do line+=" $(count "$r" "$name.pas.txt")"; done
        [ -n "$lua" ] && [ -f "$name.lua" ] && line+=" $(count "$lua" "$name.lua")"
        echo "$line"
    done
} | column -t

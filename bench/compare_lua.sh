#!/usr/bin/env bash
# Runs each benchmark lesson of bench/lessons through nelvora-run and its Lua 5.4 twin side by
# side, checks that both print the same result and prints the CPU times (user + system) and
# their ratio; then renders the demonstration lesson at 44.1 kHz with --wav and prints it as a
# multiple of real time (CPU and wall clock), whole process.
#
#   bench/compare_lua.sh [path/to/nelvora-run] [lesson-name ...]
#
# Without lesson names it runs the set: resonator fir partials fib strings. The lessons
# fir_locals, resonator_function and result_sum are loops of the same kinds written another way
# (locals, a function's result, var parameters); pluck, onepole and waveforms are kinds the set
# does not contain (a ring buffer indexed with mod, a procedure with a var parameter called per
# sample, a case over waveforms with Pi); ackermann and tak are recursive calls of two and three
# arguments (fib's calls take one), halve two calls per frame with a local, hanoi a procedure
# with a var Int64, queens a backtracking search over an array; name them to run them too.
#
# Each program runs RUNS times (default 5), Nelvora and Lua in turn, and the smallest CPU time
# of each is kept: on a shared machine a single run can be off by a tenth either way, and a
# machine whose speed drifts slows both sides of one turn alike.
#
# Lua 5.4 (Debian package lua5.4) is a yardstick only; nothing in the build or tests needs it.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
run="${1:-$here/../build-rel/tools/nelvora-run/nelvora-run}"
shift || true
lua="${LUA:-lua5.4}"
runs="${RUNS:-5}"
lessons=("$@")
[ ${#lessons[@]} -eq 0 ] && lessons=(resonator fir partials fib strings)
[ -x "$run" ] || { echo "no nelvora-run at $run (build it: cmake --build build-rel --target nelvora-run)"; exit 3; }
command -v "$lua" >/dev/null || { echo "no $lua (apt-get install lua5.4)"; exit 3; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
TIMEFORMAT='%3U %3S %3R'
# Times to the microsecond through nelvora-cputime, built with the benchmarks next to the runner;
# without it, the shell's `time`, which reads whole milliseconds.
cputime="${CPUTIME:-$(dirname "$run")/../../bench/nelvora-cputime}"
[ -x "$cputime" ] || { echo "(no $cputime: times in whole milliseconds)"; cputime=""; }

# cpu_time OUT CMD...: runs CMD with stdout in OUT; prints "cpu wall" in seconds.
cpu_time() {
    local out="$1"; shift
    local t
    if [ -n "$cputime" ]; then
        t="$("$cputime" -o "$out" "$@")"
    else
        t="$( { time "$@" >"$out" 2>/dev/null; } 2>&1 )"
    fi
    awk '{ printf "%.4f %.4f", $1 + $2, $3 }' <<<"$t"
}

# smaller A B: the smaller of two times (A when B is empty).
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

printf '%-10s %10s %10s %8s  %s\n' lesson nelvora_s lua_s ratio result
status=0
for name in "${lessons[@]}"; do
    pc=""
    lc=""
    for ((i = 0; i < runs; i++)); do
        read -r t _ < <(cpu_time "$tmp/p.out" "$run" "$here/lessons/$name.pas.txt")
        pc="$(smaller "$t" "$pc")"
        read -r t _ < <(cpu_time "$tmp/l.out" "$lua" "$here/lessons/$name.lua")
        lc="$(smaller "$t" "$lc")"
    done
    p="$(head -n 1 "$tmp/p.out")"
    l="$(head -n 1 "$tmp/l.out")"
    same="same"
    if [ "$p" != "$l" ]; then same="DIFFERENT: nelvora '$p', lua '$l'"; status=1; fi
    ratio="$(awk -v a="$pc" -v b="$lc" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
    printf '%-10s %10s %10s %8s  %s\n' "$name" "$pc" "$lc" "$ratio" "$same"
done

# The demonstration lesson: seconds of audio in the WAV file against the process's times.
dc=""
dw=""
for ((i = 0; i < runs; i++)); do
    read -r c w < <(cpu_time "$tmp/d.out" "$run" --wav "$tmp/demo.wav" "$here/lessons/demo44100.pas.txt")
    dc="$(smaller "$c" "$dc")"
    dw="$(smaller "$w" "$dw")"
done
bytes="$(stat -c %s "$tmp/demo.wav" 2>/dev/null || echo 44)"
awk -v b="$bytes" -v c="$dc" -v w="$dw" 'BEGIN {
    s = (b - 44) / 2 / 44100
    printf "demo lesson at 44100 Hz: %.3f s of audio, %.4f s CPU (%.0fx real time), %.4f s wall (%.0fx real time)\n",
        s, c, (c > 0 ? s / c : 0), w, (w > 0 ? s / w : 0)
}'
exit $status

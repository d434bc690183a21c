#!/usr/bin/env bash
# Compares two builds of nelvora-run (before and after a change) with each other and with Lua 5.4
# on the benchmark lessons, for machines whose timings drift: every program runs RUNS times,
# interleaved with the others, and the smallest CPU time (user + system) of each is kept, since
# interference only ever adds time. Then the demonstration lesson at 44.1 kHz as a multiple of
# real time for both builds, whole process and without the process start (`--help` alone).
#
#   bench/compare_builds.sh BEFORE/nelvora-run AFTER/nelvora-run [RUNS]
#
# Build the old tree in a worktree, for example:
#   git worktree add /tmp/before REV && cmake -S /tmp/before -B /tmp/before/build -G Ninja \
#       -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build /tmp/before/build --target nelvora-run
set -u
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 BEFORE/nelvora-run AFTER/nelvora-run [RUNS]" >&2; exit 3; }
before="$(realpath "$1")" after="$(realpath "$2")" runs="${3:-9}"
lua="${LUA:-lua5.4}"
for r in "$before" "$after"; do [ -x "$r" ] || { echo "no nelvora-run at $r" >&2; exit 3; }; done
command -v "$lua" >/dev/null || { echo "no $lua (apt-get install lua5.4)" >&2; exit 3; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
TIMEFORMAT='%3U %3S'
# Times to the microsecond through nelvora-cputime, built with the benchmarks next to the
# after-build's runner; without it, the shell's `time`, which reads whole milliseconds.
cputime="${CPUTIME:-$(dirname "$after")/../../bench/nelvora-cputime}"
[ -x "$cputime" ] || { echo "(no $cputime: times in whole milliseconds)"; cputime=""; }

# cpu CMD...: the CPU seconds of one run of CMD (its output discarded).
cpu() {
    local t
    if [ -n "$cputime" ]; then
        t="$("$cputime" "$@")"
    else
        t="$( { time "$@" >/dev/null 2>&1; } 2>&1 )"
    fi
    awk '{ printf "%.4f", $1 + $2 }' <<<"$t"
}
# least: the smallest of the numbers on standard input.
least() { sort -g | head -n 1; }

printf '%-10s %9s %9s %9s %8s %8s\n' lesson before_s after_s lua_s before after
cd "$here/lessons" || exit 3
for name in resonator fir partials fib strings; do
    : >"$tmp/b" && : >"$tmp/a" && : >"$tmp/l"
    for ((i = 0; i < runs; ++i)); do
        cpu "$before" "$name.pas.txt" >>"$tmp/b" && echo >>"$tmp/b"
        cpu "$after" "$name.pas.txt" >>"$tmp/a" && echo >>"$tmp/a"
        cpu "$lua" "$name.lua" >>"$tmp/l" && echo >>"$tmp/l"
    done
    b="$(least <"$tmp/b")" a="$(least <"$tmp/a")" l="$(least <"$tmp/l")"
    awk -v n="$name" -v b="$b" -v a="$a" -v l="$l" 'BEGIN {
        printf "%-10s %9.4f %9.4f %9.4f %8.2f %8.2f\n", n, b, a, l, b / l, a / l }'
done

# The demonstration lesson: its seconds of audio from the WAV file the after-build writes.
: >"$tmp/b" && : >"$tmp/a" && : >"$tmp/h"
for ((i = 0; i < runs; ++i)); do
    cpu "$before" --wav "$tmp/b.wav" demo44100.pas.txt >>"$tmp/b" && echo >>"$tmp/b"
    cpu "$after" --wav "$tmp/a.wav" demo44100.pas.txt >>"$tmp/a" && echo >>"$tmp/a"
    cpu "$after" --help >>"$tmp/h" && echo >>"$tmp/h"
done
bytes="$(stat -c %s "$tmp/a.wav" 2>/dev/null || echo 44)"
awk -v bytes="$bytes" -v b="$(least <"$tmp/b")" -v a="$(least <"$tmp/a")" \
    -v h="$(least <"$tmp/h")" 'BEGIN {
    s = (bytes - 44) / 2 / 44100
    printf "demo lesson at 44100 Hz, %.3f s of audio: before %.4f s (%.0fx real time), after %.4f s (%.0fx)\n",
        s, b, (b > 0 ? s / b : 0), a, (a > 0 ? s / a : 0)
    printf "process start (--help) %.4f s; without it: before %.0fx, after %.0fx\n",
        h, (b > h ? s / (b - h) : 0), (a > h ? s / (a - h) : 0)
}'

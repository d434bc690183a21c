#!/usr/bin/env bash
# tests/fuzz/run.sh [--keep-going] TARGET SECONDS [libFuzzer options...]
# Builds the libFuzzer target (clang, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz/) and runs it for SECONDS from the seed corpus in the tree. TARGET is loader,
# compiler, paths (scripts run on both executors, compared), preprocessor or calculator.
#
# The growing corpus lives in build-fuzz/corpus/TARGET (the tree's seeds are copied in first);
# crashing, hanging and leaking inputs land in build-fuzz/artifacts/TARGET/. Minimize one with
#   build-fuzz/tests/fuzz_TARGET -minimize_crash=1 -runs=10000 INPUT
# and keep it under tests/fuzz/regressions/TARGET/, where every ./test.sh replays it.
#
# --keep-going restarts the fuzzer after a finding until SECONDS are spent (the corpus keeps what
# it learned), so that one known fault does not end a long run. Extra options go to libFuzzer.
#
# A single allocation above 512 MB fails (as on a machine without that memory) instead of ending
# the run: scripts ask for huge arrays easily, and the engine must answer that with its own
# out-of-memory error. Growth of the whole process past 2 GB is still a finding.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${NELVORA_FUZZ_BUILD:-$root/build-fuzz}"

usage() { echo "usage: $0 [--keep-going] loader|compiler|paths|preprocessor|calculator SECONDS [libFuzzer options]" >&2; exit 3; }
keep_going=0
if [ "${1:-}" = --keep-going ]; then keep_going=1; shift; fi
[ $# -ge 2 ] || usage
target="$1"; seconds="$2"; shift 2
case "$target" in loader|compiler|paths|preprocessor|calculator) ;; *) usage ;; esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
command -v clang++ >/dev/null || { echo "run.sh: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 3; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DNELVORA_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target "fuzz_$target" make_loader_seeds

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
cp -n "$here/corpus/$target"/* "$corpus"/ 2>/dev/null || true
# Scripts are scripts: the executors' comparison starts from the compiler's seeds as well.
[ "$target" = paths ] && { cp -n "$here/corpus/compiler"/* "$corpus"/ 2>/dev/null || true; }
if [ "$target" = loader ]; then
    # Seeds in the current compiled format, from the compiler's seed scripts.
    "$build/tests/make_loader_seeds" "$here/corpus/compiler" "$corpus"
fi
dict=()
case "$target" in compiler|paths|preprocessor) dict=(-dict="$here/pascal.dict") ;; esac
maxlen=16384
[ "$target" = loader ] && maxlen=65536
[ "$target" = calculator ] && maxlen=1024

export NELVORA_AUDIO=software
# Leaks are findings; an input that takes 25 s is a hang (generous: on a busy machine an input
# that throws many script exceptions takes seconds under the sanitizers).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=512}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
fuzz() {
    "$build/tests/fuzz_$target" "${dict[@]}" -max_total_time="$1" -max_len="$maxlen" \
        -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${@:2}" "$corpus"
}
if [ "$keep_going" = 0 ]; then
    fuzz "$seconds" "$@"
    exit
fi
end=$((SECONDS + seconds))
status=0
while [ $((end - SECONDS)) -gt 5 ]; do
    fuzz $((end - SECONDS)) "$@" && break
    status=1
    echo "run.sh: finding kept in $artifacts; going on" >&2
done
exit $status

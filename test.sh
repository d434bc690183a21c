#!/usr/bin/env bash
# Installs what is missing, builds Nelvora in build/ and runs every test headless.
#   ./test.sh            normal build, all tests
#   ./test.sh --asan     core tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh --tsan     audio pipeline tests under ThreadSanitizer (build-tsan/)
#   ./test.sh --all      all three
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

export QT_QPA_PLATFORM=offscreen
export NELVORA_AUDIO=software

modes=(normal)
case "${1:-}" in
    --asan) modes=(asan) ;;
    --tsan) modes=(tsan) ;;
    --all) modes=(normal asan tsan) ;;
    "") ;;
    *) echo "usage: $0 [--asan|--tsan|--all]" >&2; exit 3 ;;
esac

nelvora_install_packages
jobs="${NELVORA_JOBS:-$(nproc)}"
for mode in "${modes[@]}"; do
    case "$mode" in
        normal)
            nelvora_build "$NELVORA_ROOT/build"
            ctest --test-dir "$NELVORA_ROOT/build" --output-on-failure -j "$jobs" ;;
        asan)
            CMAKE_BUILD_TYPE=Debug nelvora_build "$NELVORA_ROOT/build-asan" -DNELVORA_SANITIZE=address,undefined -DNELVORA_CORE_ONLY=ON
            ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
                ctest --test-dir "$NELVORA_ROOT/build-asan" --output-on-failure -j "$jobs" -L core ;;
        tsan)
            CMAKE_BUILD_TYPE=Debug nelvora_build "$NELVORA_ROOT/build-tsan" -DNELVORA_SANITIZE=thread -DNELVORA_CORE_ONLY=ON
            TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$NELVORA_ROOT/build-tsan" --output-on-failure -j "$jobs" -L audio ;;
    esac
done

#!/usr/bin/env bash
# Installs what is missing, builds Nelvora in build/ and starts it with the given arguments.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
nelvora_install_packages
nelvora_build "$NELVORA_ROOT/build"
exec "$NELVORA_ROOT/build/nelvora" "$@"

#!/usr/bin/env bash
# Configures and builds the Debug build with the sanitizers (the build CI tests).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug "$@"
cmake --build "$build" -j "$(nproc)"

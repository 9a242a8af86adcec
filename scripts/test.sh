#!/usr/bin/env bash
# Fresh machine to test summary: packages, build, every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
cd "${BUILD_DIR:-$top/build}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 600 2>&1 | tee "$log" || status=$?
# ctest follows its summary with the lists of skipped and failed tests; the
# summary line comes last.
grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true
exit "$status"

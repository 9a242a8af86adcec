#!/usr/bin/env bash
# Builds the fuzz targets for a build that is not clang's: configures a clang
# tree of this source with AGENTPHONE_FUZZ and builds only them there.
# Usage: build_targets.sh TREE [CMAKE]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:?build tree}
cmake=${2:-cmake}
command -v clang++ >/dev/null || { echo "clang++ not found (scripts/setup.sh installs it)" >&2; exit 1; }
"$cmake" -S "$top" -B "$tree" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DAGENTPHONE_FUZZ=ON -DAGENTPHONE_SANITIZE=OFF -DAGENTPHONE_BENCH=OFF
"$cmake" --build "$tree" --target fuzz_targets -j 4

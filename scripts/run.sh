#!/usr/bin/env bash
# Fresh machine to main job: packages, build, then the demo of one agent's
# calls through the reference host (scripts/demo.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
bash "$top/scripts/demo.sh"

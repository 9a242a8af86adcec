#!/usr/bin/env bash
# Builds the CTI reader fuzz target with clang's libFuzzer straight from the
# sources and runs it for a bounded time. Fails on any crash or sanitizer
# report. Usage: run_cti_fuzz.sh WORKDIR [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:?work folder}
seconds=${2:-60}
cxx=${CLANGXX:-clang++}
command -v "$cxx" >/dev/null || { echo "clang++ not found (scripts/setup.sh installs it)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/corpus"
"$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I "$top" \
  "$top"/control/cti/*.cpp "$top/platform/thread.cpp" "$top/platform/sync.cpp" \
  "$top/platform/text.cpp" "$top/platform/com.cpp" \
  "$top/fuzz/trace_stub.cpp" "$top/fuzz/cti_reader_fuzz.cpp" \
  -o "$work/cti_reader_fuzz" -lpthread -ldl

cd "$work"
./cti_reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus

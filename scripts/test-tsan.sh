#!/usr/bin/env bash
# The ThreadSanitizer pass: builds a separate Debug tree with
# -fsanitize=thread (the ASan/UBSan option off), runs every ctest test there
# and fails on a failed test or on any ThreadSanitizer report, also one from
# a child process (forked tests, korvant-host, the engine's scenario
# children): every instrumented process writes its reports below one log
# folder, which is checked after the run.
#
# The fuzz- and install-labelled tests are left out: each builds a tree of
# its own (clang's AddressSanitizer and libFuzzer, or a plain Release tree
# for the install), which no -fsanitize=thread flag reaches, so here they
# would only repeat what the test command runs already.
#
# Environment: TSAN_BUILD_DIR (default build-tsan), JOBS (default nproc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$top/build-tsan}
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=thread -O1 -g"

bash "$top/scripts/setup.sh"

# gcc's ThreadSanitizer runtime expects at most 28 bits of mmap
# randomisation; with more it stops every program at its start with
# "unexpected memory mapping". Then the build (whose test discovery runs the
# test programs) and the tests run without address-space randomisation
# (setarch -R, inherited by every child), or, where that is not allowed,
# as root with the randomisation lowered to 28 bits.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void) { return 0; }\n' >"$probe_dir/probe.c"
"${CC:-cc}" $flags "$probe_dir/probe.c" -o "$probe_dir/probe"
runner=()
if ! "$probe_dir/probe" >"$probe_dir/out" 2>&1; then
  if setarch "$(uname -m)" -R "$probe_dir/probe" >"$probe_dir/out" 2>&1; then
    runner=(setarch "$(uname -m)" -R)
    echo "test-tsan: running without address-space randomisation (setarch -R)"
  elif [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/mmap_rnd_bits ] &&
    echo 28 >/proc/sys/vm/mmap_rnd_bits && "$probe_dir/probe" >"$probe_dir/out" 2>&1; then
    echo "test-tsan: vm.mmap_rnd_bits lowered to 28"
  else
    echo "test-tsan: a ThreadSanitizer program cannot start on this machine:" >&2
    cat "$probe_dir/out" >&2
    exit 1
  fi
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DAGENTPHONE_SANITIZE=OFF \
  -DAGENTPHONE_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread
"${runner[@]}" cmake --build "$build" -j "$jobs"

logs="$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
# exitcode makes a reporting test fail in ctest as well; the log folder
# catches the processes whose exit status no test looks at.
options="log_path=$logs/tsan exitcode=66 halt_on_error=0 second_deadlock_stack=1"
[ -f "$top/scripts/tsan.supp" ] && options+=" suppressions=$top/scripts/tsan.supp"
export TSAN_OPTIONS="$options${TSAN_EXTRA_OPTIONS:+ $TSAN_EXTRA_OPTIONS}"

cd "$build"
status=0
"${runner[@]}" ctest --output-on-failure -j "$jobs" --timeout 600 -LE 'fuzz|install' || status=$?

reports=()
for f in "$logs"/tsan.*; do
  [ -e "$f" ] || continue
  grep -q "ThreadSanitizer" "$f" && reports+=("$f")
done
if [ ${#reports[@]} -gt 0 ]; then
  for f in "${reports[@]}"; do
    echo "==== $f"
    cat "$f"
  done
  echo "test-tsan: ThreadSanitizer reports from ${#reports[@]} process(es):"
  grep -h "^SUMMARY: ThreadSanitizer" "${reports[@]}" | sort | uniq -c | sort -rn || true
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "test-tsan: every test passed, no ThreadSanitizer report"
fi
exit "$status"

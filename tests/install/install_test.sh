#!/usr/bin/env bash
# Builds this source for a temporary prefix, installs it there with
# `cmake --install` and then uses nothing but the installed tree: the
# reference host registers the installed control and prints its type
# library, and a program built against the installed header and engine
# finds "hold.wav" in the installed system directory.
# Usage: install_test.sh TREE [CMAKE] [CXX]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tree=${1:?build tree}
cmake=${2:-cmake}
cxx=${3:-c++}
run=$(mktemp -d "${TMPDIR:-/tmp}/korvant-install-XXXXXX")
trap 'rm -rf "$run"' EXIT
prefix=$run/prefix

fail() { echo "install_test: $*" >&2; exit 1; }

# A build for that prefix: the engine's system directory is compiled in.
"$cmake" -S "$top" -B "$tree" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DAGENTPHONE_SANITIZE=OFF -DAGENTPHONE_BENCH=OFF >"$run/configure.log" ||
  { cat "$run/configure.log"; fail "configure failed"; }
"$cmake" --build "$tree" -j 4 --target tessaro korvant korvantrt korvant-host
"$cmake" --install "$tree" --prefix "$prefix"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")

for f in "$libdir/libtessaro.so" "$libdir/libkorvant.so" "$libdir/libkorvantrt.so" \
         bin/korvant-host include/zbapi.h; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -d "$prefix/share/tessaro" ] || fail "share/tessaro is not installed"
readelf -d "$prefix/bin/korvant-host" | grep -q "R.*PATH.*\[\$ORIGIN/../$libdir\]" ||
  fail "korvant-host has no RPATH \$ORIGIN/../$libdir"

# Only the installed tree: no library path, private registry and session
# folder, no system directory named, an empty working folder.
unset LD_LIBRARY_PATH TESSARO_SYSTEM_DIR
export KORVANT_REGISTRY=$run/registry.reg KORVANT_SESSION_DIR=$run/session
export TESSARO_SOUND_DEVICE=null
mkdir -p "$run/work"
cd "$run/work"
for lib in libkorvantrt.so libtessaro.so; do
  ldd "$prefix/$libdir/libkorvant.so" | grep -q "$lib => $prefix/$libdir/$lib" ||
    fail "libkorvant.so does not find the installed $lib"
done

"$prefix/bin/korvant-host" --register "$prefix/$libdir/libkorvant.so"
grep -qF "$prefix/$libdir/libkorvant.so" "$KORVANT_REGISTRY" ||
  fail "the registry does not name the installed control"
"$prefix/bin/korvant-host" --typelib >"$run/typelib.txt" ||
  { cat "$run/typelib.txt"; fail "korvant-host --typelib failed"; }
for method in ConnectServer Login LogOff Dialout InitIp PickUp HangUp SetValue DialoutIp \
              ReleasePort SendDTMF CallOnHold DialoutIp2 Transfer BlindTransfer \
              ConsultTransfer TransBack ThreeConfer Dialout2; do
  grep -q "HRESULT $method(" "$run/typelib.txt" ||
    { cat "$run/typelib.txt"; fail "the type library lists no method $method"; }
done

"$cxx" -std=c++17 -I "$prefix/include" "$top/tests/install/hold_probe.cpp" \
  -L "$prefix/$libdir" -ltessaro -Wl,-rpath,"$prefix/$libdir" -o "$run/hold_probe"
[ "$("$run/hold_probe")" = 70004 ] || fail "music on hold without any hold.wav"
sox -n -r 8000 -b 16 -c 1 "$prefix/share/tessaro/hold.wav" synth 1 sine 440
[ "$("$run/hold_probe")" = 0 ] || fail "the engine did not find share/tessaro/hold.wav"
echo "install_test: the tree installed in $prefix works"

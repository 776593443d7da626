#!/usr/bin/env bash
# The Windows stage: builds k3edit.exe for 64-bit and 32-bit Windows with
# MinGW-w64, runs the Windows suite of each under Wine through CTest, and
# runs the Windows program end to end in a pseudo-terminal. Both builds run
# in one 64-bit Wine prefix (build-wineprefix/), which runs the 32-bit
# programs too (through wine32), and which is removed when the stage ends
# unless KEEP_WINE_PREFIX=1 asks to keep it for the next run. The consoles
# that tests make under Wine are windows, so CTest runs on a virtual display
# (xvfb-run).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
# The 32-bit Wine (wine32:i386) has the i386 architecture added first.
ensure_packages "${K3_WINDOWS_PACKAGES[@]}"

jobs=$(job_count 4)
passed=0
failed=0

# ctest's own summary line gives the counts; a skipped test is not a pass.
count_ctest() {   # log file
  local line total fails skipped
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  fails=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  skipped=$(grep -c '\*\*\*Skipped' "$1")
  passed=$((passed + total - fails - skipped))
  failed=$((failed + fails))
}

# The Wine prefix both builds share, made when there is none: a 64-bit
# one, where the 32-bit programs run as they do on 64-bit Windows. A
# prefix takes over a GiB, so one is made, not one for each build. Its path
# goes to standard output; what it is doing, to standard error.
WINE_PREFIX_DIR=$PWD/build-wineprefix
wine_prefix() {
  local prefix=$WINE_PREFIX_DIR
  if [ ! -f "$prefix/system.reg" ] || ! grep -qx '#arch=win64' "$prefix/system.reg"; then
    echo "Windows: making a Wine prefix in ${prefix#"$PWD"/} (about $PREFIX_TIME, quiet)" >&2
    rm -rf "$prefix"
    WINEARCH=win64 WINEPREFIX=$prefix timeout 300 wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 60 wineserver -w
  fi
  echo "$prefix"
}

# The prefix goes when the stage ends (a Wine still running on it is
# stopped first), unless KEEP_WINE_PREFIX=1.
drop_wine_prefix() {
  if [ "${KEEP_WINE_PREFIX:-0}" = 1 ]; then
    echo "Windows: the Wine prefix stays in ${WINE_PREFIX_DIR#"$PWD"/} (KEEP_WINE_PREFIX=1)"
    return
  fi
  if [ -d "$WINE_PREFIX_DIR" ]; then
    WINEPREFIX=$WINE_PREFIX_DIR wineserver -k 2>/dev/null
    rm -rf "$WINE_PREFIX_DIR"
    echo "Windows: removed the Wine prefix (KEEP_WINE_PREFIX=1 keeps it for the next run)"
  fi
  # A prefix is over a GiB: the stage counts one left in a build folder,
  # its own or a test's, as a failure.
  local left
  left=$(find "$PWD" -maxdepth 4 -path "$PWD/build*" -name system.reg -printf '%h\n')
  if [ -z "$left" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: the stage leaves a Wine prefix in the clone: $left"
    failed=$((failed + 1))
  fi
}

# Earlier runs made a prefix inside each build folder; nothing uses them now.
for old in build-windows-x86_64/wineprefix build-windows-i686/wineprefix; do
  [ -d "$old" ] || continue
  WINEPREFIX=$PWD/$old wineserver -k 2>/dev/null
  rm -rf "$old"
  echo "Windows: removed $old, an earlier run's Wine prefix"
done

export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
# The quiet waits, as measured on a fresh clone with other builds running:
# making a prefix, and CTest listing every test program's tests under Wine
# before the first one starts.
PREFIX_TIME="25 s to a minute"
LISTING_TIME="30 s to a minute"

windows_suite() {   # arch
  local arch=$1 dir=$PWD/build-windows-$1 log
  log=$dir/ctest.log
  echo "== Windows $arch"
  mkdir -p "$dir"
  # The toolchain file counts only when the folder is first configured;
  # CMake need not say so on every later run.
  if ! cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
         -DK3_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null ||
     ! cmake --build "$dir" -j "$jobs"; then
    failed=$((failed + 1))
    return
  fi
  if x86_64-w64-mingw32-objdump -p "$dir/k3edit.exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
    echo "k3edit.exe ($arch) needs DLLs beside it" >&2
    failed=$((failed + 1))
  fi
  WINEPREFIX=$(wine_prefix)
  export WINEPREFIX
  # A console made by a test under Wine is a window: a virtual display
  # gives it one.
  echo "Windows $arch: CTest first lists the tests of each test program under Wine" \
    "(about $LISTING_TIME, quiet), then runs them"
  xvfb-run -a ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 2>&1 | tee "$log"
  count_ctest "$log"
  e2e "$dir"
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null
  unset WINEPREFIX
}

# The Windows program in a pseudo-terminal, read through libvterm on the
# POSIX side.
e2e() {   # windows build folder
  local dir=$PWD/build-windows-e2e log
  log=$1/e2e.log
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null ||
     ! cmake --build "$dir" -j "$jobs" --target wine_e2e_test; then
    failed=$((failed + 1))
    return
  fi
  K3EDIT_EXE=$1/k3edit.exe ctest --test-dir "$dir" -R '(^|/)Wine[A-Z]' --output-on-failure \
    -j 2 --timeout 300 2>&1 | tee "$log"
  count_ctest "$log"
}

windows_suite x86_64
windows_suite i686
drop_wine_prefix

echo "stage windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

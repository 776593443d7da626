#!/usr/bin/env bash
# The Windows stage: builds k3edit.exe for 64-bit and 32-bit Windows with
# MinGW-w64, runs the Windows suite of each under Wine through CTest, and
# runs the Windows program end to end in a pseudo-terminal. Wine gets a
# prefix of its own inside each build folder; no display is needed.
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

# A fresh Wine prefix of the build's own, made once (about 20 s).
wine_prefix() {   # build folder
  local prefix=$1/wineprefix
  if [ ! -f "$prefix/system.reg" ]; then
    rm -rf "$prefix"
    WINEPREFIX=$prefix timeout 300 wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 60 wineserver -w
  fi
  echo "$prefix"
}

export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

windows_suite() {   # arch
  local arch=$1 dir=$PWD/build-windows-$1 log
  log=$dir/ctest.log
  echo "== Windows $arch"
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
         -DK3_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null ||
     ! cmake --build "$dir" -j "$jobs"; then
    failed=$((failed + 1))
    return
  fi
  if x86_64-w64-mingw32-objdump -p "$dir/k3edit.exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
    echo "k3edit.exe ($arch) needs DLLs beside it" >&2
    failed=$((failed + 1))
  fi
  WINEPREFIX=$(wine_prefix "$dir")
  export WINEPREFIX
  # A console made by a test under Wine is a window: a virtual display
  # gives it one.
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

echo "stage windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

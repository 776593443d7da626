#!/usr/bin/env bash
# Builds the downloads into dist/: the Debian package
# (k3edit_<version>_<arch>.deb), the Linux archive for every other Linux
# (k3edit-<version>-linux-<machine>.tar.gz, the program linked statically)
# and the Windows zips (k3edit-<version>-win64.zip, k3edit-<version>-win32.zip).
#
#   scripts/package.sh [deb] [linux] [win64] [win32]     (no argument: all four)
#
# Each is built in its own folder (build-deb, build-linux, build-win64,
# build-win32).
# A Windows zip needs its MinGW toolchain file in cmake/; when one is
# missing, that zip is reported as failed and the script ends non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(deb linux win64 win32)
needed=(cmake make)
for t in "${targets[@]}"; do
  case $t in
    deb) needed+=(g++ dpkg-dev gzip) ;;
    linux) needed+=("${K3_BUILD_PACKAGES[@]}" dpkg-dev binutils gzip tar) ;;
    win64) needed+=(g++-mingw-w64-x86-64) ;;
    win32) needed+=(g++-mingw-w64-i686) ;;
    *) echo "package.sh: unknown package '$t' (deb, linux, win64 or win32)" >&2; exit 2 ;;
  esac
done

ensure_packages "${needed[@]}"

jobs=$(job_count 4)
umask 022
mkdir -p dist
failed=0

# Runs a step quietly; its output is shown only when it fails.
quiet() {
  local log
  log=$(mktemp) || return
  "$@" >"$log" 2>&1
  local status=$?
  [ $status -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  return $status
}

# Each step ends its build at the first failure ("|| return" because
# set -e does not hold inside a function called with ||).
build_deb() {
  # Debian's own hardening flags, as a Debian build would use them.
  local cxxflags ldflags
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" || return
  ldflags=$(dpkg-buildflags --get LDFLAGS) || return
  # Policy puts the programs of section games in /usr/games.
  quiet cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DK3_TESTS=OFF -DK3_BENCH=OFF -DK3_SANITIZE=OFF \
    -DCMAKE_INSTALL_BINDIR=games "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" || return
  quiet cmake --build build-deb -j "$jobs" || return
  rm -f build-deb/k3edit_*.deb dist/k3edit_*.deb
  (cd build-deb && quiet cpack -G DEB) || return
  cp build-deb/k3edit_*.deb dist/ && echo "built $(ls dist/k3edit_*.deb)"
}

# One folder in a gzipped tar: the program, linked statically and stripped,
# with the README, the licence and the man page. Its files are root's and
# dated from the last commit, so the same sources give the same archive.
build_linux() {
  local cxxflags ldflags name dir=build-linux
  name=k3edit-$(project_version)-linux-$(uname -m)
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" || return
  ldflags=$(dpkg-buildflags --get LDFLAGS) || return
  quiet cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DK3_TESTS=OFF -DK3_BENCH=OFF -DK3_SANITIZE=OFF \
    -DK3_STATIC=ON "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" || return
  quiet cmake --build "$dir" -j "$jobs" --target k3edit || return
  rm -rf "${dir:?}/tarball" dist/k3edit-*-linux-*.tar.gz
  mkdir -p "$dir/tarball/$name" || return
  install -m 755 "$dir/k3edit" "$dir/tarball/$name/k3edit" || return
  strip --strip-all "$dir/tarball/$name/k3edit" || return
  install -m 644 README.md LICENSE man/k3edit.6 "$dir/tarball/$name/" || return
  local stamp
  stamp=$(git log -1 --format=%ct 2>/dev/null) || stamp=
  [ -n "$stamp" ] || stamp=$(stat -c %Y CMakeLists.txt)
  tar -C "$dir/tarball" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" \
    -cf - "$name" | gzip -9n >"dist/$name.tar.gz" || return
  echo "built dist/$name.tar.gz"
}

build_zip() {   # flavour, toolchain file
  local dir=build-$1 toolchain=cmake/$2
  rm -f dist/k3edit-*-"$1".zip
  if [ ! -f "$toolchain" ]; then
    echo "package.sh: $toolchain is missing, so the $1 zip cannot be built" >&2
    return 1
  fi
  quiet cmake -S . -B "$dir" --toolchain "$PWD/$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DK3_TESTS=OFF -DK3_BENCH=OFF -DK3_SANITIZE=OFF || return
  rm -f "$dir"/k3edit-*-"$1".zip
  quiet cmake --build "$dir" -j "$jobs" --target zip || return
  cp "$dir"/k3edit-*-"$1".zip dist/ && echo "built $(ls dist/k3edit-*-"$1".zip)"
}

for t in "${targets[@]}"; do
  case $t in
    deb) build_deb || failed=1 ;;
    linux) build_linux || failed=1 ;;
    win64) build_zip win64 mingw-x86_64.cmake || failed=1 ;;
    win32) build_zip win32 mingw-i686.cmake || failed=1 ;;
  esac
done

exit "$failed"

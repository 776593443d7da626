#!/usr/bin/env bash
# Builds the downloads into dist/: the Debian package
# (k3edit_<version>_<arch>.deb), the Linux archives for every other Linux
# (k3edit-<version>-linux-<machine>.tar.gz, the program linked statically,
# for this machine's processor and for 64-bit ARM), the Windows zips
# (k3edit-<version>-win64.zip, k3edit-<version>-win32.zip), and
# dist/SHA256SUMS over every download in dist/.
#
#   scripts/package.sh [deb] [linux] [linux-aarch64] [win64] [win32]
#                                                 (no argument: all five)
#
# Each is built in its own folder (build-deb, build-linux,
# build-linux-aarch64, build-win64, build-win32). A cross build needs its
# toolchain file in cmake/; when one is missing, that download is reported
# as failed and the script ends non-zero.
#
# The same sources give the same files, bit for bit, wherever and whenever
# they are built: every time stamp is SOURCE_DATE_EPOCH (when not set, the
# time of the last commit, or without git the date of the newest entry of
# packaging/debian/changelog), and the umask, the time zone and the locale
# are this script's own.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(deb linux linux-aarch64 win64 win32)
needed=(cmake make coreutils)
for t in "${targets[@]}"; do
  case $t in
    deb) needed+=(g++ dpkg-dev gzip) ;;
    linux) needed+=("${K3_BUILD_PACKAGES[@]}" dpkg-dev binutils gzip tar) ;;
    linux-aarch64) needed+=("${K3_ARM_BUILD_PACKAGES[@]}" dpkg-dev gzip tar) ;;
    win64) needed+=(g++-mingw-w64-x86-64 zip) ;;
    win32) needed+=(g++-mingw-w64-i686 zip) ;;
    *) echo "package.sh: unknown package '$t' (deb, linux, linux-aarch64, win64 or win32)" >&2; exit 2 ;;
  esac
done

ensure_packages "${needed[@]}"

# What the README's links lead to, shipped beside it in every Linux download.
K3_PLAYER_DOCS=(docs/terminals.md docs/running.md)

jobs=$(job_count 4)
umask 022
export TZ=UTC LC_ALL=C
unset LANG LANGUAGE
# Flags from the environment would reach the compilers (CMake reads them on
# a first configure, dpkg-buildflags on every call): the downloads are built
# with their own flags only.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_OPTIONS
for v in $(compgen -v DEB_ | grep -E '^DEB_[A-Z]*FLAGS_(SET|STRIP|APPEND|PREPEND)$' || true); do unset "$v"; done
# The date every file in every download carries. A clone that another user
# owns is still read (git refuses it otherwise, and the date would change).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -c safe.directory="$PWD" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=
  from="the last commit"
  if [ -z "$SOURCE_DATE_EPOCH" ]; then
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/debian/changelog | head -1)" +%s)
    from="packaging/debian/changelog (no git history)"
  fi
else
  from="SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
echo "package.sh: every file dated $(date -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'), from $from"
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

# Each build is configured afresh (--fresh), so nothing an earlier
# configure left in the folder's cache (flags, a toolchain's first values)
# reaches the download; what is already compiled is still reused.
#
# Each step ends its build at the first failure ("|| return" because
# set -e does not hold inside a function called with ||). Each first removes
# its download from dist/, so a build that fails leaves no older one there
# for SHA256SUMS to vouch for.
build_deb() {
  rm -f build-deb/k3edit_*.deb dist/k3edit_*.deb
  # Debian's own hardening flags, as a Debian build would use them; they
  # map the folder of the clone to "." in what the compiler writes.
  local cxxflags ldflags
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" || return
  ldflags=$(dpkg-buildflags --get LDFLAGS) || return
  # Policy puts the programs of section games in /usr/games.
  quiet cmake --fresh -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DK3_TESTS=OFF -DK3_BENCH=OFF -DK3_SANITIZE=OFF \
    -DCMAKE_INSTALL_BINDIR=games "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" || return
  quiet cmake --build build-deb -j "$jobs" || return
  # CPack dates the package's members and files from SOURCE_DATE_EPOCH.
  (cd build-deb && quiet cpack -G DEB) || return
  cp build-deb/k3edit_*.deb dist/ && echo "built $(ls dist/k3edit_*.deb)"
}

# One folder in a gzipped tar: the program, linked statically and stripped,
# with the README and the player's documents beside it (docs/, where the
# README's links lead), the licence and the man page. Its entries are in
# name order, root's, and dated SOURCE_DATE_EPOCH.
build_linux() {   # machine, Debian architecture, toolchain file (none: this machine's)
  local machine=$1 arch=$2 toolchain=${3:-} dir=build-linux name cxxflags ldflags cross=() strip=strip
  name=k3edit-$(project_version)-linux-$machine
  [ -z "$toolchain" ] || dir=build-linux-$machine
  rm -f dist/k3edit-*-linux-"$machine".tar.gz
  if [ -n "$toolchain" ]; then
    [ -f "cmake/$toolchain" ] ||
      { echo "package.sh: cmake/$toolchain is missing, so the $machine archive cannot be built" >&2; return 1; }
    cross=(--toolchain "$PWD/cmake/$toolchain")
    strip=${toolchain%.cmake}-strip
  fi
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CPPFLAGS) $(DEB_HOST_ARCH=$arch dpkg-buildflags --get CXXFLAGS)" ||
    return
  ldflags=$(DEB_HOST_ARCH=$arch dpkg-buildflags --get LDFLAGS) || return
  quiet cmake --fresh -S . -B "$dir" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DK3_TESTS=OFF -DK3_BENCH=OFF \
    -DK3_SANITIZE=OFF -DK3_STATIC=ON "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" || return
  quiet cmake --build "$dir" -j "$jobs" --target k3edit || return
  rm -rf "${dir:?}/tarball"
  mkdir -p "$dir/tarball/$name/docs" || return
  install -m 755 "$dir/k3edit" "$dir/tarball/$name/k3edit" || return
  "$strip" --strip-all "$dir/tarball/$name/k3edit" || return
  install -m 644 README.md LICENSE man/k3edit.6 "$dir/tarball/$name/" || return
  install -m 644 "${K3_PLAYER_DOCS[@]}" "$dir/tarball/$name/docs/" || return
  tar -C "$dir/tarball" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9n >"dist/$name.tar.gz" || return
  echo "built dist/$name.tar.gz"
}

build_zip() {   # flavour, toolchain file
  local dir=build-$1 toolchain=cmake/$2
  rm -f dist/k3edit-*-"$1".zip
  if [ ! -f "$toolchain" ]; then
    echo "package.sh: $toolchain is missing, so the $1 zip cannot be built" >&2
    return 1
  fi
  # Nothing of the folder it was built in stays in the program.
  quiet cmake --fresh -S . -B "$dir" --toolchain "$PWD/$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DK3_TESTS=OFF -DK3_BENCH=OFF -DK3_SANITIZE=OFF "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$PWD=." || return
  rm -f "$dir"/k3edit-*-"$1".zip
  quiet cmake --build "$dir" -j "$jobs" --target zip || return
  cp "$dir"/k3edit-*-"$1".zip dist/ && echo "built $(ls dist/k3edit-*-"$1".zip)"
}

for t in "${targets[@]}"; do
  case $t in
    deb) build_deb || failed=1 ;;
    linux) build_linux "$(uname -m)" "$(dpkg --print-architecture)" || failed=1 ;;
    linux-aarch64) build_linux aarch64 arm64 aarch64-linux-gnu.cmake || failed=1 ;;
    win64) build_zip win64 mingw-x86_64.cmake || failed=1 ;;
    win32) build_zip win32 mingw-i686.cmake || failed=1 ;;
  esac
done

# The sums of every download in dist/, this run's and those an earlier run
# left, so that one file vouches for all: sha256sum -c SHA256SUMS.
(
  cd dist
  rm -f SHA256SUMS
  shopt -s nullglob
  files=(k3edit_*.deb k3edit-*.tar.gz k3edit-*.zip)
  [ ${#files[@]} -eq 0 ] || sha256sum "${files[@]}" >SHA256SUMS
)
[ -f dist/SHA256SUMS ] && echo "wrote dist/SHA256SUMS"

exit "$failed"

# Sourced by the scripts, from the top of the clone.

# The Debian packages each script needs. They are listed here, in one
# place, so that scripts/test.sh can ask for what all its stages need at
# once.
# libncurses-dev brings the terminfo library (libtinfo), both as the shared
# object the Debian package links and as the archive the static Linux
# program links, so every list that builds the POSIX program has it.
K3_BUILD_PACKAGES=(cmake make g++ libncurses-dev)
# The static program for 64-bit ARM, cross-built: its terminfo library
# comes from Debian's arm64 packages (the architecture is added first).
K3_ARM_BUILD_PACKAGES=(cmake make g++-aarch64-linux-gnu libncurses-dev:arm64)
K3_TEST_PACKAGES=(cmake make g++ libncurses-dev pkg-config libgtest-dev libvterm-dev ncurses-bin ncurses-term)
K3_BENCH_PACKAGES=(cmake make g++ libncurses-dev pkg-config libvterm-dev strace time)
K3_FUZZ_PACKAGES=(cmake make clang libclang-rt-14-dev libncurses-dev)
K3_WINDOWS_PACKAGES=(cmake make g++ libncurses-dev pkg-config libgtest-dev libvterm-dev googletest
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 xvfb xauth)
# The package stage's two halves (scripts/check-linux-packages.sh and
# scripts/check-windows-zips.sh), and both together for scripts/test.sh.
K3_LINUX_PACKAGE_CHECK_PACKAGES=(cmake make g++ libncurses-dev dpkg-dev gzip tar file binutils bsdutils
  util-linux lintian mandoc man-db "${K3_ARM_BUILD_PACKAGES[@]}" qemu-user-static)
K3_WINDOWS_PACKAGE_CHECK_PACKAGES=(cmake make file binutils unzip zip g++-mingw-w64-x86-64 g++-mingw-w64-i686)
K3_PACKAGE_CHECK_PACKAGES=("${K3_LINUX_PACKAGE_CHECK_PACKAGES[@]}" "${K3_WINDOWS_PACKAGE_CHECK_PACKAGES[@]}")

# ensure_packages NAME... installs the Debian packages that are missing (as
# root), or prints the lines that install them and stops. A package of a
# foreign architecture (wine32:i386, libncurses-dev:arm64) has that
# architecture added first.
ensure_packages() {
  local missing=() arches=() p arch native
  for p in "$@"; do
    [[ " ${missing[*]} " == *" $p "* ]] && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  native=$(dpkg --print-architecture)
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [ "$arch" != "$native" ] || continue
    [[ " ${arches[*]} " == *" $arch "* ]] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || arches+=("$arch")
  done
  if [ "$(id -u)" -ne 0 ]; then
    local sudo=
    command -v sudo >/dev/null 2>&1 && sudo='sudo '
    echo "These packages are needed first; as root, run:" >&2
    for arch in "${arches[@]}"; do
      echo "  ${sudo}dpkg --add-architecture $arch" >&2
    done
    echo "  ${sudo}apt-get update" >&2
    echo "  ${sudo}apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  for arch in "${arches[@]}"; do
    dpkg --add-architecture "$arch"
  done
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
}

# job_count [MOST]: how many jobs a build runs, one per CPU and at most MOST.
job_count() {
  local n
  n=$(nproc 2>/dev/null || echo 2)
  [ $# -eq 0 ] || [ "$n" -le "$1" ] || n=$1
  echo "$n"
}

# The version in project() of CMakeLists.txt, the one every package carries.
project_version() {
  sed -n 's/^project(k3edit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# Only installing packages needs root. A script run through sudo still
# leaves the clone to the user who ran it: what it made here as root
# (build folders, the demo, dist/) is handed back to that user as it ends.
# A script that sets its own EXIT trap calls hand_back_clone in it.
K3_CLONE=$PWD
hand_back_clone() {
  [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] || return 0
  # A clone that root owns is root's own: nothing to hand back.
  [ "$(stat -c %u "$K3_CLONE")" = "$SUDO_UID" ] || return 0
  find "$K3_CLONE" -xdev -uid 0 -exec chown -h "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" {} + 2>/dev/null || true
}
trap hand_back_clone EXIT

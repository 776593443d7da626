#!/usr/bin/env bash
# The last part of the package stage: every download is built again, from a
# copy of the clone's files in another folder (another path, of another
# length), under another umask, time zone and locale, with compiler flags
# in the environment, with nothing of the first build's folders, and a
# little later; the two dist/SHA256SUMS must be
# the same file. When they differ, diffoscope (if installed) says where
# each pair of files does. scripts/test-packages.sh runs it; it also runs
# on its own.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_PACKAGE_CHECK_PACKAGES[@]}"
. scripts/check-common.sh

DOWNLOADS="k3edit-$version-linux-aarch64.tar.gz
k3edit-$version-linux-$(uname -m).tar.gz
k3edit-$version-win32.zip
k3edit-$version-win64.zip
k3edit_${version}_$(dpkg --print-architecture).deb"

# One line for each download, and each file as its line says.
sums_cover_downloads() {
  same "files in dist/SHA256SUMS" "$DOWNLOADS" "$(awk '{ print $2 }' dist/SHA256SUMS | LC_ALL=C sort)" &&
    (cd dist && sha256sum --quiet -c SHA256SUMS)
}

# The files the clone has (tracked, and new ones not yet added), or without
# git everything but what the builds make; their modes are the umask's,
# not the clone's.
copy_sources() {   # destination
  if git -c safe.directory="$PWD" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -c safe.directory="$PWD" ls-files -z -co --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar --no-same-permissions -xf - -C "$1"
  else
    tar --exclude='./build*' --exclude=./dist --exclude=./demo --exclude=./.git -cf - . |
      tar --no-same-permissions -xf - -C "$1"
  fi
}

built_twice_the_same() {
  local other=$scratch/second/elsewhere/k3edit-copy epoch
  # The first build's date, which a copy without git history could not
  # find for itself; empty, both take it from the changelog.
  epoch=${SOURCE_DATE_EPOCH:-$(git -c safe.directory="$PWD" log -1 --format=%ct 2>/dev/null)}
  mkdir -p "$other" && (umask 077 && copy_sources "$other") || return 1
  (
    umask 077
    cd "$other" &&
      env -i PATH="$PATH" HOME="$scratch/second" TZ=KIR-14 LANG=C.UTF-8 LC_ALL=C.UTF-8 \
        CXXFLAGS=-O0 LDFLAGS=-Wl,--build-id DEB_BUILD_OPTIONS=noopt DEB_CXXFLAGS_APPEND=-g3 \
        ${epoch:+SOURCE_DATE_EPOCH=$epoch} bash scripts/package.sh >"$scratch/second.log" 2>&1
  ) || { cat "$scratch/second.log" >&2; return 1; }
  cmp -s dist/SHA256SUMS "$other/dist/SHA256SUMS" && return 0
  echo "the second build's downloads differ (- first, + second):" >&2
  diff dist/SHA256SUMS "$other/dist/SHA256SUMS" >&2
  local f
  for f in $(awk '{ print $2 }' dist/SHA256SUMS); do
    cmp -s "dist/$f" "$other/dist/$f" && continue
    if command -v diffoscope >/dev/null; then
      timeout 300 diffoscope --text - "dist/$f" "$other/dist/$f" 2>&1 | head -80 >&2
    else
      echo "$f differs; diffoscope (apt-get install diffoscope) says where" >&2
    fi
  done
  return 1
}

# --- run --------------------------------------------------------------------

if check "every download builds, with dist/SHA256SUMS" bash scripts/package.sh; then
  check "dist/SHA256SUMS lists every download and each matches" sums_cover_downloads
  check "built again elsewhere (path, umask, time zone, locale, flags), the same bytes" built_twice_the_same
fi

close_checks "reproducible"

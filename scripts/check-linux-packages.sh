#!/usr/bin/env bash
# The Linux part of the package stage: builds the Debian package and the
# Linux archives (this machine's processor and 64-bit ARM) with
# scripts/package.sh, runs the demo, and checks what a user gets from each.
# The ARM program runs under qemu-user. Everything is unpacked, installed and removed in
# scratch folders: this machine's own packages are not touched. The check
# that runs the archive's program in an empty root needs root (or user
# namespaces). scripts/test-packages.sh runs it; it also runs on its own.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_LINUX_PACKAGE_CHECK_PACKAGES[@]}"
. scripts/check-common.sh

arch=$(dpkg --print-architecture)
deb=dist/k3edit_${version}_${arch}.deb
machine=$(uname -m)

# --- Debian package ---------------------------------------------------------

deb_fields() {
  local field expected actual ok=0
  for field in Package=k3edit "Version=$version" "Architecture=$arch" Section=games \
               Priority=optional "Maintainer=the k3edit developers <k3edit@k3edit.invalid>"; do
    expected=${field#*=}
    actual=$(dpkg-deb -f "$deb" "${field%%=*}") || return 1
    same "${field%%=*}" "$expected" "$actual" || ok=1
  done
  # Worked out from the binary, so it names the C library.
  dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' ||
    { echo "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)" >&2; ok=1; }
  # A one-line summary, then a long description of a few lines.
  local description
  description=$(dpkg-deb -f "$deb" Description)
  [ -n "$(head -1 <<<"$description")" ] && [ "$(wc -l <<<"$description")" -ge 4 ] ||
    { echo "Description has no summary or no long part" >&2; ok=1; }
  return $ok
}

DEB_FILES="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/games/
-rwxr-xr-x root/root ./usr/games/k3edit
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/k3edit/
-rw-r--r-- root/root ./usr/share/doc/k3edit/LICENSE
-rw-r--r-- root/root ./usr/share/doc/k3edit/README.md
-rw-r--r-- root/root ./usr/share/doc/k3edit/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/k3edit/copyright
drwxr-xr-x root/root ./usr/share/doc/k3edit/docs/
-rw-r--r-- root/root ./usr/share/doc/k3edit/docs/running.md
-rw-r--r-- root/root ./usr/share/doc/k3edit/docs/terminals.md
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man6/
-rw-r--r-- root/root ./usr/share/man/man6/k3edit.6.gz"

deb_file_list() {
  same "file list" "$DEB_FILES" "$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3)"
}

# The program as the package holds it: stripped, and with no terminal to
# run on it says so on standard error and ends with status 2.
deb_program_runs() {
  local program=$scratch/extracted/usr/games/k3edit
  file -b "$program" | grep -q ', stripped' || { echo "not stripped: $(file -b "$program")" >&2; return 1; }
  local status=0
  (cd "$scratch" && timeout 20 setsid -w "$program" </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
  # One line that says what is missing (the exact words are the program's).
  same "exit status" 2 "$status" &&
    same "standard output" "" "$(cat "$scratch/out")" &&
    { [ "$(wc -l <"$scratch/err")" -eq 1 ] && grep -q '^k3edit: .*interactive terminal' "$scratch/err" ||
      { echo "standard error: $(cat "$scratch/err")" >&2; false; }; }
}

# --version and --help answer on standard output with status 0, with no
# terminal at all: they never reach the console.
deb_program_answers() {
  local program=$scratch/extracted/usr/games/k3edit out status=0
  out=$(cd "$scratch" && timeout 20 setsid -w "$program" --version </dev/null 2>&1) || status=$?
  same "--version status" 0 "$status" && same "--version" "k3edit $version" "$out" || return 1
  out=$(cd "$scratch" && timeout 20 setsid -w "$program" --help </dev/null 2>&1) || status=$?
  same "--help status" 0 "$status" || return 1
  grep -q '^Usage: k3edit' <<<"$out" && grep -q 'k3edit(6)' <<<"$out" ||
    { echo "--help: $out" >&2; return 1; }
}

# dpkg in a scratch root of its own: install, list, purge, nothing left.
deb_installs_and_removes() {
  local root=$scratch/root
  rm -rf "$root" && mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" &&
    : >"$root/var/lib/dpkg/status" || return 1
  local dpkg=(dpkg "--root=$root" --log=/dev/null --force-not-root --force-depends)
  "${dpkg[@]}" -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; return 1; }
  same "installed files" "$(sed 's|.* \./|/|; s|/$||' <<<"$DEB_FILES" | sort)" \
    "$("${dpkg[@]}" -L k3edit | grep -v '^/\.$' | sort)" || return 1
  "${dpkg[@]}" --purge k3edit >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; return 1; }
  same "left after purge" "" "$(cd "$root" && find . -path ./var -prune -o ! -name . -print)"
}

deb_lintian() {
  local report
  report=$(lintian --pedantic "$deb" 2>&1 | grep -v 'running with root privileges')
  [ -z "$report" ] || echo "$report"
  ! grep -q '^E:' <<<"$report"
}

# The page as written and as installed: no warnings from either formatter.
man_page_clean() {
  local ok=0 lint
  lint=$(mandoc -Tlint man/k3edit.6 2>&1) || ok=1
  [ -z "$lint" ] || { echo "$lint" >&2; ok=1; }
  local page=$scratch/extracted/usr/share/man/man6/k3edit.6.gz warnings
  zcat "$page" | cmp -s - man/k3edit.6 || { echo "installed page is not man/k3edit.6" >&2; ok=1; }
  # The program is in /usr/games, so the page is in the games' section.
  same "man page section" 6 "$(sed -n 's/^\.TH [^ ]* \([^ ]*\) .*/\1/p' man/k3edit.6)" || ok=1
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings" >&2; ok=1; }
  return $ok
}

# cmake --install puts the page and the docs beside the program, and the
# README's uninstall lines take away every file and folder it made, in a
# prefix laid out as Debian's /usr/local is before the install.
install_and_uninstall() {
  local prefix=$scratch/prefix manifest=build-deb/install_manifest.txt lines
  rm -rf "$prefix" && mkdir -p "$prefix/bin" "$prefix/games" "$prefix/share/man" || return 1
  local before
  before=$(cd "$prefix" && find . | sort)
  cmake --install build-deb --prefix "$prefix" >/dev/null || return 1
  same "installed tree" "games/k3edit
share/doc/k3edit/LICENSE
share/doc/k3edit/README.md
share/doc/k3edit/changelog.gz
share/doc/k3edit/copyright
share/doc/k3edit/docs/running.md
share/doc/k3edit/docs/terminals.md
share/man/man6/k3edit.6.gz" "$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)" || return 1
  # The README's lines, as a user would copy them, for this prefix and build.
  lines=$(sed -n '/^- After `cmake --install build`, as root:$/,/^  (the second line/{/^      /s/^      //p}' README.md)
  [ "$(wc -l <<<"$lines")" -eq 2 ] || { echo "README: no uninstall lines found" >&2; return 1; }
  lines=${lines//\/usr\/local/$prefix}
  (bash -euc "${lines//build\//build-deb\/}") || return 1
  same "left after uninstall" "$before" "$(cd "$prefix" && find . | sort)"
}

# The version is written in three places; a release changes them together.
versions_agree() {
  same "man page version" "k3edit $version" "$(sed -n 's/^\.TH [^"]*"\([^"]*\)".*/\1/p' man/k3edit.6)" &&
    same "changelog version" "k3edit ($version)" "$(head -1 packaging/debian/changelog | cut -d' ' -f1,2)"
}

# --- Linux archives ---------------------------------------------------------

# The README's links that stay inside the download lead to a file in it;
# only the developers' page is the source's alone. The same in the Debian
# package's doc folder.
readme_links_found() {   # folder holding the README
  local link ok=0
  for link in $(grep -o '](docs/[^)#]*' README.md | sed 's/^](//' | sort -u); do
    [ "$link" = docs/developers.md ] && continue
    [ -f "$1/$link" ] || { echo "the README links to $link, which $1 lacks" >&2; ok=1; }
  done
  return $ok
}

# One folder, and in it exactly the program and its texts, as they are in
# the clone: the README and its docs/ beside it, the licence, the man page.
linux_file_list() {   # machine
  local linux=k3edit-$version-linux-$1
  same "archive list" "drwxr-xr-x 0/0 $linux/
-rw-r--r-- 0/0 $linux/LICENSE
-rw-r--r-- 0/0 $linux/README.md
drwxr-xr-x 0/0 $linux/docs/
-rw-r--r-- 0/0 $linux/docs/running.md
-rw-r--r-- 0/0 $linux/docs/terminals.md
-rwxr-xr-x 0/0 $linux/k3edit
-rw-r--r-- 0/0 $linux/k3edit.6" "$(tar -tvzf "dist/$linux.tar.gz" | awk '{ print $1, $2, $6 }' | sort -k3)" ||
    return 1
  local f ok=0
  for f in README.md LICENSE man/k3edit.6; do
    cmp -s "$f" "$scratch/$1/$linux/${f##*/}" || { echo "the archive's ${f##*/} is not $f" >&2; ok=1; }
  done
  for f in docs/terminals.md docs/running.md; do
    cmp -s "$f" "$scratch/$1/$linux/$f" || { echo "the archive's $f is not $f" >&2; ok=1; }
  done
  readme_links_found "$scratch/$1/$linux" || ok=1
  return $ok
}

# How a program of that processor runs here: itself, or under qemu-user.
# The emulator is static too, so it can run inside the empty root.
QEMU=/usr/bin/qemu-aarch64-static
runner() {   # machine
  [ "$1" = "$machine" ] || echo "$QEMU"
}

# Linked statically and stripped: no dynamic section, no interpreter, so
# it runs on any Linux of its processor, whatever C library that has.
linux_program_static() {   # machine, what file(1) calls the processor
  local program=$scratch/$1/k3edit-$version-linux-$1/k3edit dynamic headers
  dynamic=$(readelf -d "$program" 2>&1)
  grep -q 'There is no dynamic section' <<<"$dynamic" || { echo "dynamic section: $dynamic" >&2; return 1; }
  headers=$(readelf -lW "$program" 2>&1) || { echo "$headers" >&2; return 1; }
  ! grep -q 'INTERP' <<<"$headers" || { echo "the program names an interpreter" >&2; return 1; }
  file -b "$program" | grep -q "ELF 64-bit LSB executable, $2,.*statically linked.*, stripped" ||
    { echo "not a static and stripped $2 program: $(file -b "$program")" >&2; return 1; }
  local out status=0
  # shellcheck disable=SC2046
  out=$(timeout 20 setsid -w $(runner "$1") "$program" --version </dev/null 2>&1) || status=$?
  same "--version status" 0 "$status" && same "--version" "k3edit $version" "$out"
}

# The archive's program inside a root that holds nothing but itself, a
# game folder and the terminal (and for another processor the static
# emulator): no /usr, no /lib, no locale, no terminfo. The key is typed on
# a pseudo-terminal of `script`'s; the save's gold becomes 32000 and
# nothing else in it changes.
linux_program_edits_alone() {   # machine
  local root=$scratch/empty-root-$1 save size=210140 emulator start=/k3edit listing
  emulator=$(runner "$1")
  rm -rf "$root" && mkdir -p "$root/dev" "$root/game/saves" || return 1
  cp "$scratch/$1/k3edit-$version-linux-$1/k3edit" "$root/k3edit" || return 1
  listing="./dev
./dev/tty
./game
./game/saves
./game/saves/GAME.SAV
./k3edit"
  if [ -n "$emulator" ]; then
    cp "$emulator" "$root/emulator" && start="/emulator /k3edit" && listing+=$'
./emulator' || return 1
  fi
  head -c "$size" /dev/zero | tr '\0' '\001' >"$root/game/saves/GAME.SAV" || return 1
  save=$root/game/saves/GAME.SAV
  local run
  if [ "$(id -u)" -eq 0 ]; then
    mknod -m 666 "$root/dev/tty" c 5 0 || return 1
    run="unshare --root='$root' --wd=/game $start"
  else
    # Without root, a user namespace of its own lends the terminal to the
    # empty root.
    : >"$root/dev/tty"
    run="unshare --map-root-user --mount sh -c \"mount --bind /dev/tty '$root/dev/tty' &&
      exec unshare --root='$root' --wd=/game $start\""
  fi
  same "the empty root" "$(sort <<<"$listing")" "$(cd "$root" && find . ! -name . | sort)" || return 1
  local out status=0
  out=$(printf 0 | timeout 60 script -qec "env -i TERM=xterm-256color LANG=C.UTF-8 $run" /dev/null 2>&1) ||
    status=$?
  same "exit status" 0 "$status" || { tail -c 600 <<<"$out" | cat -v >&2; return 1; }
  grep -q 'Kelvaran 3 Saved Game Editor' <<<"$out" && grep -q 'opening .\\saves\\GAME.SAV...done!' <<<"$out" ||
    { echo "the screens did not show the edit:" >&2; tail -c 600 <<<"$out" | cat -v >&2; return 1; }
  same "size" "$size" "$(wc -c <"$save")" &&
    same "gold" "00 7d" "$(od -An -tx1 -j 210138 -N 2 "$save" | sed 's/^ *//')" &&
    same "bytes other than the gold" "$((size - 2))" "$(tr -cd '\001' <"$save" | wc -c)"
}

# The demo, its key typed on a pseudo-terminal of `script`'s: after the
# editor ends it shows each save's gold before and after, the picked one
# changed to 32000 and the others as they were. Every demo save starts
# below 32000, so whichever is picked shows a change.
demo_shows_the_edit() {
  local out
  out=$(printf 1 | timeout 120 script -qec "bash scripts/demo.sh" /dev/null 2>&1 | tr -d '\r') || {
    echo "scripts/demo.sh did not end with an edit" >&2
    return 1
  }
  grep -qx '  CAMPAIGN1.SAV        150 -> 32000  (changed)' <<<"$out" &&
    grep -qx '  Campaign2.sav       1275 -> 1275' <<<"$out" &&
    grep -qx '  Broken.SAV     too short -> too short' <<<"$out" &&
    ! grep -Eq '^  [^ ]+ +32000 -> ' <<<"$out" || {
    echo "scripts/demo.sh did not show the gold before and after:" >&2
    tail -n 8 <<<"$out" >&2
    return 1
  }
}

# --- run --------------------------------------------------------------------

check "man page, changelog and project agree on the version" versions_agree
check "the demo shows the gold before and after the edit" demo_shows_the_edit
if check "Debian package builds" bash scripts/package.sh deb; then
  dpkg-deb -x "$deb" "$scratch/extracted"
  check "Debian package fields" deb_fields
  check "Debian package files, modes and owners" deb_file_list
  check "packaged program runs" deb_program_runs
  check "packaged program answers --help and --version" deb_program_answers
  check "Debian package installs and purges in a scratch root" deb_installs_and_removes
  check "lintian finds no errors" deb_lintian
  check "man page renders without warnings" man_page_clean
  check "cmake --install and the uninstall line" install_and_uninstall
  check "the README's links find the docs beside it in /usr/share/doc/k3edit" \
    readme_links_found "$scratch/extracted/usr/share/doc/k3edit"
fi
# This machine's processor, then 64-bit ARM (file(1)'s name for each).
for archive in "linux $machine x86-64" "linux-aarch64 aarch64 ARM aarch64"; do
  read -r target m processor <<<"$archive"
  [ "$target" = linux ] || [ "$m" != "$machine" ] || continue
  if check "Linux archive ($m) builds" bash scripts/package.sh "$target"; then
    mkdir -p "$scratch/$m" && tar -C "$scratch/$m" -xzf "dist/k3edit-$version-linux-$m.tar.gz"
    check "Linux archive ($m) files, modes and owners, and the README's links" linux_file_list "$m"
    check "Linux program ($m) is static and stripped, and answers --version" linux_program_static "$m" "$processor"
    check "Linux program ($m) edits a save in an empty root (no /usr, no /lib)" linux_program_edits_alone "$m"
  fi
done

close_checks "linux packages"

#!/usr/bin/env bash
# Package checks: builds the Debian package and the Windows zips with
# scripts/package.sh, then checks what a user gets from each. Everything is
# unpacked, installed and removed in scratch folders: this machine's own
# packages are not touched.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_PACKAGE_CHECK_PACKAGES[@]}"

version=$(sed -n 's/^project(k3edit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=dist/k3edit_${version}_${arch}.deb
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; hand_back_clone' EXIT
passed=0 failed=0

check() {   # name, command...; returns the command's status
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAILED: $name"; return 1
  fi
}

# Says what differs when two texts are not the same.
same() {   # what, expected, actual
  [ "$2" == "$3" ] && return 0
  echo "$1 differs (- expected, + actual):" >&2
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2
  return 1
}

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
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/k3edit.1.gz"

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
  lint=$(mandoc -Tlint man/k3edit.1 2>&1) || ok=1
  [ -z "$lint" ] || { echo "$lint" >&2; ok=1; }
  local page=$scratch/extracted/usr/share/man/man1/k3edit.1.gz warnings
  zcat "$page" | cmp -s - man/k3edit.1 || { echo "installed page is not man/k3edit.1" >&2; ok=1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings" >&2; ok=1; }
  return $ok
}

# cmake --install puts the page and the docs beside the program, and the
# README's uninstall line takes every file away again.
install_and_uninstall() {
  local prefix=$scratch/prefix manifest=build-deb/install_manifest.txt
  cmake --install build-deb --prefix "$prefix" >/dev/null || return 1
  same "installed tree" "games/k3edit
share/doc/k3edit/LICENSE
share/doc/k3edit/README.md
share/doc/k3edit/changelog.gz
share/doc/k3edit/copyright
share/man/man1/k3edit.1.gz" "$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)" || return 1
  xargs rm <"$manifest" || return 1
  same "files left after uninstall" "" "$(find "$prefix" -type f)"
}

# The version is written in three places; a release changes them together.
versions_agree() {
  same "man page version" "k3edit $version" "$(sed -n 's/^\.TH [^"]*"\([^"]*\)".*/\1/p' man/k3edit.1)" &&
    same "changelog version" "k3edit ($version)" "$(head -1 packaging/debian/changelog | cut -d' ' -f1,2)"
}

# --- Windows zips -----------------------------------------------------------

# Every line ends in CR LF.
crlf_text() {   # zip, member
  local text=$scratch/member
  unzip -p "$1" "$2" >"$text" || return 1
  local lines crlf
  lines=$(wc -l <"$text")
  crlf=$(grep -c $'\r$' "$text")
  [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] && [ "$(tail -c 1 "$text" | od -An -c | tr -d ' ')" = '\n' ] ||
    { echo "$2: $crlf of $lines lines end in CR LF" >&2; return 1; }
}

zip_contents() {   # flavour, PE format
  local zip=dist/k3edit-$version-$1.zip ok=0
  same "$1 zip members" "LICENSE.txt
README.txt
k3edit.exe" "$(unzip -Z1 "$zip" | sort)" || return 1
  crlf_text "$zip" README.txt || ok=1
  crlf_text "$zip" LICENSE.txt || ok=1
  unzip -p "$zip" LICENSE.txt | tr -d '\r' | cmp -s - LICENSE || { echo "LICENSE.txt is not LICENSE" >&2; ok=1; }
  unzip -p "$zip" README.txt | grep -q "k3edit $version" || { echo "README.txt lacks the version" >&2; ok=1; }
  ! unzip -p "$zip" README.txt | grep -q '@[A-Z_]*@' || { echo "README.txt keeps a placeholder" >&2; ok=1; }
  local exe=$scratch/k3edit.exe
  unzip -p "$zip" k3edit.exe >"$exe" || return 1
  objdump -f "$exe" | grep -q "file format $2\$" ||
    { echo "k3edit.exe is not $2: $(objdump -f "$exe" 2>&1 | grep format)" >&2; ok=1; }
  # One file to copy: the program may need only DLLs that Windows has.
  local extra
  extra=$(objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
          grep -Eiv '^(kernel32|user32|advapi32|msvcrt|ucrtbase|ntdll|shell32|api-ms-win-[a-z0-9-]+)\.dll$')
  [ -z "$extra" ] || { echo "k3edit.exe needs DLLs that Windows lacks: $extra" >&2; ok=1; }
  return $ok
}

# --- run --------------------------------------------------------------------

check "man page, changelog and project agree on the version" versions_agree
if check "Debian package builds" bash scripts/package.sh deb; then
  dpkg-deb -x "$deb" "$scratch/extracted"
  check "Debian package fields" deb_fields
  check "Debian package files, modes and owners" deb_file_list
  check "packaged program runs" deb_program_runs
  check "Debian package installs and purges in a scratch root" deb_installs_and_removes
  check "lintian finds no errors" deb_lintian
  check "man page renders without warnings" man_page_clean
  check "cmake --install and the uninstall line" install_and_uninstall
fi
if check "win64 zip builds" bash scripts/package.sh win64; then
  check "win64 zip contents" zip_contents win64 pei-x86-64
fi
if check "win32 zip builds" bash scripts/package.sh win32; then
  check "win32 zip contents" zip_contents win32 pei-i386
fi

echo "stage packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

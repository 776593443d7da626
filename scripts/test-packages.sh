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
# README's uninstall line takes every file away again.
install_and_uninstall() {
  local prefix=$scratch/prefix manifest=build-deb/install_manifest.txt
  cmake --install build-deb --prefix "$prefix" >/dev/null || return 1
  same "installed tree" "games/k3edit
share/doc/k3edit/LICENSE
share/doc/k3edit/README.md
share/doc/k3edit/changelog.gz
share/doc/k3edit/copyright
share/man/man6/k3edit.6.gz" "$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)" || return 1
  xargs rm <"$manifest" || return 1
  same "files left after uninstall" "" "$(find "$prefix" -type f)"
}

# The version is written in three places; a release changes them together.
versions_agree() {
  same "man page version" "k3edit $version" "$(sed -n 's/^\.TH [^"]*"\([^"]*\)".*/\1/p' man/k3edit.6)" &&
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

# The file's properties as Windows shows them, read back from the built
# file: the version resource's fields, and its numbers from project().
VERSION_FIELDS="CompanyName=the k3edit developers
FileDescription=Kelvaran 3 Saved Game Editor
FileVersion=$version
InternalName=k3edit
LegalCopyright=$(grep -m1 '^Copyright' LICENSE). $(head -1 LICENSE): see LICENSE.txt.
OriginalFilename=k3edit.exe
ProductName=k3edit
ProductVersion=$version"

version_resource() {   # exe
  local rc
  rc=$(x86_64-w64-mingw32-windres -i "$1" -O rc 2>&1) || { echo "$rc" >&2; return 1; }
  same "version fields" "$VERSION_FIELDS" \
    "$(sed -n 's/^ *VALUE "\([A-Za-z]*\)", "\(.*\)"$/\1=\2/p' <<<"$rc" | sort)" || return 1
  local numbers="${version//./, }, 0"
  same "FILEVERSION" "$numbers" "$(sed -n 's/^ *FILEVERSION //p' <<<"$rc")" &&
    same "PRODUCTVERSION" "$numbers" "$(sed -n 's/^ *PRODUCTVERSION //p' <<<"$rc")"
}

# Windows virtualizes the file writes of a 32-bit program only when it has
# no manifest that asks for an execution level; the saves of a game under
# Program Files are then the ones the game sees.
no_execution_level() {   # exe
  local rc
  rc=$(x86_64-w64-mingw32-windres -i "$1" -O rc 2>&1)
  ! grep -q 'RT_MANIFEST' <<<"$rc" || { echo "k3edit.exe has a manifest" >&2; return 1; }
  ! grep -qa 'requestedExecutionLevel' "$1" || { echo "k3edit.exe asks for an execution level" >&2; return 1; }
}

# Every function the programs may import, so that a call newer than the
# oldest Windows the README names does not slip in. All of them are in
# Windows XP, and in XP Professional x64 Edition, the first 64-bit Windows;
# GetConsoleProcessList is the one that Windows 2000 lacks. A new call joins
# the list once the README's oldest Windows is checked against it.
IMPORTS_BOTH="kernel32.dll Beep
kernel32.dll CloseHandle
kernel32.dll CreateFileA
kernel32.dll CreateFileW
kernel32.dll DeleteCriticalSection
kernel32.dll EnterCriticalSection
kernel32.dll FillConsoleOutputAttribute
kernel32.dll FillConsoleOutputCharacterA
kernel32.dll FindClose
kernel32.dll FindFirstFileA
kernel32.dll FindFirstFileW
kernel32.dll FindNextFileA
kernel32.dll FindNextFileW
kernel32.dll FlushFileBuffers
kernel32.dll GetACP
kernel32.dll GetConsoleMode
kernel32.dll GetConsoleOutputCP
kernel32.dll GetConsoleProcessList
kernel32.dll GetConsoleScreenBufferInfo
kernel32.dll GetCurrentDirectoryW
kernel32.dll GetFileAttributesW
kernel32.dll GetFileInformationByHandle
kernel32.dll GetFileSizeEx
kernel32.dll GetFileType
kernel32.dll GetLastError
kernel32.dll GetStartupInfoA
kernel32.dll GetStdHandle
kernel32.dll InitializeCriticalSection
kernel32.dll IsDBCSLeadByteEx
kernel32.dll LCMapStringW
kernel32.dll LeaveCriticalSection
kernel32.dll MultiByteToWideChar
kernel32.dll ReadConsoleInputA
kernel32.dll ScrollConsoleScreenBufferA
kernel32.dll SetConsoleCtrlHandler
kernel32.dll SetConsoleCursorPosition
kernel32.dll SetConsoleMode
kernel32.dll SetConsoleTextAttribute
kernel32.dll SetUnhandledExceptionFilter
kernel32.dll Sleep
kernel32.dll TlsGetValue
kernel32.dll VirtualProtect
kernel32.dll VirtualQuery
kernel32.dll WideCharToMultiByte
kernel32.dll WriteConsoleOutputA
kernel32.dll WriteFile
msvcrt.dll __getmainargs
msvcrt.dll __initenv
msvcrt.dll __set_app_type
msvcrt.dll __setusermatherr
msvcrt.dll _amsg_exit
msvcrt.dll _cexit
msvcrt.dll _errno
msvcrt.dll _fileno
msvcrt.dll _initterm
msvcrt.dll _lock
msvcrt.dll _onexit
msvcrt.dll _setmode
msvcrt.dll _unlock
msvcrt.dll abort
msvcrt.dll calloc
msvcrt.dll exit
msvcrt.dll fflush
msvcrt.dll fprintf
msvcrt.dll fputc
msvcrt.dll free
msvcrt.dll fwrite
msvcrt.dll localeconv
msvcrt.dll malloc
msvcrt.dll memchr
msvcrt.dll memcpy
msvcrt.dll memmove
msvcrt.dll memset
msvcrt.dll setvbuf
msvcrt.dll signal
msvcrt.dll strchr
msvcrt.dll strcmp
msvcrt.dll strerror
msvcrt.dll strlen
msvcrt.dll strncmp
msvcrt.dll strpbrk
msvcrt.dll vfprintf
msvcrt.dll wcscmp
msvcrt.dll wcslen
shell32.dll SHGetFolderPathW"
# What the 32-bit runtime adds.
IMPORTS_WIN32="kernel32.dll FreeLibrary
kernel32.dll GetModuleHandleA
kernel32.dll GetModuleHandleW
kernel32.dll GetProcAddress
kernel32.dll LoadLibraryA
msvcrt.dll __mb_cur_max
msvcrt.dll __p__acmdln
msvcrt.dll __p__commode
msvcrt.dll __p__fmode
msvcrt.dll _iob
msvcrt.dll atoi
msvcrt.dll setlocale"
# What the 64-bit runtime adds.
IMPORTS_WIN64="kernel32.dll __C_specific_handler
msvcrt.dll ___lc_codepage_func
msvcrt.dll ___mb_cur_max_func
msvcrt.dll __iob_func
msvcrt.dll _acmdln
msvcrt.dll _commode
msvcrt.dll _fmode"

# One "dll function" line per import, the DLL's name in lower case.
exe_imports() {   # exe
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
         /^[[:space:]]*$/ { dll = "" }
         dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print dll, $3 }' | sort -u
}

imports_allowed() {   # exe, flavour
  local imports allowed extra
  imports=$(exe_imports "$1")
  # A reading that found nothing would let anything through.
  grep -qx 'kernel32.dll ReadConsoleInputA' <<<"$imports" ||
    { echo "the imports of k3edit.exe were not read" >&2; return 1; }
  if [ "$2" = win32 ]; then allowed=$IMPORTS_WIN32; else allowed=$IMPORTS_WIN64; fi
  extra=$(comm -23 <(printf '%s\n' "$imports") <(printf '%s\n' "$IMPORTS_BOTH" "$allowed" | sort -u))
  [ -z "$extra" ] || { echo "k3edit.exe ($2) imports what the allowed list lacks:"$'\n'"$extra" >&2; return 1; }
}

# Windows refuses to start a program whose subsystem version is newer than
# its own.
subsystem_version() {   # exe, oldest Windows's version (major.minor)
  local header major minor
  header=$(x86_64-w64-mingw32-objdump -p "$1")
  major=$(awk '$1 == "MajorSubsystemVersion" { print $2 }' <<<"$header")
  minor=$(awk '$1 == "MinorSubsystemVersion" { print $2 }' <<<"$header")
  [ -n "$major" ] && [ -n "$minor" ] || { echo "no subsystem version in k3edit.exe" >&2; return 1; }
  [ $((major * 100 + minor)) -le $((${2%.*} * 100 + ${2#*.})) ] ||
    { echo "k3edit.exe needs Windows $major.$minor, newer than $2" >&2; return 1; }
}

windows_file() {   # flavour, oldest Windows's version
  local exe=$scratch/k3edit-$1.exe ok=0
  unzip -p "dist/k3edit-$version-$1.zip" k3edit.exe >"$exe" || return 1
  version_resource "$exe" || ok=1
  imports_allowed "$exe" "$1" || ok=1
  subsystem_version "$exe" "$2" || ok=1
  if [ "$1" = win32 ]; then no_execution_level "$exe" || ok=1; fi
  return $ok
}

# The demo, its key typed on a pseudo-terminal of `script`'s: after the
# editor ends it shows each save's gold before and after, the picked one
# changed to 32000 and the others as they were.
demo_shows_the_edit() {
  local out
  out=$(printf 1 | timeout 120 script -qec "bash scripts/demo.sh" /dev/null 2>&1 | tr -d '\r') || {
    echo "scripts/demo.sh did not end with an edit" >&2
    return 1
  }
  grep -qx '  CAMPAIGN1.SAV        150 -> 32000  (changed)' <<<"$out" &&
    grep -qx '  Campaign2.sav       1275 -> 1275' <<<"$out" &&
    grep -qx '  Broken.SAV     too short -> too short' <<<"$out" || {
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
fi
if check "win64 zip builds" bash scripts/package.sh win64; then
  check "win64 zip contents" zip_contents win64 pei-x86-64
  check "win64 program's version, imports and subsystem (Windows XP x64)" windows_file win64 5.2
fi
if check "win32 zip builds" bash scripts/package.sh win32; then
  check "win32 zip contents" zip_contents win32 pei-i386
  check "win32 program's version, imports, subsystem (Windows XP) and no execution level" windows_file win32 5.1
fi

echo "stage packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

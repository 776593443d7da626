#!/usr/bin/env bash
# The Windows part of the package stage: builds the Windows zips with
# scripts/package.sh and checks what a user gets from each: the zip's
# members and line ends, and of each k3edit.exe its version resource, its
# subsystem version and its imports against packaging/windows/imports.txt.
# Everything is unpacked in a scratch folder. scripts/test-packages.sh runs
# it; it also runs on its own.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_WINDOWS_PACKAGE_CHECK_PACKAGES[@]}"
. scripts/check-common.sh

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

# One "dll function" line per import, the DLL's name in lower case.
exe_imports() {   # exe
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
         /^[[:space:]]*$/ { dll = "" }
         dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print dll, $3 }' | sort -u
}

# The imports packaging/windows/imports.txt allows a flavour.
allowed_imports() {   # flavour
  awk -v flavour="$1" '$1 !~ /^#/ && NF == 3 && ($1 == "both" || $1 == flavour) { print $2, $3 }' \
    packaging/windows/imports.txt | sort -u
}

imports_allowed() {   # exe, flavour
  local imports extra
  imports=$(exe_imports "$1")
  # A reading that found nothing would let anything through.
  grep -qx 'kernel32.dll WriteConsoleOutputA' <<<"$imports" ||
    { echo "the imports of k3edit.exe were not read" >&2; return 1; }
  extra=$(comm -23 <(printf '%s\n' "$imports") <(allowed_imports "$2"))
  [ -z "$extra" ] || {
    echo "k3edit.exe ($2) imports what packaging/windows/imports.txt lacks:"$'\n'"$extra" >&2
    return 1
  }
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

# --- run --------------------------------------------------------------------

if check "win64 zip builds" bash scripts/package.sh win64; then
  check "win64 zip contents" zip_contents win64 pei-x86-64
  check "win64 program's version, imports and subsystem (Windows XP x64)" windows_file win64 5.2
fi
if check "win32 zip builds" bash scripts/package.sh win32; then
  check "win32 zip contents" zip_contents win32 pei-i386
  check "win32 program's version, imports, subsystem (Windows XP) and no execution level" windows_file win32 5.1
fi

close_checks "windows zips"

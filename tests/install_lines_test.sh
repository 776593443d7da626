#!/usr/bin/env bash
# scripts/test.sh run by a developer who is not root, on a machine that has
# none of the packages: before anything is built, one set of lines names
# what every stage needs, each package once, the i386 architecture first.
#   install_lines_test.sh CLONE
set -u
clone=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

# Stand-ins for the system's tools: not root, nothing installed, no
# foreign architecture; a build tool that runs leaves a mark.
stub() {   # name, body
  printf '#!/bin/sh\n%s\n' "$2" >"$fake/$1"
  chmod +x "$fake/$1"
}
stub id 'echo 1000'
stub dpkg-query 'exit 1'
stub dpkg '[ "$1" = --print-architecture ] && echo amd64; exit 0'
stub sudo 'exit 1'
for tool in cmake ctest apt-get; do stub "$tool" "touch '$fake/ran-$tool'; exit 1"; done

PATH=$fake:$PATH bash "$clone/scripts/test.sh" >"$fake/out" 2>"$fake/err"
status=$?

fail=0
problem() { echo "FAILED: $*"; fail=1; }
[ "$status" -eq 1 ] || problem "exit status $status, want 1"
ls "$fake"/ran-* >/dev/null 2>&1 && problem "ran before the packages were there: $(ls "$fake" | grep ran-)"
[ -s "$fake/out" ] && problem "standard output: $(cat "$fake/out")"
install=$(grep -c 'apt-get install' "$fake/err")
[ "$install" -eq 1 ] || problem "$install apt-get install lines, want 1"
line=$(grep 'apt-get install' "$fake/err")
# One package of each stage's own, and the build's.
for p in libgtest-dev ncurses-term clang libclang-rt-14-dev wine32:i386 g++-mingw-w64-i686 xvfb lintian mandoc unzip; do
  grep -qw -- "$p" <<<"$line" || problem "the install line lacks $p"
done
dupes=$(tr ' ' '\n' <<<"${line#*-y }" | sort | uniq -d)
[ -z "$dupes" ] || problem "named twice: $dupes"
arch=$(grep -n 'dpkg --add-architecture i386' "$fake/err" | cut -d: -f1)
update=$(grep -n 'apt-get update' "$fake/err" | cut -d: -f1)
at=$(grep -n 'apt-get install' "$fake/err" | cut -d: -f1)
[ -n "$arch" ] && [ -n "$update" ] && [ "$arch" -lt "$update" ] && [ "$update" -lt "$at" ] ||
  problem "want the architecture added, then apt-get update, then the install"
[ "$fail" -eq 0 ] || { echo "standard error was:"; cat "$fake/err"; }
exit "$fail"

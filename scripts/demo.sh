#!/usr/bin/env bash
# Builds the editor and starts it in a demo game folder with a few sample
# saved games, so it can be tried without the game. Ends with the editor's
# exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. scripts/packages.sh
ensure_packages "${K3_BUILD_PACKAGES[@]}"

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DK3_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(job_count)" >/dev/null

# A fresh demo folder each time, so an edit can be tried again. Every save
# holds less gold than 32000, so any edit shows a change.
demo=$root/demo
rm -rf "$demo"
mkdir -p "$demo/saves"
make_save() {   # name, size, gold (little-endian 16-bit at 210138)
  head -c "$2" /dev/zero >"$demo/saves/$1"
  [ "$2" -ge 210140 ] || return 0
  printf "\\x$(printf %02x $(($3 & 255)))\\x$(printf %02x $(($3 >> 8)))" |
    dd of="$demo/saves/$1" bs=1 seek=210138 conv=notrunc status=none
}
make_save "CAMPAIGN1.SAV" 210140 150
make_save "Campaign2.sav" 262144 1275
make_save "Skirmish.SAV" 300000 20000
make_save "Broken.SAV" 1024 0      # too short to hold the gold: shows the error
cp "$demo/saves/CAMPAIGN1.SAV" "$demo/saves/ReadOnly.SAV"
chmod a-w "$demo/saves/ReadOnly.SAV"

# The gold field as a number, or why a file has none.
gold() {   # file
  if [ "$(wc -c <"$1")" -lt 210140 ]; then echo "too short"; return; fi
  set -- $(od -An -tu1 -j 210138 -N 2 "$1")
  echo $(($1 + 256 * $2))
}
saves=("$demo"/saves/*)
before=()
for save in "${saves[@]}"; do before+=("$(gold "$save")"); done

cd "$demo"
set +e
"$root/build-demo/k3edit"
status=$?
set -e
# Said only now: the editor's screens would have wiped it. The closing
# screen replaces "done!" at once, so the gold shows what the edit did.
echo "k3edit exited with status $status."
echo "Gold in the demo saves, before and after:"
for i in "${!saves[@]}"; do
  after=$(gold "${saves[i]}")
  note=
  [ "$after" == "${before[i]}" ] || note="  (changed)"
  printf '  %-14s %9s -> %s%s\n' "${saves[i]##*/}" "${before[i]}" "$after" "$note"
done
echo "The demo game folder was $demo; run scripts/demo.sh again for fresh saves."
exit "$status"

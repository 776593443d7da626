#!/usr/bin/env bash
# The package stage: builds every package with scripts/package.sh and
# checks what a user gets from each, in three parts that run one after the
# other: scripts/check-linux-packages.sh (the demo, the Debian package, the
# Linux archives), scripts/check-windows-zips.sh (the Windows zips) and
# scripts/check-reproducible.sh (every download built a second time,
# elsewhere, gives the same bytes).
# Everything is unpacked, installed and removed in scratch folders: this
# machine's own packages are not touched. Ends with the counts of both.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
# Every part's packages at once, so a developer who is not root gets one
# set of lines to run.
ensure_packages "${K3_PACKAGE_CHECK_PACKAGES[@]}"

passed=0 failed=0
log=$(mktemp)
trap 'rm -f "$log"; hand_back_clone' EXIT
for part in linux-packages windows-zips reproducible; do
  bash "scripts/check-$part.sh" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  if [[ $(tail -n 1 "$log") =~ ^[a-z\ ]+:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    [ "$rc" -eq 0 ] || [ "${BASH_REMATCH[2]}" -ne 0 ] || failed=$((failed + 1))
  else
    echo "FAILED: scripts/check-$part.sh ended without its count line"
    failed=$((failed + 1))
  fi
done

echo "stage packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

# Sourced by the package checks (scripts/check-linux-packages.sh,
# scripts/check-windows-zips.sh and scripts/check-reproducible.sh), from the
# top of the clone, after scripts/packages.sh: the counts, a scratch folder,
# and the helpers that run and compare.

version=$(project_version)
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

# The last line of each part of the package stage, which
# scripts/test-packages.sh adds up.
close_checks() {   # what was checked
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test:
# once as built for users and once under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each stage script that exists. Ends with
# one line for the whole run: "N passed, M failed".
#
# Each suite has a build folder of its own and names every option of the
# project on the cmake line, so a folder configured otherwise (the README's install build
# turns the tests off) can never leave old test binaries in the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
# Every stage's packages at once, so a developer who is not root gets one
# set of lines to run, not one stage's after another's.
ensure_packages "${K3_TEST_PACKAGES[@]}" "${K3_FUZZ_PACKAGES[@]}" "${K3_WINDOWS_PACKAGES[@]}" \
  "${K3_PACKAGE_CHECK_PACKAGES[@]}"

# Once the packages are there (a first run installs them, which takes longer).
echo "scripts/test.sh: the two suites, then the fuzz, Windows and package stages; the whole run took" \
  "5 minutes on a 15-core machine shared with other builds (2027-01-04). The last line counts it" \
  "all: N passed, M failed."

jobs=$(job_count)
passed=0
failed=0
status=0
# The names of what failed, repeated just above the last line, so the end
# of a long log says what to look at.
failures=$(mktemp)
trap 'rm -f "$failures"; hand_back_clone' EXIT

# Keeps the lines of log $1 that name a failed test (ctest's list, the
# fuzz stage's and the package stage's own), each after the name $2.
note_failures() {
  grep -E '^[[:space:]]*[0-9]+ - .* \([^)]*\)$|^fuzz: .* FAILED|^FAILED: ' "$1" | grep -v ' (Skipped)$' |
    sed -E "s|^[[:space:]]*|  $2: |" >>"$failures" || true
}

# Adds the counts of one JUnit file; a missing or unreadable file is one
# failure, since then nothing says the tests ran.
count_junit() {
  local file=$1 head tests fails skipped
  if [ ! -s "$file" ]; then
    failed=$((failed + 1))
    return
  fi
  # The counts are attributes of the opening <testsuite> tag, which ctest
  # spreads over several lines.
  head=$(tr '\n\t' '  ' <"$file" | sed -n 's/^[^<]*<?[^>]*>[^<]*\(<testsuite [^>]*>\).*/\1/p')
  tests=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$head")
  fails=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$head")
  skipped=$(sed -n 's/.* skipped="\([0-9]*\)".*/\1/p' <<<"$head")
  if [ -z "$tests" ] || [ -z "$fails" ] || [ "$tests" -eq 0 ]; then
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + tests - fails - ${skipped:-0}))
  failed=$((failed + fails))
}

run_suite() {
  local dir=$1 sanitize=$2 junit
  junit="$PWD/$dir/junit.xml"
  rm -f "$junit"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      -DK3_TESTS=ON -DK3_BENCH=OFF -DK3_SANITIZE="$sanitize" -DK3_FUZZ=OFF -DK3_STATIC=OFF >/dev/null ||
     ! cmake --build "$dir" -j "$jobs"; then
    echo "$dir: the configure or the build failed" >&2
    failed=$((failed + 1))
    status=1
    return
  fi
  local log
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 120 \
    --output-junit "$junit" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  sed -n '/tests FAILED:$/,$p' "$log" >"$log.failed"
  note_failures "$log.failed" "$dir"
  rm -f "$log" "$log.failed"
  count_junit "$junit"
}

echo "== plain build"
run_suite build-test OFF
echo "== sanitized build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-test-sanitize ON

# A stage prints "stage NAME: N passed, M failed" last; one that exits
# non-zero or ends without that line has failed.
for stage in fuzz windows packages; do
  script=scripts/test-$stage.sh
  [ -f "$script" ] || continue
  echo "== stage $stage"
  log=$(mktemp)
  bash "$script" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  last=$(tail -n 1 "$log")
  note_failures "$log" "stage $stage"
  rm -f "$log"
  if [[ $last =~ ^stage\ [A-Za-z0-9_-]+:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    [ "${BASH_REMATCH[2]}" -eq 0 ] || status=1
  else
    echo "$script: no closing count line" >&2
    failed=$((failed + 1))
    status=1
  fi
  [ "$rc" -eq 0 ] || status=1
done

[ "$failed" -eq 0 ] || status=1
if [ -s "$failures" ]; then
  echo "what failed:"
  cat "$failures"
fi
echo "$passed passed, $failed failed"
exit "$status"

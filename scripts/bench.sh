#!/usr/bin/env bash
# Builds the editor for release and runs the benchmark: the real k3edit in a
# pseudo-terminal, timed, traced (strace) and measured (GNU time, /proc).
# Prints a table. BENCH_RUNS sets the runs per timing (default 50); other
# arguments go to k3bench (e.g. --dump FILE keeps the first screen's bytes).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
ensure_packages "${K3_BENCH_PACKAGES[@]}"

jobs=$(job_count)
dir=build-bench
# A warning stops the build, as in the test builds: the bench builds for
# release, where the optimiser warns of what the test builds never show.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DK3_TESTS=OFF -DK3_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target k3bench >/dev/null

if commit=$(git rev-parse --short HEAD 2>/dev/null); then
  git diff --quiet HEAD -- editor console CMakeLists.txt 2>/dev/null || commit="$commit, with uncommitted changes"
  echo "source:  commit $commit"
fi

# The work folder sits on the same disk as the build, not in a RAM-backed
# /tmp, so the edit's fdatasync reaches a real device.
timeout 900 "$dir/bench/k3bench" --runs "${BENCH_RUNS:-50}" --work "$dir/bench-work" "$@"

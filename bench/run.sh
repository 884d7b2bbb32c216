#!/usr/bin/env bash
# Builds an optimised, automatable program in build-bench/ (CMake preset "bench") and prints its benchmark
# figures next to the same front end in Debian Chromium's app mode. Figures only: nothing here passes or
# fails on a number.
#   bench/run.sh [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cd "$root"

bash scripts/install-deps.sh >/dev/null
[ -d node_modules ] || npm ci --no-audit --no-fund
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 >/dev/null

exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  node bench/bench.mjs --exe "$build/learner-desk" --web "$build/web" "$@"

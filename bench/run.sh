#!/usr/bin/env bash
# Builds an optimised, automatable program in build-bench/ and prints its benchmark figures next to the same
# front end in Debian Chromium's app mode. Figures only: nothing here passes or fails on a number.
#   bench/run.sh [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cd "$root"

bash scripts/install-deps.sh >/dev/null
[ -d node_modules ] || npm ci --no-audit --no-fund
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TEST_AUTOMATION=ON -DQZ_BUILD_TESTS=OFF \
  -DQZ_CLOUD_BASE_URL=http://127.0.0.1:18787 >/dev/null
cmake --build "$build" -j4 --target learner-desk >/dev/null

exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  node bench/bench.mjs --exe "$build/learner-desk" --web "$build/web" "$@"

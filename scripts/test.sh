#!/usr/bin/env bash
# Installs what is needed, builds the program and the front end, and runs every test layer:
# native (ctest), front-end units (Vitest), browser end to end (Playwright + Debian Chromium) and
# desktop end to end (WebKitWebDriver under Xvfb). Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-test/results
export QZ_TEST_CLOUD_PORT=${QZ_TEST_CLOUD_PORT:-18787}

bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }
npm ci --no-audit --no-fund || { echo "npm ci failed"; exit 1; }
# The "test" preset (build-test/, automation compiled in), with the cloud on the port exported above.
cmake --preset test -DQZ_CLOUD_BASE_URL="http://127.0.0.1:${QZ_TEST_CLOUD_PORT}" || { echo "configure failed"; exit 1; }
cmake --build --preset test -j"$(nproc)" || { echo "build failed"; exit 1; }
rm -rf "$OUT"; mkdir -p "$OUT"

PASSED=0
FAILED=0
SKIPPED=0
# A skipped test is neither passed nor failed; it is shown so that a layer of skips never reads as clean.
add() {
  PASSED=$((PASSED + $1)); FAILED=$((FAILED + $2)); SKIPPED=$((SKIPPED + ${4:-0}))
  echo "== $3: $1 passed, $2 failed${4:+, $4 skipped}"
}

# 0. lint and format, front end and native: any finding fails the run (it counts as one failure, not as tests).
lint() {
  if "${@:2}" >"$OUT/$1.log" 2>&1; then
    echo "== $1: clean"
  else
    tail -n 40 "$OUT/$1.log"
    add 0 1 "$1"
  fi
}
lint lint-web npm run --silent lint
lint lint-native bash scripts/lint-native.sh build-test

# 1. native
ctest --preset test -j"$(nproc)" --output-on-failure --output-junit "$OUT/ctest.xml" >"$OUT/ctest.log" 2>&1
status=$?
tail -n 40 "$OUT/ctest.log"
# A missing or empty report, or a failing exit status without a failed test, counts as a failure.
read -r p f s < <(node tools/test-report/count-results.mjs ctest "$OUT/ctest.xml" "$status" || echo 0 1 0)
add "$p" "$f" native "$s"

# 2. front-end units
npx vitest run --reporter=default --reporter=json --outputFile="$OUT/vitest.json" 2>&1 | tail -n 30
status=${PIPESTATUS[0]}
read -r p f s < <(node tools/test-report/count-results.mjs vitest "$OUT/vitest.json" "$status" || echo 0 1 0)
add "$p" "$f" "front-end units" "$s"

# 3. and 4. The two end-to-end layers run side by side: each has its own stand-in cloud on a port of its own, the
# browser layer a headless Chromium and the desktop layer the window under its own Xvfb, and most of their time is
# spent waiting on timers, recorders and the network, not on the processor. Each layer writes its own log, printed
# once both are done.
(
  PLAYWRIGHT_JSON_OUTPUT_NAME="$OUT/playwright.json" npx playwright test -c tests/e2e-browser/playwright.config.ts \
    --reporter=list,json >"$OUT/playwright.log" 2>&1
  echo $? >"$OUT/playwright.status"
) &
browser=$!
xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 --test-reporter=tap \
  --test-reporter-destination="$OUT/desktop.tap" --test-reporter=spec --test-reporter-destination=stdout \
  tests/e2e-desktop/ >"$OUT/desktop.log" 2>&1
desktop_status=$?
wait "$browser"

# 3. browser end to end
tail -n 40 "$OUT/playwright.log"
status=$(cat "$OUT/playwright.status" 2>/dev/null || echo 1)
# Errors outside any test (a web server that never started) are failures too.
read -r p f s < <(node tools/test-report/count-results.mjs playwright "$OUT/playwright.json" "$status" || echo 0 1 0)
add "$p" "$f" "browser end to end" "$s"

# 4. desktop end to end
tail -n 60 "$OUT/desktop.log"
read -r p f s < <(node tools/test-report/count-results.mjs tap "$OUT/desktop.tap" "$desktop_status" || echo 0 1 0)
add "$p" "$f" "desktop end to end" "$s"

[ "$SKIPPED" -eq 0 ] || echo "== ${SKIPPED} tests skipped, not counted as passed"
echo "${PASSED} passed, ${FAILED} failed"
[ "$FAILED" -eq 0 ]

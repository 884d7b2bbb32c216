#!/usr/bin/env bash
# Installs what is needed, builds into build/ (CMake preset "dev"), starts the stand-in cloud on
# 127.0.0.1:8787 (which also serves the browser form) and then the desktop window. Without a display the
# window runs under Xvfb and a screenshot is saved to build/screenshot.png. Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PORT=8787
BASE="http://127.0.0.1:${PORT}"

bash scripts/install-deps.sh
npm ci --no-audit --no-fund
cmake --preset dev -DQZ_CLOUD_BASE_URL="$BASE"
cmake --build --preset dev -j"$(nproc)"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

node tools/stand-in-cloud/server.mjs --port "$PORT" --web "$ROOT/build/web" &
PIDS+=($!)
for _ in $(seq 1 50); do
  curl -fsS -o /dev/null "$BASE/" 2>/dev/null && break
  sleep 0.2
done
curl -fsS -o /dev/null "$BASE/" || { echo "the stand-in cloud did not start on $BASE" >&2; exit 1; }

echo "Browser form: $BASE/"
if [ -n "${DISPLAY:-}" ]; then
  ./build/learner-desk
else
  # No display: the window runs on a virtual screen; a screenshot shows what it looks like.
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    ./build/learner-desk &
    desk=$!
    sleep 5
    import -window root build/screenshot.png && echo "Screenshot of the desktop window: build/screenshot.png"
    echo "Browser form: '"$BASE"'/ (Ctrl-C stops the desktop program and the stand-in cloud)"
    wait $desk
  ' &
  PIDS+=($!)
  wait "${PIDS[-1]}"
fi

#!/usr/bin/env bash
# Builds an optimised, automatable program and prints its benchmark figures next to the same front end in
# Debian Chromium's app mode, then the cost of one autosave in both engines. Figures only: nothing here passes
# or fails on a number.
#   bench/run.sh [--runs N] [--idle-ms MS]
#   bench/run.sh ink [--moves N] [--sizes 0,1000,5000]   pointer move to ink on a full board (bench/ink-cost.mjs)
#   bench/run.sh voice [--turns N] [--pause-ms MS] [--hold-ms MS]  client share of a chain and of a realtime voice turn
#                                                        (bench/voice-cost.mjs)
#   bench/run.sh snapshot [--strokes N] [--runs N]        board snapshot on a full page (bench/snapshot-cost.mjs)
#   bench/run.sh refs [--runs N]                          autosave and draft with reference documents, PDF page
#                                                         render (bench/reference-cost.mjs)
#   bench/run.sh video [--segments N] [--desk-minutes M]  main-thread stalls of recording while drawing, a 40 MB
#                                                         upload in parts next to a raw PUT, the window's memory
#                                                         over minutes of recording (bench/video-cost.mjs)
#   bench/run.sh join [--minutes 45] [--width W] [--height H] [--fps N] [--webm]
#                                                         the join of a lesson of three runs made with the
#                                                         window's pipeline, one of another picture size, next
#                                                         to a plain copy of the same bytes (bench/join-cost.cpp)
# BENCH_BUILD_DIR (default build-bench/) and BENCH_CLOUD_PORT (default 18787: the stand-in cloud, built into
# the program) and BENCH_SAVE_PORT (default 18789) let two checkouts benchmark side by side; BENCH_SAVE_RUNS
# (default 15) is the number of timed saves per lesson size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD_DIR:-$root/build-bench}"
port="${BENCH_CLOUD_PORT:-18787}"
cd "$root"

bash scripts/install-deps.sh >/dev/null
[ -d node_modules ] || npm ci --no-audit --no-fund
# The "bench" preset (an optimised test build), in the folder and with the cloud port asked for.
cmake --preset bench -B "$build" -DQZ_CLOUD_BASE_URL="http://127.0.0.1:${port}" >/dev/null
if [ "${1:-}" = join ]; then
  shift
  cmake --build "$build" -j4 --target join-bench >/dev/null
  # The runs and their copies go beside the build, on the disk the course folders would be on.
  exec "$build/join-bench" --dir "$build/join-bench-runs" "$@"
fi
cmake --build "$build" -j4 --target learner-desk >/dev/null

if [ "${1:-}" = ink ]; then
  shift
  exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    node bench/ink-cost.mjs --exe "$build/learner-desk" --web "$build/web" --cloud-port "$port" "$@"
fi
if [ "${1:-}" = snapshot ]; then
  shift
  exec node bench/snapshot-cost.mjs --web "$build/web" --browser-port "${BENCH_SAVE_PORT:-18789}" "$@"
fi
if [ "${1:-}" = voice ]; then
  shift
  exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    node bench/voice-cost.mjs --exe "$build/learner-desk" --web "$build/web" --cloud-port "$port" "$@"
fi
if [ "${1:-}" = refs ]; then
  shift
  exec node --expose-gc bench/reference-cost.mjs --web "$build/web" --port "${BENCH_SAVE_PORT:-18789}" "$@"
fi
if [ "${1:-}" = video ]; then
  shift
  exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    node bench/video-cost.mjs --exe "$build/learner-desk" --web "$build/web" --cloud-port "$port" \
    --port "${BENCH_SAVE_PORT:-18789}" "$@"
fi
xvfb-run -a -s "-screen 0 1920x1080x24" \
  node bench/bench.mjs --exe "$build/learner-desk" --web "$build/web" --cloud-port "$port" "$@"
# One autosave in both engines as the lesson grows; BENCH_SAVE_PORT is where its page is served to Chromium.
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  node bench/save-cost.mjs --out "$build" --exe "$build/learner-desk" --cloud-port "$port" \
  --port "${BENCH_SAVE_PORT:-18789}" --runs "${BENCH_SAVE_RUNS:-15}"

#!/usr/bin/env bash
# Lints the native sources and fails on any finding:
#   1. clang-format in check mode (style in .clang-format) over src/, tests/native and tools/asset-pack;
#   2. clang-tidy (checks in .clang-tidy) over src/, with the compile commands of a configured build.
#   scripts/lint-native.sh [build dir]    default build-test (configured by the "test" preset when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-test}

mapfile -t FILES < <(find src tests/native tools/asset-pack -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
echo "clang-format: ${#FILES[@]} files"
clang-format --dry-run --Werror "${FILES[@]}"

if [ ! -f "$BUILD/compile_commands.json" ]; then
  if [ "$BUILD" != build-test ]; then
    echo "$BUILD/compile_commands.json is missing: configure that build first" >&2
    exit 2
  fi
  cmake -S . -B build-test -G Ninja -DQZ_TEST_AUTOMATION=ON -DQZ_CLOUD_BASE_URL=http://127.0.0.1:18787 >/dev/null
fi
# clang-tidy reads the sources without building them, but src/ includes a few files made at build time.
cmake --build "$BUILD" --target native_generated >/dev/null

echo "clang-tidy: src/ with $BUILD/compile_commands.json"
start=$(date +%s)
# Only the findings are shown: not the per-file command lines, nor the counts of warnings suppressed in
# system headers (run-clang-tidy colours its output whatever it is written to; the colours go as well).
set +e
run-clang-tidy -p "$BUILD" -j "$(nproc)" -quiet "$PWD/src/" 2>&1 |
  sed -u 's/\x1b\[[0-9;]*m//g' | grep -v -e '^clang-tidy[-0-9]* ' -e '^[0-9]* warnings\? generated\.$'
status=${PIPESTATUS[0]}
set -e
seconds=$(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above (${seconds} s)" >&2
  exit "$status"
fi
echo "clang-tidy: no findings (${seconds} s)"

#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config ninja-build clang-format clang-tidy
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libsodium-dev libicu-dev libasio-dev
  libgtest-dev libgmock-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libegl-dev libgles-dev
  xvfb xauth x11-utils imagemagick fonts-noto-cjk
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav libgstreamer1.0-dev
  libgstreamer-plugins-base1.0-dev gstreamer1.0-tools ffmpeg
  binutils-mingw-w64-x86-64 icoutils librsvg2-bin icnsutils
  chromium chromium-driver curl ca-certificates sqlite3
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The machine image brings Node 20 with npm; only a machine without any Node falls back to Debian's.
if ! command -v node >/dev/null 2>&1; then
  apt-get install -y -q --no-install-recommends nodejs npm
fi

#!/usr/bin/env bash
# Installs what building and testing Ossel Paint needs on Debian 12, as root.
# Safe to run again: apt-get and npm ci skip what is already there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libwebp-dev
  xvfb xauth x11-utils xdotool xclip imagemagick libxtst-dev
  libgl1-mesa-dri libegl1 libegl-mesa0 libgles2
  fonts-dejavu-core fonts-noto-color-emoji
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm may come from outside Debian on some machines; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

for dir in "$here/page" "$here/tests/e2e"; do
  if [[ -f "$dir/package-lock.json" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done

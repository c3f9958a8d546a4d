#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (C++, page, end-to-end).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/build.sh"
cd "$here/build"
ctest --output-on-failure -j"$(nproc)" "$@"

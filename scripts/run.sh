#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; extra arguments go to osselpaint.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/build.sh"
exec "$here/build/src/osselpaint" "$@"

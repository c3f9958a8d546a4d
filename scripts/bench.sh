#!/usr/bin/env bash
# Runs every benchmark once, one after another, and keeps what they print in one log, with the
# machine's load before and after each, so that the README's figures all come from one run.
# Usage: scripts/bench.sh [LOG]   (builds first; the log defaults to build/bench-<time>.log)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/build.sh" >/dev/null || exit 1
# The peers the figures are read beside; only the benchmarks need them.
peers=()
for p in python3-numpy python3-pil python3-opencv; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || peers+=("$p")
done
if ((${#peers[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${peers[@]}" >/dev/null ||
    { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${peers[@]}" >/dev/null; } ||
    echo "the peers could not be installed; their figures are skipped"
fi
build="$here/build"
log="${1:-$build/bench-$(date +%Y%m%d-%H%M%S).log}"
display="$here/tests/tools/with-display.sh"
page_tests="$build/src/osselpaint-page-tests"

load() { cut -d' ' -f1-3 /proc/loadavg; }
step() {
  local name="$1"
  shift
  {
    echo
    echo "## $name"
    echo "load before: $(load) ($(nproc) cores)"
  } >>"$log"
  local start=$SECONDS
  "$@" >>"$log" 2>&1
  local status=$?
  echo "load after: $(load); $((SECONDS - start)) s; exit status $status" >>"$log"
  echo "$name: $((SECONDS - start)) s, status $status"
}

{
  echo "# Ossel Paint benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$here" rev-parse --short HEAD)"
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
} >"$log"

step "native core" "$build/pixel_core/bench/pixel_core_bench"
step "image files (host)" "$build/src/image_files_bench"
step "command bodies" "$build/src/command_body_bench"
for run in 1 2 3; do
  step "start-up, run $run" "$display" "$page_tests" --startup
done
for module in core engine tools selection effects files automation; do
  step "page: $module" "$display" "$page_tests" --bench --module "$module"
done
step "MCP" bash -c "cd '$here/tests/e2e' && node bench/mcp.bench.mjs"
step "MCP while another user loads the machine" bash -c "cd '$here/tests/e2e' && node bench/foreign-load.bench.mjs"
step "second launch hand-off" bash -c "cd '$here/tests/e2e' && node bench/handoff.bench.mjs"
step "live window" bash -c "cd '$here/tests/e2e' && node bench/window.bench.mjs"
step "waits at 4096 x 4096" bash -c "cd '$here/tests/e2e' && node bench/waits.bench.mjs"
step "lassos and moves at 4096 x 4096" bash -c "cd '$here/tests/e2e' && node bench/selection.bench.mjs"
step "first stroke in the window" bash -c "cd '$here/tests/e2e' && node bench/first-stroke.bench.mjs"
step "peak memory at 8192 x 8192" bash -c "cd '$here/tests/e2e' && node bench/memory.bench.mjs"
# Debian's python3 sees python3-pil and python3-opencv; a peer that is missing is skipped with a note.
py=/usr/bin/python3
[[ -x "$py" ]] || py=python3
step "peers (PIL, OpenCV)" "$py" "$here/page/bench/peers.py"
echo "figures in $log"

#!/bin/sh
# Runs the fuzz target for a bounded time: new inputs go to a scratch folder
# in the build tree, the committed seeds are only read.
# Usage: run-fuzz.sh FUZZER WORKDIR SEEDS DICT SECONDS
set -eu
fuzzer=$1 work=$2 seeds=$3 dict=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" "$work/corpus" "$seeds" -dict="$dict" -max_total_time="$seconds" -rss_limit_mb=4096 \
  -max_len=4096 -timeout=25 -artifact_prefix="$work/artifacts/" -print_final_stats=1

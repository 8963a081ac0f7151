#!/usr/bin/env bash
# Builds the colour fuzz target (target/) with clang's libFuzzer,
# AddressSanitizer and UBSan in the folder $1 and runs it for $2 seconds
# (60 when not given) over a copy of the seeds. A crash, a leak, undefined
# behaviour or a run over 2 GB fails, with the input kept beside the build
# as crash-* (or leak-*, oom-*, timeout-*). Exit code 77 (skipped) only
# when clang is not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: run_fuzz.sh <build folder> [seconds]}
seconds=${2:-60}

clang=$(command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "SKIPPED: clang++ is not installed; scripts/install-deps.sh installs clang for the fuzz target"
  exit 77
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here/target" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$clang" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j 2

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here"/seeds/*.pdf "$corpus"/
"$build/colour_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
  -artifact_prefix="$build/" -print_final_stats=1 "$corpus"

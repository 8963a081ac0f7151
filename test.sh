#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   ./test.sh             normal build, all tests
#   ./test.sh --sanitize  AddressSanitizer+UBSan build; tests that load PDFium
#                         (labelled "pdfium") are left out, since the
#                         sanitizers refuse RTLD_DEEPBIND
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-deps.sh"

build="$top/build"
# Line tables only (-g1): backtraces keep their files and lines, and the
# build takes about a third less time than with full debug information.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
ctest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$top/build-asan"
  cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON)
  ctest_args=(-LE pdfium)
fi
jobs=$(nproc)
cmake -S "$top" -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}"

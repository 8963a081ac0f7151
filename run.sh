#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorvel PDF with the given
# arguments (none: the window).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" --target quorvel-pdf
exec "$top/build/src/main/quorvel-pdf" "$@"

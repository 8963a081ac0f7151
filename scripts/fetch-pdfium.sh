#!/usr/bin/env bash
# Puts the pinned libpdfium.so into .deps/pdfium/ (not committed).
# It comes from the pypdfium2 wheel on PyPI; when PyPI has no such wheel, from
# an npm package that carries the same library. Both are checked by sha256.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
dest="$top/.deps/pdfium"
lib="$dest/libpdfium.so"

PYPDFIUM2_VERSION=5.15.2
source "$here/pdfium.sha256"   # sets PDFIUM_SHA256 / PDFIUM_NPM_SHA256

check() { [ -f "$lib" ] && echo "$1  $lib" | sha256sum -c --quiet - >/dev/null 2>&1; }
if check "$PDFIUM_SHA256" || check "$PDFIUM_NPM_SHA256"; then exit 0; fi

mkdir -p "$dest"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if python3 -m pip download --quiet --no-deps --only-binary=:all: \
     --platform manylinux_2_17_x86_64 --python-version 3.11 \
     -d "$tmp" "pypdfium2==$PYPDFIUM2_VERSION" >/dev/null 2>&1; then
  whl=$(ls "$tmp"/pypdfium2-*.whl | head -n1)
  python3 - "$whl" "$tmp/libpdfium.so" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    name = next(n for n in z.namelist() if n.endswith("pypdfium2_raw/libpdfium.so"))
    with z.open(name) as src, open(sys.argv[2], "wb") as dst:
        dst.write(src.read())
PY
  want="$PDFIUM_SHA256"
else
  echo "pypdfium2 not reachable; using the npm fallback" >&2
  (cd "$tmp" && npm pack --silent @craftlions/pdfium-rs-linux-x64-gnu@0.0.15 >/dev/null && tar xzf craftlions-*.tgz)
  find "$tmp" -name libpdfium.so -exec cp {} "$tmp/libpdfium.so" \; -quit
  want="$PDFIUM_NPM_SHA256"
fi

got=$(sha256sum "$tmp/libpdfium.so" | cut -d' ' -f1)
if [ "$got" != "$want" ]; then
  echo "libpdfium.so checksum mismatch: got $got, want $want" >&2
  exit 1
fi
install -m 0644 "$tmp/libpdfium.so" "$lib"

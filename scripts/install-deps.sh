#!/usr/bin/env bash
# Installs everything Quorvel PDF needs to build, run and test on Debian 12.
# Idempotent: when every package and the pinned PDFium library are present it
# returns within a second or two.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")

# The one list of Debian packages (build, runtime, test tools).
packages=(
  # build
  build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev clang-format
  # the colour fuzz target (tests/fuzz): clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
  # libraries
  libimgui-dev libglfw3-dev libgl-dev libx11-dev libgl1-mesa-dri libfreetype-dev libfontconfig-dev
  libqpdf-dev nlohmann-json3-dev zlib1g-dev libpng-dev libjpeg-dev libqrencode-dev
  libcups2-dev libglib2.0-dev libsystemd-dev
  # runtime tools: qpdf (binary and libqpdf29 are copied into the components folder)
  qpdf libqpdf29 cups cups-client cups-daemon cups-filters cups-ipp-utils
  fonts-noto-cjk fonts-dejavu-core fonts-symbola fontconfig zenity xdg-utils dbus-daemon dbus-x11 libglib2.0-bin
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # LibreOffice driven through UNO (the --convert child): its own Python
  # bridge, 0.5 MB, needed at run time only; the C++ SDK (libreoffice-dev,
  # 17 MB with its headers) would be a build dependency as well
  python3-uno
  chromium-headless-shell
  # test tools
  poppler-utils xvfb xauth zbar-tools curl wget desktop-file-utils python3 python3-pip mupdf-tools
  tesseract-ocr tesseract-ocr-chi-tra xdotool iproute2
  # benchmark peers and input (bench/): Ghostscript, R's reference manual, a cups-pdf queue
  ghostscript r-doc-pdf printer-driver-cups-pdf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/fetch-pdfium.sh"

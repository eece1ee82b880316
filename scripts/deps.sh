#!/usr/bin/env bash
# Installs the Debian 12 packages the suite builds and runs with, only those that are missing.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-multimedia-dev libgl-dev
    libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
    libtesseract-dev tesseract-ocr-eng tesseract-ocr-tur
    libcpp-httplib-dev libsqlite3-dev libbenchmark-dev
    sqlite3 python3 # the peers of the export and import benchmark (bench/state)
    qt6-image-formats-plugins fonts-noto-color-emoji fonts-dejavu-core xvfb xauth
    fonts-liberation fonts-noto-core # the fonts of the chat images the OCR tests draw
    fonts-terminus-otb xfonts-base # bitmap fonts (Terminus, the X11 Fixed) of the game scenes the OCR tests draw
    # Qt's own texts (standard buttons, line-edit menus, file pickers) in Turkish
    qt6-translations-l10n
    chromium # headless browser for the live page tests
    libssl-dev # the LAN PIN kept encrypted under a per-user key (AES-GCM)
    zlib1g-dev # gzip of the data service's answers and of large request bodies on the LAN
    libmicrohttpd-dev # the HTTP server of the data service and the live page
    libxcb1-dev # the region picker asks X11 whether a compositing manager runs
    libx11-dev # the region picker reads the default X screen
    openbox # a window manager for the farm window's desktop test
    clang-format-14 clang-tidy-16 python3 # the format check and the lint of CI (scripts/check_format.sh, scripts/tidy.sh)
)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${missing[@]}"

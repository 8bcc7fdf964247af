#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# Idempotent: only missing packages are installed. This is the one list of
# system dependencies.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libfmt-dev libicu-dev libssl-dev zlib1g-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libheif-dev
  libcurl4-openssl-dev libarchive-dev libcmark-gfm-dev libboost1.81-dev
  libsqlite3-dev
  # Qt 6 and the text stack of the terminal view
  qt6-base-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev xkb-data
  libharfbuzz-dev libfreetype-dev libfontconfig-dev
  # fonts the terminal view's tests pin (monospace, emoji, CJK)
  fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji fonts-wqy-microhei
  # reference terminal library for the terminal benchmark
  libvterm-dev
  # fixture makers for the image tests (run only to write committed fixtures)
  chafa libsixel-bin
  # programs the system runs (and its tests run for real)
  tmux git openssh-client sqlite3 lsof util-linux procps nodejs curl openssl
  # a second shell for the tests of text typed into a pane
  fish
  # real full-screen programs the terminal view's tests run
  vim less
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Sourced by test.sh and demo.sh; runs apt-get update at most once.
set -euo pipefail

ZARVEL_PACKAGES=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libtwolame-dev ffmpeg clang libclang-rt-14-dev)

zarvel_install_deps() {
  local missing=()
  for p in "${ZARVEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

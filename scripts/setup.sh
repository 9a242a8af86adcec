#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  clang libclang-rt-14-dev
  libre-dev librem-dev libspeexdsp-dev libgsm1-dev libbcg729-dev libavcodec-dev
  portaudio19-dev libasound2-dev libsndfile1-dev libcurl4-openssl-dev
  sip-tester sox libsox-fmt-all python3 python3-pyftpdlib baresip-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

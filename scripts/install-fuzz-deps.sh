#!/usr/bin/env bash
# Installs what `make fuzz` needs beyond the ordinary build: clang 16 with its
# libFuzzer and sanitizer runtimes. Kept out of install-deps.sh so that
# `make test` never needs a second compiler.
set -euo pipefail

PACKAGES=(clang-16 libclang-rt-16-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

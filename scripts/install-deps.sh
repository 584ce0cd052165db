#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run Tessel; with
# --test, also what the test suites and benchmarks use (a virtual display, the
# WebDriver, a keyring daemon, a sound server, valgrind...), which a student's
# desktop never needs. Quick when everything is present: it asks dpkg first
# and only then apt.
set -euo pipefail
cd "$(dirname "$0")/.."

# To build and run Tessel, and for what it calls at run time: the office suite
# with pdftoppm, unzip and bubblewrap for previews, the speech model, xdg-open.
PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libasio-dev
  libssl-dev libsodium-dev zlib1g-dev libbrotli-dev libsecret-1-dev
  libkeybinder-3.0-dev libxi-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libpulse-dev libx11-dev
  poppler-utils libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui bubblewrap
  unzip xdg-utils dbus
  fonts-dejavu-core nodejs npm ca-certificates
)
# Only for the tests and benchmarks (trayer and openbox: a real XEmbed tray,
# with and without a window manager, for the tray icon's clicks).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 gnome-keyring webkit2gtk-driver imagemagick xdotool xclip x11-utils minisign openssl
  desktop-file-utils python3
  pulseaudio pulseaudio-utils espeak-ng sox
  valgrind
  trayer openbox
)
if [[ "${1:-}" == --test ]]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
elif [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # No desktop here: Tessel starts on a virtual display.
  PACKAGES+=(xvfb xauth)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs/npm may come from elsewhere on a developer machine: a working node is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages: reinstall only when the lock file changed since the last install.
stamp=web/node_modules/.tessel-lock
if [[ ! -f "$stamp" ]] || ! cmp -s web/package-lock.json "$stamp"; then
  (cd web && npm ci --no-audit --no-fund)
  cp web/package-lock.json "$stamp"
fi

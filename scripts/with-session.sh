#!/usr/bin/env bash
# Runs a command inside a private D-Bus session and an Xvfb display, with an
# unlocked throw-away keyring, so tests never touch the user's own desktop.
set -euo pipefail
if [[ -z "${TESSEL_IN_SESSION:-}" ]]; then
  export TESSEL_IN_SESSION=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
fi
# Keep GTK from spawning accessibility daemons that outlive the run.
export NO_AT_BRIDGE=1
export GTK_A11Y=none
# A keyring that lives as long as this session, with its own home.
if [[ -z "${TESSEL_KEYRING_HOME:-}" ]] && command -v gnome-keyring-daemon >/dev/null; then
  export TESSEL_KEYRING_HOME=$(mktemp -d)
  (
    export HOME="$TESSEL_KEYRING_HOME" XDG_DATA_HOME="$TESSEL_KEYRING_HOME/.local/share"
    mkdir -p "$XDG_DATA_HOME"
    printf 'tessel-test' | gnome-keyring-daemon --unlock --components=secrets >"$TESSEL_KEYRING_HOME/env" 2>/dev/null || true
  )
  set -a
  # shellcheck disable=SC1091
  source "$TESSEL_KEYRING_HOME/env" 2>/dev/null || true
  set +a
fi
exec "$@"

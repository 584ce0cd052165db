#!/usr/bin/env bash
# Starts Tessel. Without a display (a bare server) it starts one with Xvfb.
set -euo pipefail
app="$1"; shift || true
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting Tessel on a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$app" "$@"
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"

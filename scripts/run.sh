#!/usr/bin/env bash
# Sets up this machine, builds the installer and starts it.
# Without a display it runs under Xvfb and writes a screenshot of the window.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo_root"

bash scripts/bootstrap.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target foldmix-plugin-installer

program=$repo_root/build/dev/foldmix-plugin-installer
if have_display; then
  exec "$program"
fi

cleanup() {
  [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_xvfb 99
echo "No display found: running the installer under Xvfb on $DISPLAY"
GTK_A11Y=none NO_AT_BRIDGE=1 "$program" &
app_pid=$!

for _ in $(seq 100); do
  [[ -n $(installer_window_id) ]] && break
  kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; exit $?; }
  sleep 0.2
done
sleep 3  # let the page load and paint
mkdir -p build/dev/artifacts
shot=$repo_root/build/dev/artifacts/window-$(date +%Y%m%d-%H%M%S).png
import -window "$(installer_window_id)" "$shot"
echo "Screenshot of the installer window: $shot"
echo "The installer keeps running on $DISPLAY; press Ctrl-C to stop it."
wait "$app_pid"

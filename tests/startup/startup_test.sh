#!/usr/bin/env bash
# Start-up of the real program: the log comes first, a missing display ends
# it with status 101 and its message, and a user without a home folder still
# gets the window.
#   startup_test.sh PATH_TO_PROGRAM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/check.sh"

program=$(realpath "$1")
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_line='^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] \[INFO\] foldmix_plugin_installer: Foldmix Plugin Installer v0\.0\.54 starting \(os=linux, arch=x86_64\)$'

# --- no display: status 101 with the shell's message, after the start line ---
home=$work/home
mkdir -p "$home"
stderr_text=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" GTK_A11Y=none NO_AT_BRIDGE=1 "$program" 2>&1 >/dev/null)
status=$?
check "no display ends with status 101" test "$status" -eq 101
check "no display names the failure" \
  grep -qx "failed to run Foldmix Plugin Installer: the display could not be opened" <<<"$stderr_text"
log=$home/Library/Logs/FoldmixPluginInstaller/installer.log
check "the start line is logged before the shell starts" grep -Eq "$start_line" "$log"

# --- no home folder: logging is off and the window still opens ---
if [[ $(id -u) -eq 0 ]]; then
  start_xvfb 120
  nobody_dirs=$work/nohome
  mkdir -p "$nobody_dirs"/{cache,data,config,runtime}
  chown -R 54321:54321 "$nobody_dirs"
  chmod 700 "$nobody_dirs/runtime"
  (
    cd "$nobody_dirs" || exit 1
    exec setpriv --reuid=54321 --regid=54321 --clear-groups \
      env -u HOME XDG_CACHE_HOME="$nobody_dirs/cache" XDG_DATA_HOME="$nobody_dirs/data" \
      XDG_CONFIG_HOME="$nobody_dirs/config" XDG_RUNTIME_DIR="$nobody_dirs/runtime" \
      GTK_A11Y=none NO_AT_BRIDGE=1 "$program"
  ) >"$work/nohome.out" 2>&1 &
  app_pid=$!
  window=$(wait_for_installer_window "$app_pid")
  check "without a home folder the window opens" test -n "$window"
  check "without a home folder the program keeps running" kill -0 "$app_pid"
  check "without a home folder no log is written" \
    test -z "$(find "$nobody_dirs" -name 'installer.log*' -print -quit)"
  stop_process "$app_pid"
  app_pid=""
else
  echo "skip - the no-home case needs root to become a user without an account entry"
fi

echo "startup: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

# Shared by the run and test scripts.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints a free X display number, starting at $1.
free_display() {
  local n=$1
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  echo "$n"
}

# Starts Xvfb on a free display; sets DISPLAY and xvfb_pid.
start_xvfb() {
  local n
  n=$(free_display "${1:-99}")
  Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on :$n" >&2
  return 1
}

# Prints the X id of the installer's visible window (GTK also names a hidden
# 10x10 leader window after the program).
installer_window_id() {
  xwininfo -root -tree 2>/dev/null | awk '/"Foldmix Plugin Installer"/ {
    if (match($0, /[0-9]+x[0-9]+\+/)) { split(substr($0, RSTART, RLENGTH - 1), size, "x");
      if (size[1] > 10 && size[2] > 10) { print $1; exit } } }'
}

# Waits until the installer started as process $1 shows its window (a loaded
# machine can take long to start WebKit: up to a minute) and prints its id;
# prints nothing when the process ends first or the minute runs out.
wait_for_installer_window() {
  local pid=$1 window=""
  for _ in $(seq 300); do
    window=$(installer_window_id)
    [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "$window"
}

# Saves a picture of X window $1 ("root": the whole screen) as $2, giving up
# after 20 seconds: ImageMagick's import has been seen to wait without end on
# a window just opened on a loaded machine, and a picture is not worth a test.
screenshot() {
  timeout 20 import -window "$1" "$2" 2>/dev/null
}

# Ends process $1, a child of this shell: asks it first, kills it when it is
# still there after ten seconds (a stopped or stuck process ignores the ask),
# then reaps it. Prints nothing; its status is the process's.
stop_process() {
  local pid=$1
  kill "$pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

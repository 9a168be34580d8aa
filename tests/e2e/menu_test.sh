#!/usr/bin/env bash
# The application menu in the running program under Xvfb, driven from the
# keyboard like a person would: each maintenance item shows its dialog with
# the right title and text, a standard item does its own job and starts no
# maintenance action, and the standard Quit shortcut ends the program.
#   menu_test.sh PATH_TO_PROGRAM ARTIFACTS_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/check.sh"

program=$(realpath "$1")
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
cleanup() {
  [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime GTK_A11Y=none NO_AT_BRIDGE=1
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log=$HOME/Library/Logs/FoldmixPluginInstaller/installer.log
cache=$HOME/Library/Caches/CSXS/cep_cache

start_xvfb 140 || exit 1
"$program" >"$work/program.out" 2>&1 &
app_pid=$!
window=$(wait_for_installer_window "$app_pid")
check "the window opens" test -n "$window"
if [[ -z $window ]]; then
  sed 's/^/# program: /' "$work/program.out"
  echo "menu: $passed passed, $failed failed"
  exit 1
fi
sleep 1

# Opens the menu bar with F10, moves `right` menus on and `down` items down
# (separators are skipped), and chooses the item.
choose() {
  local right=$1 down=$2
  xdotool mousemove --window "$window" 5 5
  xdotool key --delay 80 F10
  for _ in $(seq "$right"); do xdotool key --delay 80 Right; done
  for _ in $(seq "$down"); do xdotool key --delay 80 Down; done
  xdotool key --delay 80 Return
}

# Prints the id of the window titled exactly $1, waiting up to 30 s for it.
wait_for_window() {
  local id=""
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [[ -n $id ]] && break
    sleep 0.2
  done
  echo "$id"
}

dismiss() {
  xdotool key --window "$1" --delay 80 Return
  for _ in $(seq 150); do
    xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

dismiss_gone() {
  for _ in $(seq 150); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

logged_dialog() {
  grep -Fq -- "[DEBUG] foldmix_shell: message dialog \"$1\": $2" "$log"
}

# --- Edit → Turn on Illustrator Debug Mode (no Illustrator on this machine) ---
choose 1 7
dialog=$(wait_for_window "Illustrator Debug Mode")
check "debug on shows the Illustrator Debug Mode dialog" test -n "$dialog"
check "debug on shows the detection error" logged_dialog "Illustrator Debug Mode" \
  "Adobe Illustrator is not installed. Please install it from Adobe Creative Cloud."
[[ -n $dialog ]] && screenshot root "$artifacts/menu-debug-mode-dialog.png"
check "the dialog closes when confirmed" dismiss "$dialog" "Illustrator Debug Mode"

# --- Edit → Turn off Illustrator Debug Mode ---
before=$(grep -c "message dialog" "$log")
choose 1 8
dialog=$(wait_for_window "Illustrator Debug Mode")
check "debug off shows its dialog" test -n "$dialog"
check "debug off ran once more" test "$(grep -c "message dialog \"Illustrator Debug Mode\"" "$log")" -eq 2
check "debug off switched the mode off" grep -Fq "Setting debug mode: enable=false" "$log"
dismiss "$dialog" "Illustrator Debug Mode" >/dev/null

# --- Edit → Clear CEP Browser Cache ---
mkdir -p "$cache/Foldmix" && echo x >"$cache/Foldmix/page.cache"
choose 1 9
dialog=$(wait_for_window "Clear CEP Cache")
check "clear cache shows its dialog" test -n "$dialog"
check "clear cache reports success" logged_dialog "Clear CEP Cache" \
  "CEP browser cache cleared successfully. Please restart Illustrator for changes to take effect."
check "the cache folder is gone" test ! -e "$cache"
dismiss "$dialog" "Clear CEP Cache" >/dev/null

# --- Edit → Collect Diagnostic Information ---
choose 1 10
dialog=$(wait_for_window "Diagnostic Information Collected")
check "collect info shows its dialog" test -n "$dialog"
[[ -n $dialog ]] && screenshot root "$artifacts/menu-diagnostics-dialog.png"
archive=$(find "$HOME/Desktop" -name 'foldmix.*.zip' | head -1)
check "the archive is on the Desktop" test -n "$archive"
check "the dialog names the archive" logged_dialog "Diagnostic Information Collected" \
  "Diagnostic zip file has been saved to:"
check "the archive path follows" grep -Fxq "$archive" "$log"
check "the archive is a sound ZIP" unzip -tq "$archive"
dismiss "$dialog" "Diagnostic Information Collected" >/dev/null

# --- Edit → Check Installation… (an extension and a second copy of it; no
# Illustrator), then Repair, which moves the copy aside ---
extensions="$HOME/Library/Application Support/Adobe/CEP/extensions"
extension="$extensions/com.foldmix.illustrator.cep"
mkdir -p "$extension/CSXS"
sed 's/ExtensionBundleVersion="0.0.0"/ExtensionBundleVersion="1.2.3"/' \
  "$(dirname "${BASH_SOURCE[0]}")/../doubles/vendor-service/sample-extension/CSXS/manifest.xml" >"$extension/CSXS/manifest.xml"
echo "<html></html>" >"$extension/index.html"
echo "1.2.3" >"$extension/.foldmix-version"
cp -R "$extension" "$extensions/foldmix-copy"
choose 1 11
dialog=$(wait_for_window "Check Installation")
check "check installation shows its dialog" test -n "$dialog"
check "the dialog starts with the Illustrator line" logged_dialog "Check Installation" \
  "FAIL No Illustrator 2019 or later found in /Applications"
check "the dialog names the installed extension" \
  grep -Fxq "OK   Foldmix extension 1.2.3 is installed in $extension" "$log"
check "the dialog shows the second copy" \
  grep -Fxq "WARN 2 folders hold the extension: $extension, $extensions/foldmix-copy" "$log"
check "the dialog shows the readable line" grep -Fxq "OK   All 3 files of the extension are readable" "$log"
check "the dialog offers a repair" grep -Fxq "Repair mends what it can of this and shows what it did." "$log"
if [[ -n $dialog ]]; then
  sleep 0.5
  screenshot root "$artifacts/menu-check-installation.png"
  screenshot "$dialog" "$artifacts/menu-check-installation-dialog.png"
fi
# Return chooses the focused confirming button, Repair.
check "the check's dialog closes when Repair is chosen" dismiss "$dialog" "Check Installation"
dialog=$(wait_for_window "Repair")
check "repair shows what it did" test -n "$dialog"
aside="$HOME/Library/Application Support/FoldmixPluginInstaller/Set Aside/foldmix-copy"
check "the repair dialog names the moved copy" logged_dialog "Repair" \
  "Moved the extra copy $extensions/foldmix-copy to $aside"
check "the copy is set aside, not deleted" test -f "$aside/index.html"
check "the extension stays" test -f "$extension/index.html"
check "after the repair one folder holds the extension" grep -Fxq "OK   Only one folder holds the extension" "$log"
if [[ -n $dialog ]]; then
  sleep 0.5
  screenshot "$dialog" "$artifacts/menu-repair-dialog.png"
fi
check "the repair dialog closes when confirmed" dismiss "$dialog" "Repair"

# --- Edit → Restore Previous Version… (the extension was put there by hand:
# no earlier version is kept) ---
xdotool mousemove --window "$window" 5 5
xdotool key --delay 80 F10 Right
for _ in $(seq 12); do xdotool key --delay 80 Down; done
sleep 0.5
screenshot root "$artifacts/menu-restore-previous-version.png"
xdotool key --delay 80 Return
dialog=$(wait_for_window "Restore Previous Version")
check "restore previous version shows its dialog" test -n "$dialog"
check "with nothing kept it says so" logged_dialog "Restore Previous Version" \
  "No earlier version of the Foldmix Plugin is kept, so there is nothing to restore"
check "the restore dialog closes when confirmed" dismiss "$dialog" "Restore Previous Version"

# --- the keyboard alone: Alt+E opens Edit, the underlined I chooses "Turn off
# Illustrator Debug Mode", and Escape dismisses its dialog ---
before=$(grep -c "message dialog \"Illustrator Debug Mode\"" "$log")
timeout 10 xdotool mousemove --window "$window" 5 5 windowfocus --sync "$window"
xdotool key --delay 120 alt+e i
dialog=$(wait_for_window "Illustrator Debug Mode")
check "Alt+E then I chooses debug off" test -n "$dialog"
check "the mnemonic ran debug off once more" \
  test "$(grep -c "message dialog \"Illustrator Debug Mode\"" "$log")" -eq $((before + 1))
if [[ -n $dialog ]]; then
  timeout 10 xdotool windowfocus --sync "$dialog"
  xdotool key --delay 80 Escape
fi
check "Escape dismisses the dialog" dismiss_gone "Illustrator Debug Mode"

# --- a standard item: About shows the About box and no maintenance dialog ---
before=$(grep -c "message dialog" "$log")
choose 0 1
about=$(wait_for_window "About Foldmix Plugin Installer")
check "About shows the About box" test -n "$about"
if [[ -n $about ]]; then
  timeout 10 xdotool mousemove --window "$about" 20 20 windowfocus --sync "$about"
  xdotool key --delay 80 Escape
fi
check "the About box closes" dismiss_gone "About Foldmix Plugin Installer"
check "a standard item starts no maintenance action" test "$(grep -c "message dialog" "$log")" -eq "$before"

# --- the standard Quit shortcut ---
timeout 10 xdotool mousemove --window "$window" 5 5 windowfocus --sync "$window"
xdotool key --delay 80 ctrl+q
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
check "Ctrl+Q quits" bash -c "! kill -0 $app_pid 2>/dev/null"
stop_process "$app_pid"
check "the program ends with status 0" test $? -eq 0
app_pid=""

echo "menu: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

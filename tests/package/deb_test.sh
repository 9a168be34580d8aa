#!/usr/bin/env bash
# The .deb made by CPack from a build: its control data and contents, then
# installed with dpkg, started under Xvfb from where it was installed, and
# removed again without a trace.
#   deb_test.sh BUILD_DIR ARTIFACTS_DIR
# Needs root (dpkg). Exits 77 (skipped) without it, or when the package is
# already installed on this machine: a real install is not the test's to remove.
# KEEP_WORK=1 keeps its temporary folder (home, logs) for a look afterwards.
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/check.sh"
source "$here/../../scripts/lib.sh"

build=$(realpath "$1")
artifacts=$2
package=foldmix-plugin-installer
prefix=/opt/foldmix-plugin-installer
entry=/usr/share/applications/com.foldmix.plugin-installer.desktop

if [[ $(id -u) -ne 0 ]]; then
  echo "skip - installing a .deb needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "skip - $package is already installed on this machine"
  exit 77
fi

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  dpkg-query -W "$package" >/dev/null 2>&1 && dpkg --purge "$package" >/dev/null 2>&1
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# --- the package ---
rm -rf "$build/package"
(cd "$build" && cpack --config CPackConfig.cmake) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(find "$build/package" -maxdepth 1 -name "${package}_*.deb" -print -quit)
check "CPack makes a .deb" test -f "$deb"
[[ -f $deb ]] || { echo "deb: $passed passed, $failed failed"; exit 1; }
version=$(grep -oP 'project\(\S+\s+VERSION\s+\K[0-9.]+' "$here/../../CMakeLists.txt")
check "its name carries the version and architecture" \
  test "$(basename "$deb")" = "${package}_${version}_$(dpkg --print-architecture).deb"
check "its control names the package and version" \
  test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: $package Version: $version "
check "it depends on the web view's libraries" grep -q 'libwebkit2gtk-4.1-0' <<<"$(dpkg-deb -f "$deb" Depends)"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in "$prefix/bin/$package" "$prefix/libexec/$package/open" "$prefix/.foldmix-bundle" "$entry"; do
  check "it holds $file" grep -qx "\\.$file" <<<"$contents"
done
check "it holds nothing outside its prefix but the desktop entry and icons" \
  test -z "$(grep -v -e "^\./opt/" -e '^\./usr/share/applications/' -e '^\./usr/share/icons/' \
    -e '^\./$' -e '^\./usr/$' -e '^\./usr/share/$' <<<"$contents")"

# --- installed ---
dpkg -i "$deb" >"$work/dpkg-install.log" 2>&1
check "dpkg installs it" test $? -eq 0
check "the program is in place" test -x "$prefix/bin/$package"
check "the desktop entry is registered" grep -qx "Exec=$prefix/bin/$package" "$entry"

# --- started as a user would, under Xvfb ---
start_xvfb 130
home=$work/home
mkdir -p "$home"/{cache,data,config} "$work/runtime"
chmod 700 "$work/runtime"
HOME=$home XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  XDG_RUNTIME_DIR=$work/runtime GTK_A11Y=none NO_AT_BRIDGE=1 "$prefix/bin/$package" >"$work/app.out" 2>&1 &
app_pid=$!
window=$(wait_for_installer_window "$app_pid")
check "the installed program opens its window" test -n "$window"
log=$home/Library/Logs/FoldmixPluginInstaller/installer.log
# No Illustrator here: the page's detection answer ends its start as an error.
page_settled='\[frontend\] (State: |Initialization failed: Adobe Illustrator is not installed)'
for _ in $(seq 300); do
  grep -Eq "$page_settled" "$log" 2>/dev/null && break
  sleep 0.2
done
check "its start line names the packaged version" grep -q "Foldmix Plugin Installer v$version starting" "$log"
check "its page loads and hears back from the backend" grep -Eq "$page_settled" "$log"
if [[ -n $window ]]; then
  mkdir -p "$artifacts"
  screenshot "$window" "$artifacts/deb-window.png" && echo "# screenshot: $artifacts/deb-window.png"
fi
stop_process "$app_pid"
app_pid=""

# --- removed ---
dpkg --purge "$package" >"$work/dpkg-remove.log" 2>&1
check "dpkg removes it" test $? -eq 0
check "its prefix is gone" test ! -e "$prefix"
check "its desktop entry is gone" test ! -e "$entry"
check "its icons are gone" test -z "$(find /usr/share/icons/hicolor -name 'com.foldmix.plugin-installer.png' -print -quit)"

echo "deb: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

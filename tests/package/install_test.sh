#!/usr/bin/env bash
# `cmake --install` of a build into a prefix of the program's own under /opt
# (as the .deb does, staged with DESTDIR) and into a shared prefix.
#   install_test.sh BUILD_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/check.sh"

build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app_id=com.foldmix.plugin-installer
helpers=(defaults foldmix-update-helper open sw_vers)

expect_program_files() {
  local prefix=$1
  check "$prefix: the program is executable in bin/" test -x "$prefix/bin/foldmix-plugin-installer"
  for tool in "${helpers[@]}"; do
    check "$prefix: $tool is in libexec/foldmix-plugin-installer/" \
      test -x "$prefix/libexec/foldmix-plugin-installer/$tool"
  done
  for size in 32x32 128x128 256x256; do
    check "$prefix: the $size icon is $size" \
      test "$(image_size "$prefix/share/icons/hicolor/$size/apps/$app_id.png")" = "$size"
  done
  local entry=$prefix/share/applications/$app_id.desktop
  check "$prefix: the desktop entry is valid" desktop-file-validate "$entry"
  check "$prefix: the desktop entry starts the installed program" \
    grep -qx "Exec=$2/bin/foldmix-plugin-installer" "$entry"
}

# --- a prefix of its own under /opt, staged as a package is ---
own=$work/stage
DESTDIR=$own cmake --install "$build" --prefix /opt/foldmix-plugin-installer >"$work/own.log" 2>&1
check "installing into /opt/foldmix-plugin-installer succeeds" test $? -eq 0
expect_program_files "$own/opt/foldmix-plugin-installer" /opt/foldmix-plugin-installer
check "the own prefix carries the bundle marker" test -f "$own/opt/foldmix-plugin-installer/.foldmix-bundle"
check "the bundle marker states the version the installed program reports" \
  grep -qx "version: $("$own/opt/foldmix-plugin-installer/bin/foldmix-plugin-installer" --version | cut -d' ' -f2)" \
    "$own/opt/foldmix-plugin-installer/.foldmix-bundle"
check "the own prefix holds only what a self-update accepts" \
  test -z "$(ls -A "$own/opt/foldmix-plugin-installer" | grep -vxE 'bin|lib|libexec|share|\.foldmix-bundle')"
check "bin/ holds only the installer's programs" \
  test -z "$(ls -A "$own/opt/foldmix-plugin-installer/bin" | grep -vxE 'foldmix-plugin-installer(-cli)?')"
check "an /opt install registers its desktop entry in /usr/share" \
  cmp -s "$own/usr/share/applications/$app_id.desktop" \
    "$own/opt/foldmix-plugin-installer/share/applications/$app_id.desktop"
for size in 32x32 128x128 256x256; do
  check "an /opt install registers its $size icon in /usr/share" \
    test -f "$own/usr/share/icons/hicolor/$size/apps/$app_id.png"
done
check "the install writes nothing else outside the prefix" \
  test "$(listing "$own" | grep -v '^opt/foldmix-plugin-installer/' | grep -cv '^usr/share/\(applications\|icons/hicolor\)/')" = 0

# --- a shared prefix: no marker, nothing outside it ---
shared=$work/shared/usr
cmake --install "$build" --prefix "$shared" >"$work/shared.log" 2>&1
check "installing into a shared prefix succeeds" test $? -eq 0
expect_program_files "$shared" "$shared"
check "a shared prefix carries no bundle marker" test ! -e "$shared/.foldmix-bundle"
check "a shared prefix install stays inside the prefix" test "$(ls -A "$work/shared")" = usr

# --- the installed tools find the stand-ins beside them, not the build tree's ---
if [[ -x $shared/bin/foldmix-plugin-installer-cli ]]; then
  bundle=$work/Apps/Sample.app
  mkdir -p "$bundle/Contents/MacOS" "$work/home"
  chmod 755 "$work/home"  # root acts only on a home no one else can change
  cat >"$bundle/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>sample</string></dict></plist>
PLIST
  printf '#!/bin/sh\necho started > "%s"\n' "$work/launched" >"$bundle/Contents/MacOS/sample"
  chmod 755 "$bundle/Contents/MacOS/sample"
  HOME=$work/home PATH=/usr/bin:/bin "$shared/bin/foldmix-plugin-installer-cli" launch "$bundle" >"$work/cli.out" 2>&1
  check "the installed command-line tool launches a bundle" test $? -eq 0
  for _ in $(seq 50); do [[ -f $work/launched ]] && break; sleep 0.1; done
  check "through the installed stand-in open" test -f "$work/launched"
fi

echo "install: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

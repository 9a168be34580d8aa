#!/usr/bin/env bash
# Lays out an installed bundle of the installer: the program, the helper
# tools beside it and the bundle marker stating the program's version, as a
# self-update expects them.
#   make-bundle.sh PROGRAM LIBEXEC_DIR OUT_DIR
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 PROGRAM LIBEXEC_DIR OUT_DIR" >&2
  exit 2
fi
program=$1 libexec=$2 out=$3

rm -rf "$out"
mkdir -p "$out/bin" "$out/libexec/foldmix-plugin-installer"
install -m 0755 "$program" "$out/bin/foldmix-plugin-installer"
for tool in "$libexec"/*; do
  install -m 0755 "$tool" "$out/libexec/foldmix-plugin-installer/"
done
# The program says its version as "foldmix-plugin-installer 1.2.3".
version=$("$program" --version)
version=${version##* }
printf 'Foldmix Plugin Installer bundle\nversion: %s\n' "$version" >"$out/.foldmix-bundle"

#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
# Safe to run again: packages already present are left alone.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang git ca-certificates ccache iproute2
  clang-16 libclang-rt-16-dev llvm-16
  # libraries
  libfmt-dev nlohmann-json3-dev libbrotli-dev brotli libasio-dev
  libarchive-dev libdeflate-dev libcurl4-openssl-dev libplist-dev libplist-utils libsodium-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev libpugixml-dev libxml2-dev
  libutf8proc-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and peers
  googletest libgtest-dev libgmock-dev xvfb xauth x11-utils xdotool imagemagick
  webkit2gtk-driver minisign zip unzip libarchive-tools openssl zstd curl jq python3 time
  # a second XML signature implementation, for the signer's output
  xmlsec1
  # the window as a screen reader reads it: the accessibility bus in a private D-Bus session
  dbus at-spi2-core python3-pyatspi
  # packaging
  dpkg-dev desktop-file-utils
  # page build
  nodejs npm
)

missing=()
for pkg in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
# A machine may already carry its own Node.js; Debian's would only shadow it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [[ $pkg == nodejs || $pkg == npm ]] || filtered+=("$pkg")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  echo "bootstrap: installing ${missing[*]}"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for dir in ui tests/e2e; do
  if [[ -f "$here/$dir/package-lock.json" ]]; then
    stamp="$here/$dir/node_modules/.package-lock.json"
    if [[ ! -f $stamp || "$here/$dir/package-lock.json" -nt $stamp ]]; then
      (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done

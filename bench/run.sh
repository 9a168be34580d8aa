#!/usr/bin/env bash
# Benchmarks of the installer, each figure a ratio against a peer measured
# in the same run on the same inputs (median of $BENCH_RUNS runs, 3 unless
# told). Prints a Markdown table; never fails on a figure.
#
#   bash bench/run.sh
#
# BENCH_BUILD_DIR: the build to use (default build/bench, configured here
# as a Release build when it does not exist yet). BENCH_WORK_DIR: where the
# inputs are made (default: a temporary folder, removed at the end). Ours
# and the peers take turns, run by run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "$repo_root"

build=$(realpath -m "${BENCH_BUILD_DIR:-build/bench}")
runs=${BENCH_RUNS:-3}
# The benchmarks' programs are in a build only with FOLDMIX_BUILD_BENCH; a
# build folder named that lacks it gets it, and keeps its other settings.
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLDMIX_BUILD_TESTS=OFF -DFOLDMIX_BUILD_BENCH=ON >/dev/null
elif ! grep -qx 'FOLDMIX_BUILD_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DFOLDMIX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target benchmarks >/dev/null

if [[ ! -x /usr/bin/time ]]; then
  echo "bench/run.sh needs GNU time (/usr/bin/time, Debian package \"time\")" >&2
  exit 1
fi

work=${BENCH_WORK_DIR:-$(mktemp -d)}
mkdir -p "$work"
cleanup() {
  [[ -n ${vendor_pid:-} ]] && kill "$vendor_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  [[ -z ${BENCH_WORK_DIR:-} ]] && rm -rf "$work"
  return 0
}
trap cleanup EXIT

[[ -f $work/many.zip && -d $work/home-20m ]] || python3 bench/make_data.py "$work"

# Signed inputs, by a signer and a time-stamping authority of our own, so
# that checking them does all the work a vendor's signature needs:
# many-signed.zip, and extension-signed/, the extension folder unpacked from
# its signed package (the vendor service packs a folder; its entries keep
# their bytes, so the signature still holds).
sign_inputs() {
  local pki=$work/signing
  mkdir -p "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/signer.key" -out "$pki/signer.pem" -days 30 \
    -subj "/CN=Foldmix Bench Signer" 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/tsa.key" -out "$pki/tsa.pem" -days 30 \
    -subj "/CN=Foldmix Bench Time Stamping" -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
  local sign=("$build/tools/extension-signer/foldmix-sign-extension" --key "$pki/signer.key" --chain "$pki/signer.pem"
              --tsa-key "$pki/tsa.key" --tsa-cert "$pki/tsa.pem")
  "${sign[@]}" "$work/many.zip" "$work/many-signed.zip" >/dev/null
  "${sign[@]}" "$work/extension" "$work/extension-signed.zxp" >/dev/null
  rm -rf "$work/extension-signed"
  unzip -q "$work/extension-signed.zxp" -d "$work/extension-signed"
}
[[ -f $work/many-signed.zip && -d $work/extension-signed ]] || sign_inputs

# Reads "SECONDS KIB" lines; prints the median of each column.
median_pair() {
  local lines middle=$(((runs + 1) / 2))
  lines=$(cat)
  echo "$(cut -d' ' -f1 <<<"$lines" | sort -g | sed -n "${middle}p") $(cut -d' ' -f2 <<<"$lines" | sort -g | sed -n "${middle}p")"
}

# once PREPARE COMMAND...: runs PREPARE (untimed), then COMMAND; prints its
# wall time in seconds and peak resident memory in KiB (the largest of its
# processes).
once() {
  local prepare=$1
  shift
  eval "$prepare"
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "benchmark command failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

# turns FUNCTION...: calls each FUNCTION (which prints one "SECONDS KIB"
# line) in turn, $runs rounds, so that a slow spell of the machine hits ours
# and the peers alike; prints the medians, "SECONDS KIB" per FUNCTION, on one
# line.
turns() {
  local i f medians=()
  for f in "$@"; do : >"$work/turns-$f"; done
  for ((i = 0; i < runs; i++)); do
    for f in "$@"; do "$f" >>"$work/turns-$f"; done
  done
  for f in "$@"; do medians+=("$(median_pair <"$work/turns-$f")"); rm -f "$work/turns-$f"; done
  echo "${medians[*]}"
}

rows=()
# row NAME PEER OURS_SECONDS OURS_KIB PEER_SECONDS PEER_KIB
row() {
  rows+=("$(awk -v name="$1" -v peer="$2" -v ot="$3" -v om="$4" -v pt="$5" -v pm="$6" 'BEGIN {
    printf "| %s | %s | %.2f s / %.2f s = **%.2f** | %.1f MiB / %.1f MiB = **%.2f** |",
      name, peer, ot, pt, (pt > 0 ? ot / pt : 0), om / 1024, pm / 1024, (pm > 0 ? om / pm : 0) }')")
}

# --- package extraction -----------------------------------------------------
for archive in many few; do
  case $archive in
    many) label="extract 10,000 entries, ~200 MB (deflate)" ;;
    few) label="extract 4 entries of 50 MB (deflate)" ;;
  esac
  out=$work/out
  ours_extract() { once "rm -rf $out" "$build/foldmix-bench-extract" "$work/$archive.zip" "$out"; }
  unzip_extract() { once "rm -rf $out; mkdir -p $out" unzip -o -q "$work/$archive.zip" -d "$out"; }
  bsdtar_extract() { once "rm -rf $out; mkdir -p $out" bsdtar -xf "$work/$archive.zip" -C "$out"; }
  read -r ot om ut um bt bm < <(turns ours_extract unzip_extract bsdtar_extract)
  row "$label" "\`unzip -o -q\`" "$ot" "$om" "$ut" "$um"
  row "$label" "\`bsdtar -xf\`" "$ot" "$om" "$bt" "$bm"
  rm -rf "$out"
done

# --- a package's signatures, checked ----------------------------------------
# The command-line tool as a script runs it; unzip -t inflates every entry
# and checks its CRC.
verify_home=$work/verify-home
ours_verify() {
  HOME=$verify_home once "rm -rf $verify_home; mkdir -p $verify_home" \
    "$build/foldmix-plugin-installer-cli" verify --file "$work/many-signed.zip"
}
unzip_test() { once : unzip -t -q "$work/many-signed.zip"; }
read -r ot om pt pm < <(turns ours_verify unzip_test)
row "verify 10,000 entries, ~200 MB (deflate), signed and timestamped" "\`unzip -t -q\`" "$ot" "$om" "$pt" "$pm"

# --- install end to end from the local vendor service -----------------------
bash tests/doubles/vendor-service/make-ca.sh "$work/pki" >/dev/null
ca=$work/pki/ca.pem
for extension in extension extension-signed; do
  case $extension in
    extension) label="install end to end (package of 2,000 files, ~40 MB unpacked)" ;;
    extension-signed) label="install end to end, the same package signed and timestamped (its signature checked)" ;;
  esac
  rm -f "$work/vendor.port"
  "$build/tests/doubles/vendor-service/foldmix-vendor-service" --cert "$work/pki/server.pem" \
    --key "$work/pki/server.key" --port 0 --port-file "$work/vendor.port" --extension-dir "$work/$extension" \
    --version 1.0.0 2>/dev/null &
  vendor_pid=$!
  for _ in $(seq 600); do [[ -s $work/vendor.port ]] && break; sleep 0.1; done
  origin="https://127.0.0.1:$(cat "$work/vendor.port")"
  cat >"$work/peer-install.sh" <<PEER
set -e
url=\$(curl -sS --cacert "$ca" "$origin/api/v2/config/?key=foldmix_plugin" | jq -r .data.zxp)
curl -sS --cacert "$ca" -o "$work/peer/plugin.zxp" "\$url"
unzip -o -q "$work/peer/plugin.zxp" -d "$work/peer/com.foldmix.illustrator.cep"
PEER
  # Each run starts with nothing waiting to be written: the install writes its
  # files to disk before it puts them in place (the peer does not), and how
  # long that takes depends on what else the machine has left unwritten.
  ours_install() {
    HOME=$work/install-home TMPDIR=$work once "rm -rf $work/install-home; sync" "$build/foldmix-bench-install" \
      "$origin" "$ca"
  }
  peer_install() { once "rm -rf $work/peer; mkdir -p $work/peer; sync" bash "$work/peer-install.sh"; }
  read -r ot om pt pm < <(turns ours_install peer_install)
  row "$label" "\`curl -o\` + \`unzip\`" "$ot" "$om" "$pt" "$pm"
  kill "$vendor_pid"
  wait "$vendor_pid" 2>/dev/null || true
  vendor_pid=
done

# --- diagnostic archive -----------------------------------------------------
for home in home home-20m; do
  case $home in
    home) label="diagnostic archive (2 MiB log, 50 CSXS logs)" ;;
    home-20m) label="diagnostic archive (20 MiB log, 50 CSXS logs)" ;;
  esac
  ours_archive() { HOME=$work/$home once "rm -f $work/$home/Desktop/*.zip" "$build/foldmix-bench-diagnostics"; }
  zip_archive() { (cd "$work/$home" && once "rm -f $work/peer.zip" zip -r -q "$work/peer.zip" Library/Logs); }
  read -r ot om pt pm < <(turns ours_archive zip_archive)
  row "$label" "\`zip -r -q\`" "$ot" "$om" "$pt" "$pm"
done

# --- start-up ---------------------------------------------------------------
# A display of the caller's own when it answers, else a private Xvfb.
if [[ -z ${DISPLAY:-} ]] || ! xdpyinfo >/dev/null 2>&1; then start_xvfb 140; fi
# Start-up varies by a tenth from one start to the next, more than any other
# figure: more starts ($BENCH_STARTUP_RUNS, 9 unless told).
startup_runs=${BENCH_STARTUP_RUNS:-9}
startup_once() {
  rm -rf "$work/startup-home"
  mkdir -p "$work/startup-home"
  python3 bench/startup.py "$1" "$work/startup-home" "${@:2}"
}
ours_startup() { startup_once installer "$build/foldmix-plugin-installer"; }
peer_startup() { startup_once peer "$build/foldmix-bench-minimal-view" "$build/ui-dist"; }
read -r ot om pt pm < <(runs=$startup_runs turns ours_startup peer_startup)
row "start-up to the page's first log line; resident memory of all processes" \
  "minimal WebKitGTK view, same page" "$ot" "$om" "$pt" "$pm"

echo "| benchmark | peer | wall time: ours / peer = ratio | peak memory: ours / peer = ratio |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Median of $runs runs ($startup_runs for start-up); ratio below 1 means the installer is faster or smaller. $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM, build $(basename "$build")."

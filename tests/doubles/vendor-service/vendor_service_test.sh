#!/usr/bin/env bash
# foldmix-vendor-service started as the demo starts it: with a fresh CA, on
# a port it picks, queried with curl trusting only that CA.
#   vendor_service_test.sh PATH_TO_SERVICE
set -uo pipefail

service=$(realpath "$1")
make_ca=$(realpath "$(dirname "${BASH_SOURCE[0]}")/make-ca.sh")
work=$(mktemp -d)
passed=0
failed=0
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "not ok - $name"
  fi
}

"$make_ca" "$work/pki" >/dev/null || { echo "make-ca.sh failed"; exit 1; }
ca=$work/pki/ca.pem

not() { ! "$@" 2>/dev/null; }
quiet() { "$@" >/dev/null 2>&1; }

# start NAME [ARGS...]: runs the service with the test certificate; sets pid
# and origin, stderr goes to $work/NAME.log.
start() {
  local name=$1
  shift
  rm -f "$work/$name.port"
  "$service" --cert "$work/pki/server.pem" --key "$work/pki/server.key" --port 0 \
    --port-file "$work/$name.port" "$@" 2>"$work/$name.log" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    [[ -s $work/$name.port ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s $work/$name.port ]] || { echo "the service did not start:"; cat "$work/$name.log"; exit 1; }
  origin="https://127.0.0.1:$(cat "$work/$name.port")"
}

# stop_with SIGNAL: signals the service and sets status to its exit status.
stop_with() {
  kill -s "$1" "$pid"
  wait "$pid"
  status=$?
}

# get PATH: prints "STATUS BODY" for a GET on the service.
get() {
  curl -sS --cacert "$ca" -o "$work/body" -w '%{http_code}' "$origin$1"
  echo " $(cat "$work/body")"
}
# post PATH DATA: prints the status of a POST on a control route.
post() {
  curl -sS --cacert "$ca" -o /dev/null -w '%{http_code}' --data-binary "$2" "$origin$1"
}
config() { get '/api/v2/config/?key=foldmix_plugin'; }
zxp_url() { curl -sS --cacert "$ca" "$origin/api/v2/config/?key=foldmix_plugin" | jq -r .data.zxp; }
# fetch URL FILE: downloads a package; prints the status.
fetch() { curl -sS --cacert "$ca" -o "$2" -w '%{http_code}' "$1"; }

# --- the version service and the package it points at ----------------------
start main --version 1.2.3
port=$(cat "$work/main.port")
reply=$(curl -sS --cacert "$ca" "$origin/api/v2/config/?key=foldmix_plugin")
expected_url="https://127.0.0.1:$port/packages/foldmix-1.2.3.zxp"
check "config answers code 200, the version and the package address" \
  test "$(jq -c '[.code, .msg, .data.version, .data.zxp]' <<<"$reply")" = "[200,\"ok\",\"1.2.3\",\"$expected_url\"]"
check "the certificate is good for localhost too" \
  test "$(curl -sS --cacert "$ca" -o /dev/null -w '%{http_code}' "https://localhost:$port/api/v2/config/?key=foldmix_plugin")" = 200
check "curl without the test CA refuses the server" \
  not curl -sS -o /dev/null "$origin/api/v2/config/?key=foldmix_plugin"
check "an unknown key is 404" test "$(get '/api/v2/config/?key=other' | cut -c1-3)" = 404
check "a missing key is 404" test "$(get '/api/v2/config/' | cut -c1-3)" = 404

check "the package downloads" test "$(fetch "$expected_url" "$work/a.zxp")" = 200
check "the package holds the folder's contents at its root" \
  test "$(unzip -Z1 "$work/a.zxp" | grep -v '/$' | sort | tr '\n' ' ')" = "CSXS/manifest.xml index.html js/main.js "
check "the package's files are intact" quiet unzip -tq "$work/a.zxp"
manifest=$(unzip -p "$work/a.zxp" CSXS/manifest.xml)
check "the manifest carries the bundle id" grep -q 'ExtensionBundleId="com.foldmix.illustrator.cep"' <<<"$manifest"
check "the manifest carries the served version" grep -q 'ExtensionBundleVersion="1.2.3"' <<<"$manifest"
without_version() { sed 's/ExtensionBundleVersion="[^"]*"/V/'; }
check "the manifest is otherwise unchanged" \
  quiet diff <(without_version <<<"$manifest") \
             <(without_version <"$(dirname "$make_ca")/sample-extension/CSXS/manifest.xml")
check "another version's package is 404" test "$(get /packages/foldmix-9.9.9.zxp | cut -c1-3)" = 404
check "without --extension-key no signature is served" test "$(get /packages/foldmix-1.2.3.zxp.minisig | cut -c1-3)" = 404

# --- changing the version ---------------------------------------------------
check "a new version is accepted" test "$(post /_control/version $'2.0.0-beta.1\n')" = 204
check "config then names the new version" test "$(config | cut -d' ' -f2- | jq -r .data.version)" = 2.0.0-beta.1
check "the package moves to the new version's address" \
  test "$(zxp_url)" = "https://127.0.0.1:$port/packages/foldmix-2.0.0-beta.1.zxp"
check "the new package downloads" test "$(fetch "$(zxp_url)" "$work/b.zxp")" = 200
check "the new package's manifest has the new version" \
  grep -q 'ExtensionBundleVersion="2.0.0-beta.1"' <(unzip -p "$work/b.zxp" CSXS/manifest.xml)
check "the old version's package is gone" test "$(fetch "$expected_url" "$work/old.zxp")" = 404
for bad in '' '../1.0' '1 2' '-1.0'; do
  check "'$bad' is refused as a version" test "$(post /_control/version "$bad")" = 400
done
check "a refused version leaves the current one" test "$(zxp_url)" = "https://127.0.0.1:$port/packages/foldmix-2.0.0-beta.1.zxp"

# --- overriding the next answers --------------------------------------------
check "an override is accepted" \
  test "$(post /_control/next '{"path": "/api/v2/config/", "status": 500, "body": "boom", "times": 2}')" = 204
check "the first overridden request gets it" test "$(config)" = "500 boom"
check "the second overridden request gets it" test "$(config)" = "500 boom"
check "the third request is answered normally" test "$(config | cut -c1-3)" = 200

package=$(zxp_url | sed 's|^https://[^/]*||')
post /_control/next "{\"path\": \"$package\", \"status\": 503}" >/dev/null
check "a package override answers with its status and an empty body" test "$(get "$package")" = "503 "
check "an override on the package leaves config alone" test "$(config | cut -c1-3)" = 200

post /_control/next '{"path": "/api/v2/config/", "status": 200, "body": "{\"code\":500}"}' >/dev/null
check "an override body is sent verbatim" test "$(config)" = '200 {"code":500}'

post /_control/next '{"path": "/api/v2/config/", "delay_ms": 10}' >/dev/null
check "a delay without a status leads to the normal answer" \
  test "$(config | cut -d' ' -f2- | jq -r .data.version)" = 2.0.0-beta.1

# One-sided: a slow machine only makes the client give up sooner. The
# request stays held in the service until it is stopped below.
post /_control/next '{"path": "/api/v2/config/", "status": 200, "delay_ms": 600000}' >/dev/null
curl -sS --cacert "$ca" -o /dev/null --max-time 1 "$origin/api/v2/config/?key=foldmix_plugin" 2>/dev/null
check "a delayed answer keeps the client waiting" test $? -eq 28

post /_control/next '{"path": "/api/v2/config/", "status": 500, "times": 5}' >/dev/null
check "reset is accepted" test "$(post /_control/reset '')" = 204
check "reset drops pending overrides" test "$(config | cut -c1-3)" = 200

while IFS= read -r body; do
  check "override $body is refused" test "$(post /_control/next "$body")" = 400
done <<'CASES'
not json
[]
{"status": 500}
{"path": "no-slash", "status": 500}
{"path": "/_control/reset", "status": 500}
{"path": "/api/v2/config/", "status": 99}
{"path": "/api/v2/config/", "status": "500"}
{"path": "/api/v2/config/", "times": 0}
{"path": "/api/v2/config/", "delay_ms": -1}
{"path": "/api/v2/config/", "stauts": 500}
CASES
check "refused overrides change nothing" test "$(config | cut -c1-3)" = 200

check "requests are logged one line each" \
  grep -q '^vendor: GET /api/v2/config/?key=foldmix_plugin -> 500 (4 bytes)$' "$work/main.log"
check "control requests are logged" grep -q '^vendor: POST /_control/reset -> 204' "$work/main.log"

stop_with TERM
check "SIGTERM stops the service with status 0 while a request is held" test "$status" -eq 0

# --- other extension folders ------------------------------------------------
mkdir -p "$work/ext/CSXS" "$work/ext/assets"
printf "<ExtensionManifest ExtensionBundleId='com.foldmix.illustrator.cep' ExtensionBundleVersion='0.1'/>\n" \
  >"$work/ext/CSXS/manifest.xml"
printf 'icon' >"$work/ext/assets/icon.png"
start ext --extension-dir "$work/ext" --version 3.1.4
fetch "$(zxp_url)" "$work/c.zxp" >/dev/null
check "--extension-dir packs that folder" \
  test "$(unzip -Z1 "$work/c.zxp" | grep -v '/$' | sort | tr '\n' ' ')" = "CSXS/manifest.xml assets/icon.png "
check "a single-quoted version attribute is rewritten" \
  grep -q "ExtensionBundleVersion='3.1.4'" <(unzip -p "$work/c.zxp" CSXS/manifest.xml)
stop_with INT
check "SIGINT stops the service with status 0" test "$status" -eq 0

# --- package signatures ------------------------------------------------------
minisign -G -W -p "$work/extension.pub" -s "$work/extension.key" >/dev/null || { echo "minisign -G failed"; exit 1; }
# The same key marked as protected by a password (scrypt), without the cost
# of deriving one.
{ sed -n 1p "$work/extension.key"
  sed -n 2p "$work/extension.key" | base64 -d | { printf 'EdSc'; tail -c +5; } | base64 -w0
  echo; } >"$work/protected.key"
# signed NAME: downloads the current package and its signature as
# $work/NAME.zxp and $work/NAME.zxp.minisig; prints both statuses.
signed() {
  local url
  url=$(zxp_url)
  echo "$(fetch "$url" "$work/$1.zxp") $(fetch "$url.minisig" "$work/$1.zxp.minisig")"
}
# verifies NAME: whether minisign finds $work/NAME.zxp signed by the key.
verifies() { quiet minisign -V -p "$work/extension.pub" -m "$work/$1.zxp" -x "$work/$1.zxp.minisig"; }

start signing --extension-key "$work/extension.key" --version 5.0.0
check "--extension-key: the signature is served beside the package" test "$(signed first)" = "200 200"
check "--extension-key: minisign verifies the package with the public key" verifies first
check "the trusted comment names the package" \
  grep -qx $'trusted comment: timestamp:[0-9]*\tfile:foldmix-5.0.0.zxp\thashed' "$work/first.zxp.minisig"
check "another version's signature is 404" test "$(get /packages/foldmix-9.9.9.zxp.minisig | cut -c1-3)" = 404

post /_control/version 5.0.1 >/dev/null
check "a new version's package is signed too" test "$(signed second)" = "200 200"
check "minisign verifies the new version's package" verifies second
check "the old version's signature is gone" test "$(get /packages/foldmix-5.0.0.zxp.minisig | cut -c1-3)" = 404

package=$(zxp_url | sed 's|^https://[^/]*||')
post /_control/next "{\"path\": \"$package\", \"status\": 200, \"body\": \"not the package\"}" >/dev/null
check "an altered package is served" test "$(signed altered) $(cat "$work/altered.zxp")" = "200 200 not the package"
check "an altered package keeps the signature of the unaltered one" \
  cmp -s "$work/altered.zxp.minisig" "$work/second.zxp.minisig"
check "minisign refuses the altered package" not verifies altered
stop_with TERM

# --- faults on package downloads -------------------------------------------
start faults --version 4.0.0
package_url=$(zxp_url)
fetch "$package_url" "$work/whole.zxp" >/dev/null
half=$(( $(stat -c %s "$work/whole.zxp") / 2 ))
# download [CURL ARGS...]: curl's exit status for one package download into
# $work/faulted, its response heads in $work/heads.
download() {
  curl -sS --cacert "$ca" -D "$work/heads" -o "$work/faulted" "$@" "$package_url" 2>/dev/null
  echo $?
}
whole() { cmp -s "$work/faulted" "$work/whole.zxp"; }

check "a fault is accepted" test "$(post /_control/fault '{"mode": "reset", "times": 2}')" = 204
check "reset: the first download is reset mid-body" test "$(download)" = 56
check "reset: so is the second" test "$(download)" = 56
check "reset: the third download is whole" test "$(download)" = 0 -a -n "$(whole && echo y)"

post /_control/fault '{"mode": "huge_length"}' >/dev/null
check "huge_length: the body ends long before its length" test "$(download)" = 18
check "huge_length: 5 GiB are announced" grep -qi '^content-length: 5368709120' "$work/heads"
check "huge_length: the package itself is sent" test "$(stat -c %s "$work/faulted")" = "$(stat -c %s "$work/whole.zxp")"

post /_control/fault '{"mode": "redirect_loop"}' >/dev/null
check "redirect_loop: a client following 20 redirects gives up" test "$(download -L --max-redirs 20)" = 47
check "redirect_loop: every answer sends it on" grep -q "GET /packages/foldmix-4.0.0.zxp?hop=20 -> 302" "$work/faults.log"
check "redirect_loop: it ends with the fault" test "$(download -L)" = 0

post /_control/fault '{"mode": "stall", "stall_ms": 300}' >/dev/null
check "stall: a short stall still delivers the whole package" test "$(download)" = 0 -a -n "$(whole && echo y)"
# One-sided, as above: the stall is held until the service stops.
post /_control/fault '{"mode": "stall"}' >/dev/null
check "stall: the client is kept waiting mid-body" test "$(download --max-time 1)" = 28
check "stall: the half before the stall arrived" test "$(stat -c %s "$work/faulted")" = "$half"

post /_control/fault '{"mode": "slow", "piece_ms": 300}' >/dev/null
slow_start=$(date +%s%N)
check "slow: the whole package arrives" test "$(download)" = 0 -a -n "$(whole && echo y)"
check "slow: no piece comes before piece_ms" test $((($(date +%s%N) - slow_start) / 1000000)) -ge 300

post /_control/fault '{"mode": "reset"}' >/dev/null
post /_control/reset '' >/dev/null
check "reset drops a pending fault" test "$(download)" = 0

while IFS= read -r body; do
  check "fault $body is refused" test "$(post /_control/fault "$body")" = 400
done <<'CASES'
not json
{}
{"mode": "explode"}
{"mode": 1}
{"mode": "reset", "stall_ms": 10}
{"mode": "stall", "piece_ms": 10}
{"mode": "slow", "piece_ms": -1}
{"mode": "stall", "stall_ms": -1}
{"mode": "reset", "times": 0}
{"mode": "reset", "when": 1}
CASES
check "refused faults change nothing" test "$(download)" = 0
stop_with TERM
check "SIGTERM stops the service with status 0 while a download stalls" test "$status" -eq 0

start standing --fault reset
package_url=$(zxp_url)
check "--fault: the first download fails" test "$(download)" = 56
check "--fault: every later one too" test "$(download)" = 56
check "--fault: the version service is unaffected" test "$(config | cut -c1-3)" = 200
stop_with TERM

# --- refusing to start ------------------------------------------------------
mkdir -p "$work/noversion/CSXS"
echo "<ExtensionManifest ExtensionBundleId='x'/>" >"$work/noversion/CSXS/manifest.xml"
while IFS='|' read -r expected name args; do
  # shellcheck disable=SC2086
  "$service" --port-file "$work/never.port" $args >/dev/null 2>&1
  check "$name: exit status $expected" test $? -eq "$expected"
done <<CASES
2|no certificate|--key $work/pki/server.key
2|unknown option|--cert $work/pki/server.pem --key $work/pki/server.key --colour
2|bad port|--cert $work/pki/server.pem --key $work/pki/server.key --port 70000
2|unknown fault|--cert $work/pki/server.pem --key $work/pki/server.key --fault explode
1|unreadable certificate|--cert $work/missing.pem --key $work/pki/server.key
1|folder without a manifest|--cert $work/pki/server.pem --key $work/pki/server.key --extension-dir $work/pki
1|manifest without a version|--cert $work/pki/server.pem --key $work/pki/server.key --extension-dir $work/noversion
1|bad version|--cert $work/pki/server.pem --key $work/pki/server.key --version ../x
1|missing extension key|--cert $work/pki/server.pem --key $work/pki/server.key --extension-key $work/missing.key
1|public key as the extension key|--cert $work/pki/server.pem --key $work/pki/server.key --extension-key $work/extension.pub
1|extension key with a password|--cert $work/pki/server.pem --key $work/pki/server.key --extension-key $work/protected.key
CASES
check "a service that did not start writes no port file" test ! -e "$work/never.port"

echo "vendor: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

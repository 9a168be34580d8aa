#!/usr/bin/env bash
# Runs a demo test with a network and an Applications folder of its own, so
# the demo build's tests run side by side:
# - its loopback holds only the ports the test opens, so its local vendor
#   service takes the port the build talks to even while the demo (or another
#   test) holds that port on this machine;
# - the folder above the build's Applications folder is an empty one of its
#   own, seen by this test alone (a mount namespace), so the Illustrator
#   bundles one test writes there are not another's.
# Needs the right to make the namespaces (root). Without it the test shares
# this machine's ports (a taken port is reported by the vendor service's
# start) and waits its turn for the Applications folder.
#
#   private_sandbox.sh APPLICATIONS_DIR COMMAND [ARG...]
set -euo pipefail

if (($# < 2)); then
  echo "usage: private_sandbox.sh APPLICATIONS_DIR COMMAND [ARG...]" >&2
  exit 2
fi
sandbox=$(dirname "$1")
shift
mkdir -p "$sandbox"

if unshare --net --mount true 2>/dev/null; then
  own=$(mktemp -d "${TMPDIR:-/tmp}/foldmix-sandbox-XXXXXX")
  trap 'rm -rf "$own"' EXIT
  # Other accounts the test runs the tool as read the bundles too.
  chmod 755 "$own"
  status=0
  unshare --net --mount -- bash -c 'ip link set lo up && mount --bind "$1" "$2" && shift 2 && exec "$@"' \
    private_sandbox "$own" "$sandbox" "$@" || status=$?
  exit "$status"
fi
echo "private_sandbox: cannot make namespaces here; sharing this machine's ports and waiting for the Applications folder" >&2
exec flock "$sandbox/.lock" "$@"

#!/usr/bin/env bash
# Runs a command in a network namespace of its own: its loopback holds only
# the ports the command opens, so a test's local vendor service can take the
# port its build talks to even while the demo (or anything else) holds that
# port on this machine. Needs the right to make one (root); without it the
# command shares this machine's ports, and a taken port is reported by the
# vendor service's start.
#
#   private_network.sh COMMAND [ARG...]
set -euo pipefail

if (($# == 0)); then
  echo "usage: private_network.sh COMMAND [ARG...]" >&2
  exit 2
fi

if unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' private_network "$@"
fi
echo "private_network: cannot make a network namespace here; sharing this machine's ports" >&2
exec "$@"

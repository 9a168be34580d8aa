#!/usr/bin/env bash
# Sets up this machine, builds the demo and shows the whole product working:
# the local vendor service with its own CA, a sandbox home and Applications
# folder with a sample Illustrator, and the installer window. Without a
# display it runs under Xvfb and writes a screenshot of each state.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo_root"

bash scripts/bootstrap.sh
cmake --preset demo >/dev/null
cmake --build --preset demo --target foldmix-plugin-installer foldmix-vendor-service demo_ca
exec node scripts/demo.mjs

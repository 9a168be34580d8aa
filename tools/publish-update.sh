#!/usr/bin/env bash
# Publishes a bundle as a self-update: packs it as a gzip tar with one
# top-level folder, signs the archive with minisign and writes the update
# manifest naming it.
#   publish-update.sh BUNDLE_DIR VERSION SECRET_KEY UPDATES_DIR BASE_URL TARGET
# BASE_URL is where UPDATES_DIR is served (https://host/plugin-installer);
# TARGET the platform key, e.g. linux-x86_64.
set -euo pipefail

if [[ $# -ne 6 ]]; then
  echo "usage: $0 BUNDLE_DIR VERSION SECRET_KEY UPDATES_DIR BASE_URL TARGET" >&2
  exit 2
fi
bundle=$1 version=$2 key=$3 updates=$4 base=$5 target=$6

mkdir -p "$updates"
archive_name="foldmix-plugin-installer-$version-$target.tar.gz"
archive="$updates/$archive_name"
tar -C "$(dirname "$bundle")" --transform "s|^$(basename "$bundle")|foldmix-plugin-installer|" \
  --owner=0 --group=0 -czf "$archive" "$(basename "$bundle")"
rm -f "$archive.minisig"
minisign -S -s "$key" -m "$archive" -t "foldmix-plugin-installer $version $target" >/dev/null
signature=$(base64 -w0 "$archive.minisig")

python3 - "$version" "$target" "$base/$archive_name" "$signature" >"$updates/latest.json.partial" <<'PY'
import json, sys
from datetime import datetime, timezone
version, target, url, signature = sys.argv[1:]
print(json.dumps({
    "version": version,
    "notes": f"Foldmix Plugin Installer {version}",
    "pub_date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {target: {"url": url, "signature": signature}},
}, indent=2))
PY
mv "$updates/latest.json.partial" "$updates/latest.json"
echo "published $archive_name (version $version, $target)"

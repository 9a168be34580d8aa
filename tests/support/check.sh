# Shared by the shell tests: "ok"/"not ok" lines and their counts.
passed=0
failed=0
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

# The pixel size ImageMagick reads from an image, as WxH.
image_size() { identify -format '%wx%h' "$1" 2>/dev/null; }

# The files under a folder, as sorted paths relative to it.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

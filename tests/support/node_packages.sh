# The npm packages of a test, installed into a cache folder outside the clone
# and kept there while the test's package-lock.json stays the same.
#   . tests/support/node_packages.sh
#   node_packages CACHE FOLDER_OF_PACKAGE_JSON
# Returns 1 when npm cannot install them (the caller skips or fails).
node_packages() {
  local cache=$1 here=$2 want
  want=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
  if [ -d "$cache/node_modules" ] && [ "$(cat "$cache/lock.sha256" 2>/dev/null)" = "$want" ]; then
    return 0
  fi
  mkdir -p "$cache"
  cp "$here/package.json" "$here/package-lock.json" "$cache/"
  (cd "$cache" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || return 1
  echo "$want" >"$cache/lock.sha256"
}

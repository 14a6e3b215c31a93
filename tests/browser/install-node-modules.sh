#!/bin/sh
# Installs the npm packages of the Firefox browser test (package-lock.json beside this script,
# exact versions and checksums) into DEST/node_modules with `npm ci`, once: while DEST holds
# what this lockfile installs it does nothing, offline. puppeteer-core is kept from downloading
# a browser; the test runs the system's Firefox. npm's cache stays in DEST (not in HOME).
# Usage: install-node-modules.sh NPM DEST
set -eu
npm="$1"
dest="$2"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -f "$dest/node_modules/.package-lock.json" ] && [ -f "$dest/installed.lock" ] &&
    cmp -s "$here/package-lock.json" "$dest/installed.lock"; then
    echo "node modules of $dest are those of the lockfile"
    exit 0
fi
mkdir -p "$dest"
rm -f "$dest/installed.lock"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
cd "$dest"
PUPPETEER_SKIP_DOWNLOAD=1 npm_config_update_notifier=false "$npm" ci --no-audit --no-fund \
    --ignore-scripts --cache "$dest/npm-cache"
cp "$here/package-lock.json" "$dest/installed.lock"

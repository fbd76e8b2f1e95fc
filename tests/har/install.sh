#!/bin/sh
# Installs the HAR tools the tests read kurvane-measure's HAR files with
# (har-validator, har-to-k6, pinned by package-lock.json) into DIR, a folder of
# the build: once, and again only when the lock file changes. Without Node.js
# there is nothing to install: the tests that need it say they are skipped.
#   tests/har/install.sh DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
if ! command -v node >/dev/null 2>&1; then
    echo "har tools: node is not installed (Debian: nodejs npm); the HAR consumer tests will be skipped"
    exit 0
fi
stamp="$dir/node_modules/.kurvane-lock"
if [ -f "$stamp" ] && cmp -s "$here/package-lock.json" "$stamp"; then
    exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "har tools: node is installed but npm is not (Debian: npm)" >&2
    exit 1
fi
mkdir -p "$dir"
cp "$here/package.json" "$here/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$stamp"

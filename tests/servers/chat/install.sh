#!/usr/bin/env bash
# Installs the chat application's npm packages exactly as package-lock.json lists them.
# Quick when they are already there: npm runs only when node_modules is missing or the
# lock file changed after the last install.
set -euo pipefail
cd "$(dirname "$0")"

stamp=node_modules/.package-lock.json   # written by every npm install / npm ci
if [ -f "$stamp" ] && [ ! package-lock.json -nt "$stamp" ]; then
    echo "chat server: npm packages up to date"
    exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
    echo "chat server: npm not found; install Node.js 20 with npm" >&2
    exit 1
fi

echo "chat server: installing npm packages"
npm ci --no-audit --no-fund

#!/usr/bin/env bash
# Regenerates the JavaScript rule vectors with Node and fails when they differ from the
# committed tests/vectors/js_rules.json (the file the C++ tests check against).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fresh="$(mktemp)"
trap 'rm -f "$fresh"' EXIT
node "$here/generate.mjs" "$fresh"
if ! diff -u "$here/js_rules.json" "$fresh" > /dev/null; then
  echo "tests/vectors/js_rules.json is out of date: run node tests/vectors/generate.mjs" >&2
  diff -u "$here/js_rules.json" "$fresh" | head -40 >&2
  exit 1
fi
echo "js_rules.json matches what Node computes"

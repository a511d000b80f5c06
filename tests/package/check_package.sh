#!/usr/bin/env bash
# Packages the build with CPack, as scripts/package does, and checks the package with lintian:
# an error, or a warning without an override that gives its reason, fails.
set -euo pipefail
build=$1
out=$2
for tool in cpack dpkg-deb lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed; scripts/install-deps installs what this check needs."
    exit 77
  fi
done
rm -rf "$out"
mkdir -p "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$(ls "$out"/sealpost_*.deb)
echo "Package: $deb"
lintian --fail-on error,warning "$deb"

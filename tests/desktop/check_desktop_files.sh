#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop reads from it.
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
DESTDIR= cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
fail=0
problem() { echo "FAIL: $*"; fail=1; }

# The desktop entry and the AppStream description, validated without any hint.
out=$(desktop-file-validate "$share/applications/sealpost.desktop" 2>&1) || problem "desktop entry: $out"
[ -z "$out" ] || problem "desktop entry: $out"
grep -q '^Icon=sealpost$' "$share/applications/sealpost.desktop" || problem "desktop entry has no Icon"
out=$(appstreamcli validate --no-net "$share/metainfo/com.halvane.Sealpost.metainfo.xml" 2>&1) ||
  problem "metainfo: $out"
if grep -qE '^[EWI]:' <<<"$out"; then problem "metainfo: $out"; fi

# Icons: the scalable ones and every bitmap size, each a PNG of its own size.
for kind in apps/sealpost mimetypes/application-x-sealpost; do
  [ -s "$share/icons/hicolor/scalable/$kind.svg" ] || problem "missing scalable $kind"
  for size in 16 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/$kind.png
    [ -s "$png" ] || { problem "missing $png"; continue; }
    dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
    [ "$dims" = "${size}x${size}" ] || problem "$png is $dims"
  done
done
grep -q 'application/x-sealpost' "$share/mime/packages/sealpost.xml" || problem "MIME type not installed"

# Manual pages, installed compressed, render without warnings.
for page in sealpost sealpost-cli sealpost-certs sealpost-trx; do
  file=$share/man/man1/$page.1.gz
  [ -s "$file" ] || { problem "missing manual page $page"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || problem "manual page $page: $warnings"
done
exit $fail

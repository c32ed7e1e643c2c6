#!/usr/bin/env bash
# The Debian package's costs: its size, its installed size, and the time from
# `quira` (found on PATH, as the application menu starts it) to the score
# panel on screen, under Xvfb beside trayer (bench/tray.sh).
# Usage: bench/package.sh [package, default dist/quira_*.deb from scripts/release]
# Installing takes root; the package is removed again afterwards, and a quira
# package already installed is left alone (nothing measured then).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls dist/quira_*.deb 2>/dev/null | head -n1)}
[ -f "$deb" ] || { echo "no package: run scripts/release first, or name one"; exit 1; }

echo "package: $(( $(stat -c %s "$deb") / 1024 )) KiB ($(basename "$deb"))"
echo "installed size: $(dpkg-deb --field "$deb" Installed-Size) KiB (the package's Installed-Size)"
if [ "$(id -u)" -ne 0 ]; then
  echo "\`quira\` to panel on screen: not measured (installing takes root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' quira 2>/dev/null | grep -q 'install ok installed'; then
  echo "\`quira\` to panel on screen: not measured (a quira package is installed here already)"
  exit 0
fi
dpkg -i "$deb" >/dev/null
trap 'dpkg -r quira >/dev/null 2>&1' EXIT
echo "installed on disk: $(du -sk /opt/quira | cut -f1) KiB under /opt/quira"
bench/tray.sh 1 0 quira | sed -n 's/^exec to panel on screen/`quira` to panel on screen/p'

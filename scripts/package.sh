#!/usr/bin/env bash
# Sets everything up, builds, and writes the Debian package of the application into build/:
# build/quillmere-convertor_<version>_<architecture>.deb. Install it with
#   sudo apt-get install ./build/quillmere-convertor_<version>_<architecture>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
rm -f build/quillmere-convertor_*.deb
if ! log=$(cd build && cpack -G DEB 2>&1); then
  echo "$log" >&2
  exit 1
fi
ls build/quillmere-convertor_*.deb

#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds. Usage: scripts/setup.sh [--sanitize] [--fuzz]
#   --sanitize  build into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
#   --fuzz      build the BMP reader's fuzz target with clang into build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config          # build
  libjpeg62-turbo-dev                        # JPEG encoding, embedded JPEG streams
  libpng-dev                                 # embedded PNG streams
  qt6-base-dev qt6-qpa-plugins libgl-dev     # Qt 6 Widgets, its platform plugins
  libgtest-dev libgmock-dev                  # tests
  libjpeg-turbo-progs                        # cjpeg and djpeg, the reference encoder and decoder
  imagemagick                                # independent BMP writer, screenshots
  fiu-utils                                  # fault injection (fiu-run) in the convert-job tests
  xvfb x11-apps xauth fonts-dejavu-core      # a real window under Xvfb
  x11-utils xdotool                          # window properties and input under Xvfb (tests)
  fonts-wine                                 # Tahoma and MS Sans Serif, the designed fonts
  clang libclang-rt-14-dev                   # the fuzz target
  dpkg-dev file desktop-file-utils appstream # the Debian package, its desktop entry and metadata
  librsvg2-bin                               # rsvg-convert, for ui/resources/make-hicolor-icons.sh
  git
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

kind=normal
for arg in "$@"; do
  case "$arg" in
    --sanitize) kind=asan ;;
    --fuzz) kind=fuzz ;;
    *) echo "setup: unknown option $arg" >&2; exit 2 ;;
  esac
done

# CI treats warnings as errors. Elsewhere the option is left as the build folder has it, so
# that running the tests and then the application does not rebuild everything.
options=()
[ "${CI:-}" = "true" ] && options+=(-DQUILLMERE_WERROR=ON)
jobs=$(nproc)

case "$kind" in
  normal)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
    cmake --build build -j "$jobs" ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON \
      "${options[@]}" >/dev/null
    cmake --build build-asan -j "$jobs" ;;
  fuzz)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLMERE_FUZZ=ON "${options[@]}" >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz_bmp_reader ;;
esac

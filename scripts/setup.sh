#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds. Usage: scripts/setup.sh [--app-only] [--sanitize] [--fuzz]
#   --app-only  only what building and running the application needs: its packages, and the
#               application alone (into build/; a build folder without tests or benchmarks
#               is configured with them off until the first full set-up)
#   --sanitize  build into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
#   --fuzz      build the BMP reader's fuzz target with clang into build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/llvm.sh

# What building and running the application needs.
app_packages=(
  cmake ninja-build g++ pkgconf             # build
  gettext appstream                          # translations of the desktop entry and the metadata
  libjpeg62-turbo-dev                        # JPEG encoding, embedded JPEG streams
  libpng-dev                                 # embedded PNG streams
  qt6-base-dev qt6-qpa-plugins libgl-dev     # Qt 6 Widgets, its platform plugins
  qt6-tools-dev qt6-l10n-tools               # Qt's translation tools: the notification's texts
  libxcb1-dev                                # the launcher's startup id on X11
  qt6-wayland                                # Qt's Wayland platform plugin: a window without XWayland
  fonts-wine                                 # Tahoma and MS Sans Serif, the designed fonts
)
# What the tests, benchmarks, fuzzing, the package and the screenshots need besides.
test_packages=(
  libgtest-dev libgmock-dev                  # tests
  libjpeg-turbo-progs                        # cjpeg and djpeg, the reference encoder and decoder
  imagemagick                                # independent BMP writer, screenshots
  fiu-utils                                  # fault injection (fiu-run) in the convert-job tests
  python3 util-linux e2fsprogs xfsprogs      # the job-limit tests: pictures, namespaces, loop file systems
  exfatprogs exfat-fuse                      # exFAT through FUSE: a destination without unnamed files
  xvfb x11-apps xauth fonts-dejavu-core      # a real window under Xvfb
  x11-utils xdotool                          # window properties and input under Xvfb (tests)
  dbus                                       # dbus-run-session: the desktop tests' own session bus
  libglib2.0-bin xdg-utils                   # gapplication, gio, xdg-mime: D-Bus activation, folder defaults
  "clang-$llvm_version" "libclang-rt-$llvm_version-dev"  # the fuzz target (scripts/llvm.sh)
  "clang-format-$llvm_version"               # the one formatting (scripts/format.sh, the Formatting test)
  "clang-tidy-$llvm_version"                 # each function's complexity (scripts/complexity.sh, a test)
  dpkg-dev debhelper build-essential         # the Debian package (debian/), built as Debian builds it
  file desktop-file-utils                    # the package's executable, desktop entry and metadata
  lintian devscripts                         # lintian and hardening-check on the package
  diffoscope-minimal                         # what differs when two builds of the package do
  qt6-translations-l10n                      # Qt's own texts in the user's language
  librsvg2-bin                               # rsvg-convert, for ui/resources/make-hicolor-icons.sh
  git
)
# What the fuzzing set-up needs besides: llvm-symbolizer, which makes a finding's stack readable.
fuzz_packages=("llvm-$llvm_version")

kind=normal
for arg in "$@"; do
  case "$arg" in
    --app-only) kind=app ;;
    --sanitize) kind=asan ;;
    --fuzz) kind=fuzz ;;
    *) echo "setup: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=("${app_packages[@]}")
[ "$kind" = app ] || packages+=("${test_packages[@]}")
[ "$kind" != fuzz ] || packages+=("${fuzz_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # sudo starts apt-get with an environment of its own: the variable goes through env.
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# CI treats warnings as errors. Elsewhere the option is left as the build folder has it, so
# that running the tests and then the application does not rebuild everything.
options=()
[ "${CI:-}" = "true" ] && options+=(-DQUILLMERE_WERROR=ON)
jobs=$(nproc)

case "$kind" in
  app)
    if [ ! -f build/CMakeCache.txt ]; then
      options+=(-DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCH=OFF)
    fi
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
    cmake --build build -j "$jobs" --target quillmere-convertor ;;
  normal)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLMERE_BUILD_TESTS=ON -DQUILLMERE_BUILD_BENCH=ON "${options[@]}" >/dev/null
    cmake --build build -j "$jobs" ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON \
      "${options[@]}" >/dev/null
    cmake --build build-asan -j "$jobs" ;;
  fuzz)
    CC=clang-$llvm_version CXX=clang++-$llvm_version cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLMERE_FUZZ=ON "${options[@]}" >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz_bmp_reader ;;
esac

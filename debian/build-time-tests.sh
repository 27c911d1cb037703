#!/usr/bin/env bash
# The test suite as a package build runs it (debian/rules, dh_auto_test): everything CTest
# knows but what a clean build chroot cannot or must not do, each left out with its reason.
# Tests that skip themselves where they cannot run (a missing BMP conformance suite, a file
# system without append-only directories, a process that is not root) still skip as they do
# everywhere. Usage: build-time-tests.sh BUILD_DIR JOBS
set -euo pipefail
build=$1 jobs=$2

left_out=()
leave_out() {
  echo "build-time tests: leaving out $1: $2"
  left_out+=("$1")
}
leave_out 'WindowCaptions(WithQtOptions)?\..*' 'needs an X server (the autopkgtest runs the installed program under Xvfb)'
leave_out 'ScaledWindows\..*' 'needs an X server (the autopkgtest runs the installed program under Xvfb)'
leave_out 'Activation\.LaunchTokenUnderXvfb' 'needs an X server (the autopkgtest runs the installed program under Xvfb)'
leave_out 'JobLimits\.(disk-space|no-proc|threads)' 'needs root: a tmpfs mount, a mount namespace, another user'
leave_out 'JobLimits\.(power-cut-ext4|power-cut-xfs|exfat|exfat-sigkill)' 'needs root, loop devices and mounts (exFAT also FUSE)'
leave_out 'package\.debian' 'builds this package itself, with lintian (the project'"'"'s own suite runs it)'
leave_out 'Formatting' 'checks the source with clang-format, a rule for developers, not a property of the build'
leave_out 'CommitMessages' 'checks the check of commit messages, a tool for developers, not a property of the build'
leave_out 'FunctionComplexity' 'checks the source with clang-tidy, a rule for developers, not a property of the build'

exclude=$(IFS='|'; echo "^(${left_out[*]})$")
# A build has no session: Qt gets a runtime folder of its own, removed after the tests.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --timeout 600 \
  -j "$jobs" -E "$exclude"

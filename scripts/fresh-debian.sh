#!/usr/bin/env bash
# Runs a command of this checkout in a fresh Debian as a new user would: a minimal chroot of the
# given release made by mmdebstrap (--variant=minbase, from the mirror this machine's apt uses),
# a new user "builder" with sudo, a clone of this checkout's HEAD in the user's home with
# ../shared beside it when there is one, /tmp on a tmpfs (as Debian 13 mounts it), 1,024 open
# files, and the command run there as that user. The chroot's mounts (/proc, /sys, /dev, /run,
# /tmp) are made in a private mount namespace and a PID namespace of their own, so they and
# every process the command leaves end with it; the chroot, under ${TMPDIR:-/var/tmp} (a few GB),
# is removed afterwards. Nothing of the machine is changed but mmdebstrap, which it installs
# when missing. Only what is committed is cloned. Needs root (or sudo).
# Usage: scripts/fresh-debian.sh RELEASE COMMAND...
#   RELEASE  bookworm, trixie, or 12, 13
#   e.g.     bash scripts/fresh-debian.sh trixie bash scripts/test.sh
# The command's exit status is the script's. CI=true is passed through to the command.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: scripts/fresh-debian.sh RELEASE COMMAND..." >&2; exit 2; }
release=$1
shift
case "$release" in
  12) release=bookworm ;;
  13) release=trixie ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  exec sudo env CI="${CI:-}" TMPDIR="${TMPDIR:-}" bash "$0" "$release" "$@"
fi
user=builder

if ! command -v mmdebstrap >/dev/null; then
  echo "fresh-debian: installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
fi

# The mirrors of this machine's apt (one-line and deb822 lists): the first of Debian's archive
# and of its security archive, else Debian's own addresses.
uris=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
  awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }'
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '$1 == "URIs:" { print $2 }')
mirror=$(grep -E '/debian/?$' <<<"$uris" | head -n 1 || true)
security=$(grep -E '/debian-security/?$' <<<"$uris" | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillmere-fresh-debian.XXXXXX")
root=$work/root
chmod 755 "$work"  # apt's download user reaches the chroot's lists
# The mounts live in the namespace below and end with it; only files are left to remove here.
cleanup() {
  if findmnt -rn -o TARGET | grep -qF "$work"; then
    echo "fresh-debian: a mount under $work is still there; it is left as it is" >&2
    return
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "fresh-debian: a minimal Debian $release from $mirror"
mmdebstrap --variant=minbase --include=sudo,ca-certificates,git \
  --customize-hook="chroot \"\$1\" useradd --create-home --shell /bin/bash --groups sudo $user" \
  --customize-hook="echo '$user ALL=(ALL:ALL) NOPASSWD: ALL' >\"\$1/etc/sudoers.d/$user\"" \
  "$release" "$root" \
  "deb $mirror $release main" "deb $mirror $release-updates main" \
  "deb $security $release-security main"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "127.0.1.1 $(uname -n)" >>"$root/etc/hosts"  # sudo looks the host's name up

home=$root/home/$user
git clone --quiet --no-hardlinks . "$home/quillmere"
if [ -d ../shared ]; then
  cp -r ../shared "$home/shared"
fi
chroot "$root" chown -R "$user:$user" "/home/$user"

inner=$(printf '%q ' "$@")
unshare --mount --propagation private --pid --fork bash -euo pipefail -c '
  root=$1 user=$2 command=$3 ci=$4
  # The root of the chroot a mount point of its own, as the root of a system is: a mount
  # namespace made inside it (unshare -m, as some tests make one) needs one.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
  mkdir -m 1777 "$root/run/lock"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
  ulimit -S -n 1024
  exec chroot "$root" runuser --login "$user" -c "cd ~/quillmere && CI=$ci $command"
' fresh-debian "$root" "$user" "$inner" "${CI:-}"

#!/usr/bin/env bash
# What a newcomer meets on a bare machine: makes a minimal Debian 12 root
# with debootstrap, copies the work tree in, and runs the README's first
# command and then every command of its Installing, Python and C++ sections
# (its indented blocks, in order) inside it, once as root without sudo and
# once as a user with sudo, side by side. The commands are read from the
# README itself, so that what it says is what is run. An interactive
# `/usr/bin/python3` is given the README's next Python example on its
# standard input. Afterwards the tree must hold nothing that git would
# take for a new file. With --tests both passes also run the README's
# second command, scripts/test.sh, after the first, as CI does (CI=true:
# the tests whose conditions it provides must run).
#
#   sudo bash scripts/bare_install_check.sh [--tests] [MIRROR]
#
# Needs root (debootstrap, chroot, mounts) and Debian's mirror. Each root is
# a mount point of its own, as a machine's / is, which the tests of a full
# disk need. Takes about a minute and a half on 15 CPUs, eight minutes with
# --tests; not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
with_tests=0
if [ "${1:-}" = --tests ]; then
  with_tests=1
  shift
fi
mirror=${1:-http://deb.debian.org/debian}
if [ "$(id -u)" -ne 0 ]; then
  echo "bare_install_check.sh: needs root, for debootstrap and chroot" >&2
  exit 1
fi
bash scripts/install_packages.sh debootstrap git
# Below the machine's other work.
renice -n 10 $$ >/dev/null

work=$(mktemp -d /tmp/morvanta_bare_XXXXXX)
# Each pass's log outlives the roots.
logs=$(mktemp -d /tmp/morvanta_bare_logs_XXXXXX)
passes=(root user)
# Mounts first, and the files only when nothing is mounted under the work
# directory any more: a /dev still bound inside would go with them.
cleanup() {
  local pass
  for pass in "${passes[@]}"; do
    if mountpoint -q "$work/$pass" 2>/dev/null; then umount -R "$work/$pass"; fi
  done
  if grep -q " $work/" /proc/mounts; then
    echo "bare_install_check.sh: still mounted under $work; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# The README's first command (and its second, the tests, with --tests),
# then the indented lines of its Installing,
# Python (the Dask cluster's section apart) and C++ sections, as a script,
# fenced blocks left out; a `/usr/bin/python3` alone reads the next
# ```python block.
readme_steps() {
  awk '
    /^```/ && !in_fence {
      in_fence = 1
      if (want_python && /^```python/) { in_python = 1; print "<<'"'"'PYTHON'"'"'" }
      next
    }
    /^```/ { in_fence = 0; if (in_python) { in_python = want_python = 0; print "PYTHON" } next }
    in_python { print; next }
    in_fence { next }
    /^## / || /^### / {
      heading = 1
      section = $0; sub(/^#+ /, "", section)
      collect = (section == "Installing" || section == "Python" || section == "C++")
      next
    }
    /^    [^ ]/ || (continued && /^    /) {
      line = substr($0, 5)
      if (!heading) { if (shown++ < (tests ? 2 : 1)) print line; next }
      if (!collect) next
      if (line ~ /\/usr\/bin\/python3$/) { printf "%s ", line; want_python = 1; next }
      print line
      continued = (line ~ /\\$/)
      next
    }
    { continued = 0 }
  ' tests="$with_tests" "$1"
}

steps=$work/steps.sh
{
  echo 'set -euo pipefail'
  echo 'cd "$HOME/morvanta_pso"'
  echo 'set -x'
  if [ "$with_tests" = 1 ]; then echo 'export CI=true'; fi
} >"$steps"
header_lines=$(wc -l <"$steps")
readme_steps README.md >>"$steps"
grep -q 'run_example' "$steps" || { echo "bare_install_check.sh: the README's first command is not there" >&2; exit 1; }
echo "bare_install_check.sh: the README's commands, as run:"
tail -n +"$((header_lines + 1))" "$steps" | sed 's/^/    /'

echo "bare_install_check.sh: a minimal Debian 12 root from $mirror"
start=$SECONDS
debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$work/base/etc/resolv.conf"
# sudo looks its host up.
echo "127.0.1.1 $(hostname)" >>"$work/base/etc/hosts"
echo "bare_install_check.sh: debootstrap took $((SECONDS - start)) s"

# copy_tree DIR: the work tree's files that git tracks or would track, into DIR.
copy_tree() {
  mkdir -p "$1"
  git -C "$source_dir" ls-files -z -co --exclude-standard |
    (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$1"
}

# run_pass NAME: a root of its own, and the steps in it.
run_pass() {
  local pass=$1 root=$work/$1 home
  cp -a "$work/base" "$root"
  mount --bind "$root" "$root"
  mount --make-private "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  local path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  if [ "$pass" = root ]; then
    home=/root
    copy_tree "$root$home/morvanta_pso"
    chmod 700 "$root$home"
    cp "$steps" "$root/tmp/steps.sh"
    chroot "$root" env -i HOME=$home USER=root LOGNAME=root PATH=$path LANG=C.UTF-8 \
      bash /tmp/steps.sh
  else
    home=/home/dev
    chroot "$root" env -i PATH=$path bash -c "
      set -e
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo >/dev/null
      useradd -m -s /bin/bash dev
      echo 'dev ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/dev"
    copy_tree "$root$home/morvanta_pso"
    chroot "$root" chown -R dev:dev $home/morvanta_pso
    cp "$steps" "$root/tmp/steps.sh"
    chroot "$root" runuser -u dev -- env -i HOME=$home USER=dev LOGNAME=dev PATH=/usr/local/bin:/usr/bin:/bin \
      LANG=C.UTF-8 bash /tmp/steps.sh
  fi
  # Whatever the commands left in the tree, git ignores.
  local left
  left=$(cd "$root$home/morvanta_pso" && find . -type f -newer "$root/tmp/steps.sh" -printf '%P\n' |
    git -C "$source_dir" check-ignore --no-index -v -n --stdin | sed -n 's/^::\t//p')
  if [ -n "$left" ]; then
    echo "left in the tree, not ignored:" >&2
    echo "$left" >&2
    return 1
  fi
}

pids=()
for pass in "${passes[@]}"; do
  run_pass "$pass" >"$logs/$pass.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!passes[@]}"; do
  if wait "${pids[$i]}"; then
    echo "bare_install_check.sh: as ${passes[$i]}: ok"
  else
    failed=1
    echo "bare_install_check.sh: as ${passes[$i]}: FAILED; the end of its log:" >&2
    tail -40 "$logs/${passes[$i]}.log" >&2
  fi
done
echo "bare_install_check.sh: $((SECONDS - start)) s in all; the logs are in $logs"
exit "$failed"

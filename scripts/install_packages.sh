#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing, as root or
# through sudo. A name with a slash is a package file (./build/x.deb), which
# is installed every time, with the packages it depends on.
#
#   bash scripts/install_packages.sh PACKAGE... [./FILE.deb...]
set -euo pipefail
missing=()
for p in "$@"; do
  case $p in
    */*) missing+=("$p") ;;
    *) dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p") ;;
  esac
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}; run this as root, or where sudo is installed." >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  # sudo drops the environment, so the front end is set inside it.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

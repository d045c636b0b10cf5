#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are
# missing. Usage: scripts/deps.sh [base|fuzz|mingw|xvfb]...  (base is always in)
set -euo pipefail

pkgs=(cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libsquish-dev libgif-dev libstb-dev libpng-dev libsdl2-dev nlohmann-json3-dev
      abigail-tools help2man pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest)
for set in "$@"; do
  case "$set" in
    base) ;;
    fuzz) pkgs+=(clang-14 libclang-rt-14-dev) ;;
    mingw) pkgs+=(g++-mingw-w64-i686 wine wine32:i386) ;;
    xvfb) pkgs+=(xvfb) ;;
    *) echo "deps.sh: unknown set $set" >&2; exit 1 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
for p in "${missing[@]}"; do
  case "$p" in
    *:i386) dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386 ;;
  esac
done
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

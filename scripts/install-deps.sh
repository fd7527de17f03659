#!/usr/bin/env bash
# Installs every Debian package the builds, tests and test fixtures need, on a
# fresh Debian 12 machine, as root. Safe to run again: when everything is
# present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # native build
  cmake ninja-build g++ pkg-config python3 git
  libgtest-dev libgmock-dev
  zlib1g-dev liblzma-dev libzstd-dev libflac-dev libzip-dev
  libcurl4-openssl-dev libssl-dev openssl
  # Windows cross build and running it
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine wine64
  # the X display of the Windows GUI tests (cmake/test-display.sh)
  xvfb xauth
  # the face drawn for "Segoe UI" in the prefix (cmake/wine-run.sh.in)
  fonts-open-sans
  # cross-building the Windows dependencies from Debian's sources
  dpkg-dev
  # fuzzing and the stand-in compiler toolchain
  clang-19 lld-19 llvm-19 libclang-rt-19-dev
  # real tools that make and check test inputs
  mame-tools xorriso genisoimage icoutils pngcheck python3-zstandard
  # a decimal-comma locale for the tests of locale-proof numbers
  locales
)
# The locale those tests switch to, in the form `locale -a` lists it.
TEST_LOCALE=de_DE.UTF-8
has_locale() { locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

sources=/etc/apt/sources.list.d/debian.sources
need_src=0
if [ -f "$sources" ] && grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$sources"; then
  need_src=1
fi

need_locale=1
has_locale && need_locale=0

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && [ $need_locale -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || echo "These packages are missing: ${missing[*]}." >&2
  [ $need_locale -eq 0 ] || echo "The locale $TEST_LOCALE is missing." >&2
  echo "Run this script as root to install them." >&2
  exit 1
fi

if [ $need_src -eq 1 ]; then
  # Source packages are needed to cross-build the Windows libraries.
  sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$sources"
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ $need_src -eq 1 ]; then
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ $need_locale -eq 1 ]; then
  # Debian generates the locales named in locale.gen; enable ours there once.
  if grep -qE "^#[[:space:]]*$TEST_LOCALE UTF-8" /etc/locale.gen; then
    sed -i -E "s/^#[[:space:]]*($TEST_LOCALE UTF-8)/\\1/" /etc/locale.gen
  elif ! grep -qE "^$TEST_LOCALE UTF-8" /etc/locale.gen; then
    echo "$TEST_LOCALE UTF-8" >> /etc/locale.gen
  fi
  locale-gen
fi

#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build from Debian's
# source packages, with Debian's patches applied, as static Release libraries
# for x86_64-w64-mingw32 (the -posix MinGW-w64 compilers, cmake/mingw-w64.cmake):
#
#   GoogleTest (gtest, gmock)  source package googletest
#   liblzma                    source package xz-utils
#   libzstd                    source package libzstd
#   libFLAC                    source package flac
#   libzip (with MinGW zlib)   source package libzip
#
# They go into one prefix outside the clone, named after the versions built:
#   ${TUNDREL_DEPS_ROOT:-/var/cache/tundrel}/windeps-<hash>/{include,lib,lib/cmake/...}
# The prefix is finished when its .complete stamp exists; a later run then does
# nothing but print it. Downloaded source packages stay in <root>/sources, so
# that later runs need no network. Progress goes to standard error; the last
# line of standard output is the prefix:
#
#   WINDEPS=$(bash scripts/build-windows-deps.sh | tail -n1)
#   TUNDREL_WINDEPS=$WINDEPS cmake --preset windows
#
# Run as root on Debian 12 after scripts/install-deps.sh (compilers, cmake,
# ninja, dpkg-dev, libz-mingw-w64-dev, deb-src enabled). Non-interactive, safe
# to run again and from two shells at once (the second waits for the first).
#
# Using the prefix (CMAKE_PREFIX_PATH=<prefix> with the toolchain file):
#   find_package(GTest)            GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main
#   find_package(liblzma CONFIG)   liblzma::liblzma   (carries LZMA_API_STATIC)
#   find_package(zstd CONFIG)      zstd::libzstd_static
#   add_library(Ogg::ogg INTERFACE IMPORTED)   # FLAC's config asks for Ogg
#   find_package(FLAC CONFIG)      FLAC::FLAC         (define FLAC__NO_DLL)
#   find_package(ZLIB)             ZLIB::ZLIB, with ZLIB_USE_STATIC_LIBS ON
#   find_package(libzip CONFIG)    libzip::zip        (zipconf.h defines ZIP_STATIC)
#
# Pitfalls met here, beyond those in the design notes:
# - `apt-get source --download-only` of a security update can fail with 404
#   (seen: libzstd 1.5.4+dfsg2-5+deb12u1): the security archive lists the
#   version, but its .orig and .debian tarballs are not served. The versions
#   are therefore tried newest first and the first one whose files download is
#   built; a 404 is remembered in <root>/sources, so later runs neither retry
#   it nor need the network. Other failures (no network) are not remembered.
# - apt-get exits 100 when any file fails; success is taken as exit code 0
#   plus the .dsc on disk. As root it warns that the download is unsandboxed
#   (the _apt user cannot write the folder); that is harmless.
# - With CMAKE_FIND_ROOT_PATH_MODE_* ONLY, a CMAKE_PREFIX_PATH folder outside
#   the find roots is re-rooted under the sysroot and never found; the
#   toolchain file adds the CMAKE_PREFIX_PATH folders to the roots.
# - liblzma's CMake build builds xz and xzdec by default: only its liblzma
#   target is built, and only the liblzma_Development component installed.
# - libzip's config file is libzip-config.cmake (not libzipConfig.cmake); its
#   static build writes ZIP_STATIC into zipconf.h, so users need no define.
# - FLAC 1.4 builds libFLAC++ and man pages by default; both are off
#   (BUILD_CXXLIBS, INSTALL_MANPAGES), the project uses the C API only. It
#   installs the FLAC++ headers even so; they are removed. Its exported
#   FLAC::FLAC target does carry FLAC__NO_DLL, so the define is needed only by
#   code that includes FLAC's headers without linking FLAC::FLAC.
# - libzip opens an empty file as an empty archive, not as ZIP_ER_NOZIP.
# - liblzma picks Windows Vista threads by itself under MinGW (no winpthread);
#   GoogleTest turns pthreads off for MinGW (GTEST_HAS_PTHREAD=0) by itself.
# - Wine prints "failed to open ...syswow64\rundll32.exe" when it makes a
#   prefix without its 32-bit part; harmless for 64-bit programs.
set -euo pipefail

# Everything but the final prefix line goes to standard error.
exec 3>&1 1>&2

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$here/cmake/mingw-w64.cmake
root=${TUNDREL_DEPS_ROOT:-/var/cache/tundrel}
triple=x86_64-w64-mingw32
jobs=$(nproc)
packages=(googletest xz-utils libzstd flac libzip)
# Bump when the way the libraries are built changes, so a new prefix is made.
recipe=1

say() { echo "build-windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

for tool in "$triple-gcc-posix" "$triple-g++-posix" "$triple-windres" "$triple-objdump" \
            cmake ninja dpkg-source apt-get apt-cache sha256sum flock; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing. Run scripts/install-deps.sh as root first."
done
[ -f /usr/$triple/lib/libz.a ] ||
  die "The MinGW zlib (libz-mingw-w64-dev) is missing. Run scripts/install-deps.sh as root first."
[ -f "$toolchain" ] || die "$toolchain is missing."

mkdir -p "$root/sources"
exec 9>"$root/.lock"
flock 9

# --- which versions -----------------------------------------------------------

updated=0
apt_update_once() {
  [ $updated -eq 0 ] || return 1
  updated=1
  say "refreshing the package lists (apt-get update)"
  DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 || say "apt-get update failed; going on with the lists at hand"
}

# Versions of a source package that apt knows, newest first.
source_versions() {
  local vs=() v best i
  while read -r v; do [ -n "$v" ] && vs+=("$v"); done < <(
    apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  while [ ${#vs[@]} -gt 0 ]; do
    best=0
    for i in "${!vs[@]}"; do
      dpkg --compare-versions "${vs[$i]}" gt "${vs[$best]}" && best=$i
    done
    echo "${vs[$best]}"
    unset 'vs[best]'
    vs=("${vs[@]}")
  done
}

# The folder holding name=version's downloaded files, or failure.
# Fetches it when it is neither here nor known to be missing from the archive.
fetch_source() {
  local name=$1 v=$2 dir=$root/sources/${1}_${2#*:} out rc
  if [ -f "$dir/.fetched" ]; then echo "$dir"; return 0; fi
  [ -f "$dir.unserved" ] && return 1
  rm -rf "$dir" && mkdir -p "$dir"
  say "fetching the source package $name=$v"
  set +e
  out=$(cd "$dir" && apt-get source --download-only -q "$name=$v" 2>&1)
  rc=$?
  set -e
  if [ $rc -eq 0 ] && [ -f "$dir/${name}_${v#*:}.dsc" ]; then
    touch "$dir/.fetched"
    echo "$dir"
    return 0
  fi
  rm -rf "$dir"
  if grep -q ' 404 ' <<<"$out"; then
    say "$name=$v is listed but its files are not served; trying an older version"
    touch "$dir.unserved"
  else
    say "fetching $name=$v failed:"
    grep -E '^(E|W):' <<<"$out" | grep -v "_apt" >&2 || true
  fi
  return 1
}

# Sets resolved[name]=version and srcdir[name]=folder for the newest version
# whose files are at hand or can be fetched.
declare -A resolved srcdir
resolve() {
  local name=$1 v d attempt
  for attempt in 1 2; do
    local versions
    versions=$(source_versions "$name")
    for v in $versions; do
      if d=$(fetch_source "$name" "$v"); then
        resolved[$name]=$v
        srcdir[$name]=$d
        return 0
      fi
    done
    apt_update_once || break
  done
  if [ -z "${versions:-}" ]; then
    die "apt knows no source package $name: deb-src must be on in /etc/apt/sources.list.d/debian.sources (scripts/install-deps.sh turns it on)."
  fi
  die "No version of the source package $name could be fetched ($(echo $versions)). Check the network and run again."
}

for p in "${packages[@]}"; do resolve "$p"; done

key_text=$(for p in "${packages[@]}"; do echo "$p=${resolved[$p]}"; done; echo "recipe=$recipe")
prefix=$root/windeps-$(printf '%s\n' "$key_text" | sha256sum | cut -c1-12)

if [ -f "$prefix/.complete" ]; then
  say "up to date: $prefix"
  echo "$prefix" >&3
  exit 0
fi

# --- build --------------------------------------------------------------------

start=$(date +%s)
say "building into $prefix with $jobs jobs:"
printf '  %s\n' $key_text >&2

rm -rf "$prefix" "$root"/build.*
work=$(mktemp -d "$root/build.XXXXXX")
ok=0
cleanup() {
  if [ $ok -eq 1 ]; then rm -rf "$work"; else say "failed; the build folder is kept at $work"; fi
}
trap cleanup EXIT
mkdir -p "$work/logs"
# Keep the random build folder's name out of the objects (__FILE__ in
# GoogleTest's messages, assertions), so builds on two machines agree.
prefix_map="-ffile-prefix-map=$work/src/="

# run <log name> <command...>: the output goes to a log, shown when it fails.
run() {
  local log=$work/logs/$1.log; shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    die "this step failed: $* (full log: $log)"
  fi
}

unpack() {
  local name=$1 dest=$work/src/$1
  mkdir -p "$work/src"
  run "$name" dpkg-source --no-copy -x "${srcdir[$name]}/${name}_${resolved[$name]#*:}.dsc" "$dest"
  echo "$dest"
}

# cmake_build <name> <source folder> [cmake -D options...]
cmake_configure() {
  local name=$1 src=$2; shift 2
  run "$name" cmake -S "$src" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" \
    "$@"
}

t0=$(date +%s)
say "googletest ${resolved[googletest]}"
src=$(unpack googletest)
cmake_configure googletest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
run googletest cmake --build "$work/build/googletest" -j "$jobs"
run googletest cmake --install "$work/build/googletest"

say "xz-utils ${resolved[xz-utils]} (liblzma only)"
src=$(unpack xz-utils)
cmake_configure xz-utils "$src"
run xz-utils cmake --build "$work/build/xz-utils" -j "$jobs" --target liblzma
run xz-utils cmake --install "$work/build/xz-utils" --component liblzma_Development

say "libzstd ${resolved[libzstd]}"
src=$(unpack libzstd)
cmake_configure libzstd "$src/build/cmake" \
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
  -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF
run libzstd cmake --build "$work/build/libzstd" -j "$jobs"
run libzstd cmake --install "$work/build/libzstd"

say "flac ${resolved[flac]} (libFLAC only)"
src=$(unpack flac)
cmake_configure flac "$src" \
  -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF \
  -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DBUILD_UTILS=OFF -DINSTALL_MANPAGES=OFF
run flac cmake --build "$work/build/flac" -j "$jobs"
run flac cmake --install "$work/build/flac"
# FLAC installs the FLAC++ headers even without libFLAC++.
rm -rf "$prefix/include/FLAC++"

say "libzip ${resolved[libzip]}"
src=$(unpack libzip)
cmake_configure libzip "$src" \
  -DZLIB_USE_STATIC_LIBS=ON \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
run libzip cmake --build "$work/build/libzip" -j "$jobs"
run libzip cmake --install "$work/build/libzip"
say "libraries built in $(( $(date +%s) - t0 )) s"

# --- verify -------------------------------------------------------------------

for f in lib/libgtest.a lib/libgtest_main.a lib/libgmock.a lib/libgmock_main.a \
         lib/cmake/GTest/GTestConfig.cmake \
         lib/liblzma.a include/lzma.h lib/cmake/liblzma/liblzma-config.cmake \
         lib/libzstd.a include/zstd.h lib/cmake/zstd/zstdConfig.cmake \
         lib/libFLAC.a include/FLAC/stream_decoder.h \
         lib/libzip.a include/zip.h include/zipconf.h lib/cmake/libzip/libzip-config.cmake; do
  [ -f "$prefix/$f" ] || die "the prefix lacks $f"
done
[ -f "$prefix/lib/cmake/FLAC/FLACConfig.cmake" ] || [ -f "$prefix/lib/cmake/FLAC/flac-config.cmake" ] ||
  die "the prefix lacks FLAC's CMake config"
grep -q 'zstd::libzstd_static' "$prefix"/lib/cmake/zstd/*.cmake || die "zstd's config has no zstd::libzstd_static"
if find "$prefix" \( -name '*.exe' -o -name '*.dll' -o -name '*.dll.a' \) | grep -q .; then
  die "the prefix holds programs or DLLs: $(find "$prefix" \( -name '*.exe' -o -name '*.dll' -o -name '*.dll.a' \) | tr '\n' ' ')"
fi

say "checking the prefix with a small CMake project"
t="$work/check"
mkdir -p "$t"
cat >"$t/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(windeps_check C CXX)
find_package(GTest REQUIRED)
find_package(liblzma CONFIG REQUIRED)
find_package(zstd CONFIG REQUIRED)
# FLAC's config asks for Ogg even when FLAC was built without it.
if(NOT TARGET Ogg::ogg)
  add_library(Ogg::ogg INTERFACE IMPORTED)
endif()
find_package(FLAC CONFIG REQUIRED)
# libzip's static library needs zlib, which its config does not look for.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
add_executable(check check.cpp)
target_compile_definitions(check PRIVATE FLAC__NO_DLL)
target_link_libraries(check PRIVATE GTest::gmock GTest::gtest_main liblzma::liblzma
  zstd::libzstd_static FLAC::FLAC libzip::zip ZLIB::ZLIB)
EOF
cat >"$t/check.cpp" <<'EOF'
#include <FLAC/stream_decoder.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

TEST(Windeps, EachLibraryWorks) {
  const std::string text(4000, 'x');

  std::vector<char> z(ZSTD_compressBound(text.size()));
  size_t zn = ZSTD_compress(z.data(), z.size(), text.data(), text.size(), 3);
  ASSERT_FALSE(ZSTD_isError(zn));
  std::string back(text.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), z.data(), zn), text.size());
  EXPECT_EQ(back, text);

  std::vector<uint8_t> x(lzma_stream_buffer_bound(text.size()));
  size_t xn = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    x.data(), &xn, x.size()), LZMA_OK);
  EXPECT_GT(xn, 0u);

  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  ASSERT_NE(d, nullptr);
  FLAC__stream_decoder_delete(d);

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  ASSERT_NE(src, nullptr);
  // libzip reads an empty file as an empty archive.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  ASSERT_NE(za, nullptr) << zip_error_strerror(&ze);
  EXPECT_EQ(zip_get_num_entries(za, 0), 0);
  zip_discard(za);  // also frees src
  zip_error_fini(&ze);

  EXPECT_THAT(std::string(zlibVersion()), ::testing::StartsWith("1."));
}
EOF
run check cmake -S "$t" -B "$t/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
run check cmake --build "$t/build" -j "$jobs"
exe=$t/build/check.exe

# Only Windows' own DLLs may be imported: anything else would have to ship
# beside the program.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|bcrypt|ws2_32|crypt32|secur32|ntdll|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
imports=$("$triple-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
say "check.exe imports: $(echo $imports)"
bad=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -Ev "$system_dlls" || true)
[ -z "$bad" ] || die "check.exe needs DLLs that are not part of Windows: $(echo $bad)"

if command -v wine >/dev/null; then
  say "running check.exe under Wine"
  wp=$work/wineprefix
  mkdir -p "$wp"
  if ! out=$(WINEPREFIX=$wp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
             timeout 300 wine "$exe" --gtest_brief=1 2>&1); then
    echo "$out" >&2
    die "check.exe failed under Wine"
  fi
  grep -q 'PASSED.*1 test' <<<"$out" || { echo "$out" >&2; die "check.exe did not report its test as passed"; }
  say "check.exe passed under Wine"
  # Wine leaves its server running for a few seconds; end it before the prefix goes.
  WINEPREFIX=$wp wineserver -k 2>/dev/null || true
else
  say "wine is not installed; check.exe was linked but not run"
fi

printf '%s\n' "$key_text" >"$prefix/.complete"
ok=1
say "done in $(( $(date +%s) - start )) s: $prefix"
echo "$prefix" >&3

# The codec libraries of the CHD reader: zlib (raw deflate), liblzma (raw
# LZMA1), libzstd and libFLAC. Sets TUNDREL_CODEC_LIBS to their link targets.
#
# Linux: Debian's -dev packages, through pkg-config (zlib through CMake's
# FindZLIB). Windows: the static libraries that scripts/build-windows-deps.sh
# cross-builds into the prefix given as CMAKE_PREFIX_PATH, through their CMake
# packages (liblzma writes no .pc file there).
include_guard(GLOBAL)

if(WIN32)
  # The targets are looked up from other folders too (everything that links
  # disc), so make them global.
  set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
  # Only the static zlib: its import library would tie the programs to zlib1.dll.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(liblzma CONFIG REQUIRED)
  find_package(zstd CONFIG REQUIRED)
  # FLAC was built without Ogg, but its package config asks for it.
  if(NOT TARGET Ogg::ogg)
    add_library(Ogg::ogg INTERFACE IMPORTED GLOBAL)
  endif()
  find_package(FLAC CONFIG REQUIRED)
  unset(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL)
  if(NOT TARGET zstd::libzstd_static)
    message(FATAL_ERROR "The zstd package in CMAKE_PREFIX_PATH has no static library (zstd::libzstd_static).")
  endif()
  # Static FLAC: without this its headers declare dllimport symbols.
  add_compile_definitions(FLAC__NO_DLL)
  set(TUNDREL_CODEC_LIBS ZLIB::ZLIB liblzma::liblzma zstd::libzstd_static FLAC::FLAC)
else()
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TUNDREL_LZMA REQUIRED IMPORTED_TARGET GLOBAL liblzma)
  pkg_check_modules(TUNDREL_ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
  pkg_check_modules(TUNDREL_FLAC REQUIRED IMPORTED_TARGET GLOBAL flac)
  set(TUNDREL_CODEC_LIBS ZLIB::ZLIB PkgConfig::TUNDREL_LZMA PkgConfig::TUNDREL_ZSTD PkgConfig::TUNDREL_FLAC)
endif()

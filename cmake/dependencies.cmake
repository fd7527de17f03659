# Third-party libraries. On Linux they come from Debian's -dev packages; for
# the Windows build scripts/build-windows-deps.sh cross-builds them into a
# prefix that the windows preset passes as CMAKE_PREFIX_PATH.
include(${CMAKE_SOURCE_DIR}/cmake/windeps.cmake)
if(WIN32 AND NOT CMAKE_PREFIX_PATH)
  # No prefix given (TUNDREL_WINDEPS unset): take the newest complete one that
  # scripts/build-windows-deps.sh left in its cache folder.
  tundrel_newest_windeps(_tundrel_newest)
  if(NOT _tundrel_newest)
    message(FATAL_ERROR "The Windows libraries have not been cross-built yet: run scripts/build-windows-deps.sh "
                        "(or set TUNDREL_WINDEPS to the folder it prints), then configure again.")
  endif()
  message(STATUS "Windows libraries: ${_tundrel_newest}")
  set(CMAKE_PREFIX_PATH "${_tundrel_newest}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${_tundrel_newest}")
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{PKG_CONFIG_LIBDIR}:${_tundrel_newest}/lib/pkgconfig")
endif()

if(WIN32)
  set(TUNDREL_CRYPTO_LIBS bcrypt)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  set(TUNDREL_CRYPTO_LIBS OpenSSL::Crypto)
endif()

if(TUNDREL_TESTS)
  find_package(GTest REQUIRED)
endif()

# Downloads (the compiler archive) and zip reading. Windows: the URL moniker
# service with WinINet's cache calls, and the static libzip that
# build-windows-deps.sh cross-builds (it needs the static zlib found first).
# Linux: libcurl and Debian's libzip.
if(WIN32)
  set(TUNDREL_NET_LIBS urlmon wininet ole32 uuid)
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(libzip CONFIG REQUIRED)
  set(TUNDREL_ZIP_LIBS libzip::zip)
else()
  find_package(CURL REQUIRED)
  set(TUNDREL_NET_LIBS CURL::libcurl)
  # Through pkg-config: Debian's libzip CMake package insists on the zip
  # command-line tools, which nothing here needs.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TUNDREL_LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  set(TUNDREL_ZIP_LIBS PkgConfig::TUNDREL_LIBZIP)
endif()

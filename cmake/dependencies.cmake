# Third-party libraries. On Linux they come from Debian's -dev packages; for
# the Windows build scripts/build-windows-deps.sh cross-builds them into a
# prefix that the windows preset passes as CMAKE_PREFIX_PATH.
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

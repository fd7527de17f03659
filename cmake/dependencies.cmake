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

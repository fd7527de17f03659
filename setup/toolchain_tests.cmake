# Fixtures of the toolchain tests: the compiler archives made with Python's
# zipfile (tests/make_toolchain_zips.py, folder in TUNDREL_TEST_ZIPS) and the
# loopback HTTP server that common/download_tests.cmake starts.
if(TUNDREL_TESTS AND TARGET setup_tests)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(zips ${CMAKE_CURRENT_BINARY_DIR}/toolchain-zips)
  add_test(NAME toolchain_zips
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/make_toolchain_zips.py ${zips})
  set_tests_properties(toolchain_zips PROPERTIES FIXTURES_SETUP toolchain_zips LABELS unit TIMEOUT 60)
  set_property(TEST setup_tests APPEND PROPERTY FIXTURES_REQUIRED toolchain_zips tundrel_http_server)
  set_property(TEST setup_tests APPEND PROPERTY ENVIRONMENT
               TUNDREL_TEST_ZIPS=${zips} TUNDREL_TEST_HTTP=${CMAKE_BINARY_DIR}/test-http-server.info)
endif()

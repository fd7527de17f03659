# The loopback HTTP server of the download tests (tests/http_server.py). It
# is started by a ctest fixture, not by the test programs: under Wine a test
# program can't start python3 reliably. The fixture writes the server's port
# and folder into a file that TUNDREL_TEST_HTTP names (setup_tests uses the
# same server).
if(TUNDREL_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(TUNDREL_HTTP_INFO ${CMAKE_BINARY_DIR}/test-http-server.info)
  add_test(NAME http_server_start
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/http_server.py --info ${TUNDREL_HTTP_INFO})
  add_test(NAME http_server_stop
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/http_server.py --stop ${TUNDREL_HTTP_INFO})
  set_tests_properties(http_server_start PROPERTIES FIXTURES_SETUP tundrel_http_server LABELS unit TIMEOUT 60)
  set_tests_properties(http_server_stop PROPERTIES FIXTURES_CLEANUP tundrel_http_server LABELS unit TIMEOUT 60)
  if(TARGET common_tests)
    set_property(TEST common_tests APPEND PROPERTY FIXTURES_REQUIRED tundrel_http_server)
    set_property(TEST common_tests APPEND PROPERTY ENVIRONMENT TUNDREL_TEST_HTTP=${TUNDREL_HTTP_INFO})
  endif()
endif()

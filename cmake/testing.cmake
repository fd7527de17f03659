# Test registration. Each test program is one ctest entry: a Wine start costs
# time, so cases are not registered one by one.
#
# Windows test programs run under Wine in a private prefix inside the build
# folder (never the user's ~/.wine), initialised once by the build.
if(CMAKE_CROSSCOMPILING AND WIN32)
  find_program(TUNDREL_WINE wine REQUIRED)
  set(TUNDREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  add_custom_command(
    OUTPUT ${TUNDREL_WINEPREFIX}/.ready
    COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --init
    COMMENT "Initialising the private Wine prefix"
    VERBATIM)
  add_custom_target(wineprefix ALL DEPENDS ${TUNDREL_WINEPREFIX}/.ready)
  # The prefix's server and system processes run for the whole test run,
  # started before the first test program and stopped after the last. A test
  # program that started them itself would hand them its output pipe, and
  # ctest would wait for them; several programs starting them at once can
  # also race.
  add_test(NAME wine_start COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --start)
  add_test(NAME wine_stop COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP tundrel_wine LABELS unit TIMEOUT 120)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP tundrel_wine LABELS unit TIMEOUT 120)
endif()

# The properties of a test that runs a GoogleTest program under Wine: it
# needs the running prefix, and it passes only when the program says that its
# tests passed. Wine's exit code alone cannot be trusted: a program that Wine
# failed to start has been seen to "pass" with no output at all. (Natively the
# exit code stays the verdict, so the sanitizers' reports at exit count.)
function(tundrel_gtest_properties name)
  if(TARGET wineprefix)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
                                            FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\];Unhandled exception;Unhandled page fault")
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED tundrel_wine)
  endif()
endfunction()

# tundrel_add_test(name SOURCES... [LIBS ...])
function(tundrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(TARGET wineprefix)
    add_dependencies(${name} wineprefix)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS unit)
  tundrel_gtest_properties(${name})
endfunction()

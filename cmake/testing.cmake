# Test registration. Each test program is one ctest entry: a Wine start costs
# time, so cases are not registered one by one.
#
# Windows test programs run under Wine in a private prefix inside the build
# folder (never the user's ~/.wine), initialised once by the build.
#
# Windows tests and their display. The ctest fixture `display` starts an Xvfb
# on a free display number before the Wine server (fixture tundrel_wine) and
# stops it after; every Windows program started through the launcher
# wine-run.sh (the test programs, and anything a test starts with it) gets
# that DISPLAY, so the whole session draws on one screen. Wine fixes its
# display with the first window of a session: a window opened before the
# fixture would put the session on the null driver, where a message box
# returns at once. A GUI test needs nothing but
#   tundrel_gui_properties(<test>)
# after its add_test: the fixtures display and tundrel_wine, and the
# RESOURCE_LOCK wine_gui that all GUI tests share (one that changes a
# prefix-wide setting, DPI or theme, puts the value back before it ends).
# Inside the test, DISPLAY is already set for the programs it starts through
# the launcher. The display's state file is <build>/test-display (":N", then
# Xvfb's process id), for a test that needs the number itself.
if(CMAKE_CROSSCOMPILING AND WIN32)
  find_program(TUNDREL_WINE wine REQUIRED)
  set(TUNDREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(TUNDREL_DISPLAY_STATE "${CMAKE_BINARY_DIR}/test-display")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  # The prefix is made again when the launcher changes (its --init sets the
  # prefix up).
  add_custom_command(
    OUTPUT ${TUNDREL_WINEPREFIX}/.ready
    COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --init
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in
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
  # The display comes before the server and goes after it: both server
  # entries require it, so every Windows test (which requires tundrel_wine)
  # runs on it.
  add_test(NAME display_start COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/test-display.sh start ${TUNDREL_DISPLAY_STATE})
  add_test(NAME display_stop COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/test-display.sh stop ${TUNDREL_DISPLAY_STATE})
  set_tests_properties(display_start PROPERTIES FIXTURES_SETUP display LABELS unit TIMEOUT 60)
  set_tests_properties(display_stop PROPERTIES FIXTURES_CLEANUP display LABELS unit TIMEOUT 60)
  set_tests_properties(wine_start wine_stop PROPERTIES FIXTURES_REQUIRED display)
endif()

# The properties of a GUI test under Wine (see the top of this file).
function(tundrel_gui_properties name)
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED display tundrel_wine)
  set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK wine_gui)
endfunction()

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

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
endif()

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
endfunction()

# The test child that common_tests starts (tests/child_probe.cpp). It is built
# for the same platform as the tests, so under Wine the tests start only
# Windows programs: Wine loses the exit code of the Unix ones.
if(TUNDREL_TESTS)
  add_executable(child_probe ${PROJECT_SOURCE_DIR}/tests/child_probe.cpp)
  target_link_libraries(child_probe PRIVATE common)
  if(TARGET common_tests)
    add_dependencies(common_tests child_probe)
    target_compile_definitions(common_tests PRIVATE CHILD_PROBE_EXE="$<TARGET_FILE:child_probe>")
  endif()
endif()

# CHD reader: its test fixtures and its fuzz target.
#
# disc/chd_fixtures.py makes small CD and GD-ROM images and their CHDs with
# chdman (and tools/make_zstd_chd.py) into the build folder. It runs on the
# build machine as a ctest fixture before disc_tests, for the Linux and the
# Windows build alike; the Windows disc_tests reads the same folder under
# Wine (through Z:), since chdman and python3 are Linux programs.

# A python3 with the zstandard module (Debian's python3-zstandard): the first
# python3 on PATH may be another installation without it.
function(tundrel_find_fixture_python out)
  find_program(TUNDREL_PATH_PYTHON3 python3)
  foreach(py IN ITEMS "${TUNDREL_PATH_PYTHON3}" /usr/bin/python3)
    if(py AND EXISTS "${py}")
      execute_process(COMMAND "${py}" -c "import zstandard" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(${out} "${py}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  # The fixture step then fails and says what is missing.
  set(${out} "${TUNDREL_PATH_PYTHON3}" PARENT_SCOPE)
endfunction()

set(TUNDREL_CHD_FIXTURES_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/chd_fixtures.py)

if(TARGET disc_tests)
  tundrel_find_fixture_python(TUNDREL_FIXTURE_PYTHON)
  set(TUNDREL_CHD_FIXTURES ${CMAKE_BINARY_DIR}/chd-fixtures)
  add_test(NAME disc_chd_fixtures
           COMMAND ${TUNDREL_FIXTURE_PYTHON} ${TUNDREL_CHD_FIXTURES_SCRIPT} ${TUNDREL_CHD_FIXTURES})
  set_tests_properties(disc_chd_fixtures PROPERTIES FIXTURES_SETUP chd_fixtures LABELS unit TIMEOUT 900)
  set_tests_properties(disc_tests PROPERTIES FIXTURES_REQUIRED chd_fixtures)
  target_compile_definitions(disc_tests PRIVATE CHD_FIXTURE_DIR="${TUNDREL_CHD_FIXTURES}")
endif()

if(TUNDREL_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  tundrel_add_fuzz(chd_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chd_fuzz.cpp LIBS disc)
  # Seeds for scripts/fuzz.sh: a few tiny CHDs in several codecs.
  tundrel_find_fixture_python(TUNDREL_FIXTURE_PYTHON)
  set(seeds ${CMAKE_BINARY_DIR}/seeds/chd_fuzz)
  add_custom_command(
    OUTPUT ${seeds}/.stamp
    COMMAND ${TUNDREL_FIXTURE_PYTHON} ${TUNDREL_CHD_FIXTURES_SCRIPT} --seeds ${seeds}
    DEPENDS ${TUNDREL_CHD_FIXTURES_SCRIPT} ${CMAKE_SOURCE_DIR}/tools/make_zstd_chd.py
    COMMENT "Making the chd_fuzz seeds"
    VERBATIM)
  add_custom_target(chd_fuzz_seeds ALL DEPENDS ${seeds}/.stamp)
endif()

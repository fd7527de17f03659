# Disc identification, sets and verification: their test images, made on the
# build machine by a ctest fixture step (disc/iso_fixtures.py with the disc
# maker) into the build folder; the Windows tests read it under Wine.
if(TUNDREL_TESTS AND TARGET setup_tests)
  find_program(TUNDREL_DISCID_PYTHON python3 HINTS /usr/bin REQUIRED)
  set(DISCID_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/discid)
  set(ISO_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/iso)
  add_test(NAME setup_discid_images
           COMMAND ${TUNDREL_DISCID_PYTHON} ${CMAKE_SOURCE_DIR}/disc/iso_fixtures.py ${DISCID_FIXTURES} --sets)
  set_tests_properties(setup_discid_images PROPERTIES FIXTURES_SETUP discid_images LABELS unit TIMEOUT 600)
  # disc_iso_images (disc/iso_tests.cmake) makes the file system images.
  set_property(TEST setup_tests APPEND PROPERTY FIXTURES_REQUIRED discid_images disc_iso_images)
  set_property(TEST setup_tests APPEND PROPERTY ENVIRONMENT
               TUNDREL_DISCID_FIXTURES=${DISCID_FIXTURES} TUNDREL_ISO_FIXTURES=${ISO_FIXTURES})
  # The whole-program tests are defined later, in tests/: they find the
  # images at this fixed place.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tundrel_discid_program_tests)
endif()

# Runs at the end of the top folder, where the deferred arguments would no
# longer see this file's variables.
function(tundrel_discid_program_tests)
  if(TARGET program_tests)
    target_compile_definitions(program_tests PRIVATE TUNDREL_DISCID_FIXTURES="${CMAKE_BINARY_DIR}/fixtures/discid"
                               TUNDREL_ISO_FIXTURES="${CMAKE_BINARY_DIR}/fixtures/iso")
  endif()
endfunction()

# IP.BIN and ISO 9660: test images with xorriso's view of them, and the fuzz
# target. disc/iso_fixtures.py makes the images (disc maker, genisoimage,
# xorriso, chdman) into the build folder as a ctest fixture step on the
# build machine; the Windows disc_tests reads the same folder under Wine.
if(TUNDREL_TESTS AND TARGET disc_tests)
  find_program(TUNDREL_ISO_PYTHON python3 HINTS /usr/bin REQUIRED)
  set(ISO_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/iso)
  add_test(NAME disc_iso_images
           COMMAND ${TUNDREL_ISO_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/iso_fixtures.py ${ISO_FIXTURES})
  set_tests_properties(disc_iso_images PROPERTIES FIXTURES_SETUP disc_iso_images LABELS unit TIMEOUT 600)
  set_property(TEST disc_tests APPEND PROPERTY FIXTURES_REQUIRED disc_iso_images)
  set_property(TEST disc_tests APPEND PROPERTY ENVIRONMENT TUNDREL_ISO_FIXTURES=${ISO_FIXTURES})
endif()

tundrel_add_fuzz(iso9660_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/iso9660_fuzz.cpp LIBS disc)

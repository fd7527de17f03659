# The build pipeline's steps run in setup_tests on the stand-ins of kit/: the
# toolchain, Python and the translator, with the boot program and sound
# driver of the tiny synthetic disc that a ctest fixture step writes.
if(TUNDREL_TESTS AND TARGET setup_tests)
  find_program(TUNDREL_PIPELINE_PYTHON python3 HINTS /usr/bin REQUIRED)
  set(PIPELINE_INPUTS ${CMAKE_BINARY_DIR}/fixtures/pipeline)
  add_test(NAME setup_pipeline_inputs
           COMMAND ${TUNDREL_PIPELINE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/pipeline_fixture.py ${PIPELINE_INPUTS})
  set_tests_properties(setup_pipeline_inputs PROPERTIES FIXTURES_SETUP pipeline_inputs LABELS unit TIMEOUT 120)
  set_property(TEST setup_tests APPEND PROPERTY FIXTURES_REQUIRED pipeline_inputs)
  set_property(TEST setup_tests APPEND PROPERTY ENVIRONMENT
               TUNDREL_PIPELINE_INPUTS=${PIPELINE_INPUTS}
               TUNDREL_KIT_PYTHON=${CMAKE_BINARY_DIR}/kit/python
               TUNDREL_KIT_TRANSLATOR=${CMAKE_SOURCE_DIR}/kit/translator
               TUNDREL_KIT_TOOLCHAIN=${CMAKE_BINARY_DIR}/kit/toolchain/llvm-mingw-20261202-ucrt-x86_64-trim1-standin)
  add_dependencies(setup_tests kit)
endif()

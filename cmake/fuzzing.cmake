# libFuzzer targets (clang only): the linux-fuzz preset builds them, and
# scripts/fuzz.sh runs each for a few seconds from its seed folder.
option(TUNDREL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

# tundrel_add_fuzz(name SOURCES... [LIBS ...])
function(tundrel_add_fuzz name)
  if(NOT TUNDREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TUNDREL_FUZZ_TARGETS ${name})
endfunction()

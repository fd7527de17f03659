# Disc image reading and game data file benchmarks (bench/disc_bench.sh).
# POSIX only: it reports peak memory through getrusage.
if(NOT WIN32)
  add_executable(disc_bench ${CMAKE_CURRENT_LIST_DIR}/disc_bench.cpp)
  target_link_libraries(disc_bench PRIVATE disc)
endif()

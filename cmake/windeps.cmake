# The newest complete cache of cross-built Windows libraries that
# scripts/build-windows-deps.sh left in its cache folder (TUNDREL_DEPS_ROOT,
# else the script's own default, read from the script so that the two never
# disagree). Sets out_var to its folder, or to the empty text.
function(tundrel_newest_windeps out_var)
  if(DEFINED ENV{TUNDREL_DEPS_ROOT})
    set(root "$ENV{TUNDREL_DEPS_ROOT}")
  else()
    file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/build-windows-deps.sh line REGEX "^root=")
    string(REGEX REPLACE "^root=\\$\\{TUNDREL_DEPS_ROOT:-(.*)\\}$" "\\1" root "${line}")
  endif()
  file(GLOB stamps "${root}/windeps-*/.complete")
  set(newest "")
  set(newest_time 0)
  foreach(stamp IN LISTS stamps)
    file(TIMESTAMP "${stamp}" time "%s" UTC)
    if(time GREATER newest_time)
      set(newest_time ${time})
      get_filename_component(newest "${stamp}" DIRECTORY)
    endif()
  endforeach()
  set(${out_var} "${newest}" PARENT_SCOPE)
endfunction()

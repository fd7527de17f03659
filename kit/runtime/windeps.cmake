# The Windows dependency cache whose codec libraries go into the stand-in
# runtime: the folder the windows preset uses. TUNDREL_WINDEPS when set;
# else, in the Windows build, the prefix cmake/dependencies.cmake settled on;
# else the newest complete cache that scripts/build-windows-deps.sh left in
# its default folder, which is read from the script itself so that the two
# never disagree. Sets KIT_WINDEPS (empty when there is none).
set(KIT_WINDEPS "")
if(DEFINED ENV{TUNDREL_WINDEPS} AND NOT "$ENV{TUNDREL_WINDEPS}" STREQUAL "")
  set(KIT_WINDEPS "$ENV{TUNDREL_WINDEPS}")
elseif(WIN32 AND CMAKE_PREFIX_PATH)
  list(GET CMAKE_PREFIX_PATH 0 KIT_WINDEPS)
else()
  if(DEFINED ENV{TUNDREL_DEPS_ROOT})
    set(_kit_root "$ENV{TUNDREL_DEPS_ROOT}")
  else()
    file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/build-windows-deps.sh _kit_line REGEX "^root=")
    string(REGEX REPLACE "^root=\\$\\{TUNDREL_DEPS_ROOT:-(.*)\\}$" "\\1" _kit_root "${_kit_line}")
  endif()
  file(GLOB _kit_stamps "${_kit_root}/windeps-*/.complete")
  set(_kit_newest_time 0)
  foreach(_kit_stamp IN LISTS _kit_stamps)
    file(TIMESTAMP "${_kit_stamp}" _kit_time "%s" UTC)
    if(_kit_time GREATER _kit_newest_time)
      set(_kit_newest_time ${_kit_time})
      get_filename_component(KIT_WINDEPS "${_kit_stamp}" DIRECTORY)
    endif()
  endforeach()
endif()

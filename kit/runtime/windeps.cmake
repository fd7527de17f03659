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
  tundrel_newest_windeps(KIT_WINDEPS)
endif()

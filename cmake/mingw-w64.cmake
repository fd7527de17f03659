# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 compilers.
#
# Used by the `windows` preset and by scripts/build-windows-deps.sh. The
# -posix compilers are the ones whose libstdc++ has std::thread and friends.
#
# Libraries, headers and CMake packages are searched only in the MinGW
# sysroot and in the folders named by CMAKE_PREFIX_PATH (the cross-built
# dependency prefix), never in the host's /usr: a host libz.so or GTest
# config found by mistake links nothing but confusion. Programs (wine,
# python3, ...) are host programs and are searched on the host as usual.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TUNDREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TUNDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TUNDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TUNDREL_MINGW_TRIPLE}-windres)

# The find root must hold the prefix folders too: with the ONLY modes below,
# a CMAKE_PREFIX_PATH entry outside every root would be re-rooted under the
# sysroot and never found.
set(CMAKE_FIND_ROOT_PATH /usr/${TUNDREL_MINGW_TRIPLE})
foreach(_tundrel_p IN LISTS CMAKE_PREFIX_PATH)
  if(_tundrel_p)
    list(APPEND CMAKE_FIND_ROOT_PATH "${_tundrel_p}")
  endif()
endforeach()
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _tundrel_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  foreach(_tundrel_p IN LISTS _tundrel_env_prefixes)
    if(_tundrel_p)
      list(APPEND CMAKE_FIND_ROOT_PATH "${_tundrel_p}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, where a project uses it, must read the target's .pc files,
# not the host's.
set(_tundrel_pc_dirs "")
foreach(_tundrel_p IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND _tundrel_pc_dirs "${_tundrel_p}/lib/pkgconfig" "${_tundrel_p}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _tundrel_pc_dirs "${_tundrel_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_tundrel_pc_dirs}")
unset(ENV{PKG_CONFIG_PATH})

# Programs are linked fully static: without it zlib1.dll, libwinpthread-1.dll,
# libstdc++-6.dll and libgcc_s_seh-1.dll become run-time dependencies that
# would have to ship beside every .exe (and that Wine finds only by luck).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

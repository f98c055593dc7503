# Shared part of the two mingw-w64 toolchain files. Test programs run under Wine, in the
# private prefix of the build tree (KF_WINEPREFIX, an absolute path).
set(CMAKE_C_COMPILER   ${KF_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KF_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KF_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(NOT KF_WINEPREFIX)
  set(KF_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of this build tree")
endif()
# The Wine loader of this architecture (KF_WINE). Debian's `wine` is the 32-bit loader: it
# hands a 64-bit program on to the 64-bit one through start.exe, a second process at every
# launch (and, with many at once, now and then "ShellExecuteEx failed: Internal error": the
# program never ran). The 64-bit tree's programs are started by the 64-bit loader itself
# (Debian: /usr/lib/wine/wine64; elsewhere wine64 on the PATH).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(kf_wine_names wine64)
else()
  set(kf_wine_names wine)
endif()
find_program(KF_WINE NAMES ${kf_wine_names} PATHS /usr/lib/wine /usr/lib64/wine
             DOC "Wine loader of this tree's architecture")
if(NOT KF_WINE)
  set(KF_WINE wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env;WINEPREFIX=${KF_WINEPREFIX};WINEDEBUG=-all;${KF_WINE})

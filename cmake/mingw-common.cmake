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
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env;WINEPREFIX=${KF_WINEPREFIX};WINEDEBUG=-all;wine)

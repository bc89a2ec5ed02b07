# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model:
# the win32 model has no working std::thread in GCC 12, and Asio aborts under
# Wine without it). Executables are linked statically so Wine needs no MinGW
# DLLs, and CTest runs them through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# A folder of links to the header-only libraries both builds share.
set(TIRN_CROSS_HEADERS ${CMAKE_BINARY_DIR}/cross-headers)
foreach(entry asio asio.hpp nlohmann CLI fmt)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${TIRN_CROSS_HEADERS}/${entry})
    file(MAKE_DIRECTORY ${TIRN_CROSS_HEADERS})
    file(CREATE_LINK /usr/include/${entry} ${TIRN_CROSS_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()

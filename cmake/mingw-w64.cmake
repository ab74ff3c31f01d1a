# Cross build for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically, so each .exe runs on its own (and under
# Wine, which ctest uses to list and run the test programs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QS_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix variants carry the C++ thread support (std::thread, std::mutex)
# that GoogleTest and the standard library's threads need.
find_program(CMAKE_C_COMPILER NAMES ${QS_MINGW_TRIPLE}-gcc-posix ${QS_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QS_MINGW_TRIPLE}-g++-posix ${QS_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QS_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QS_WINE NAMES wine wine64)
if(QS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QS_WINE})
endif()

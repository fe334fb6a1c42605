# Cross build of the 64-bit Windows DLL with mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVI_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model gives std::thread and std::mutex to test programs; the library itself
# uses only Win32 primitives.
find_program(CMAKE_C_COMPILER NAMES ${TAVI_MINGW_PREFIX}-gcc-posix ${TAVI_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVI_MINGW_PREFIX}-g++-posix ${TAVI_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TAVI_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

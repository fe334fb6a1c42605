# base: what every room of the Linux wing shares: the clock, read-only files, the WAVE header,
# static storage, the unload step, the hooks that tests fill, the thread starter
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_only_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks_none.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_header.cpp
)

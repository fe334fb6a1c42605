# base: what every room of the Linux wing shares: the clock, static storage, the unload step
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks_none.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unload.cpp
)

# winmm: the multimedia timer
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/winmm_timer.cpp
)

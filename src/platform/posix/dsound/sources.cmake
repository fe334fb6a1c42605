# dsound: the DirectSound objects over the output engine, their format rules and sound memory
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dsound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume_pan.cpp
)

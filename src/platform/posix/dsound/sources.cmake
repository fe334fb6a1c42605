# dsound: the DirectSound objects over the output engine, their format rules (platform-neutral,
# beside riff_bytes.h) and sound memory
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dsound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../format_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume_pan.cpp
)

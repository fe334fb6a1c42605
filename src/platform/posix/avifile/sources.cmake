# avifile: the AVI reader's objects and the WAVE writer
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/avi_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avifile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_writer.cpp
)

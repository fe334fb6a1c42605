# win32: base types, files and mappings, resources, MulDiv, the save's file replace, the wave lock
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_replace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/muldiv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_lock.cpp
)
# The resource table's layout lives beside the CMake helper that writes the tables.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/resources.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/cmake")

# msacm: the codec manager, decoding compressed wave data to PCM over libavcodec (loaded at run
# time; built without it where its headers are missing, when every compressed format is refused)
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/msacm.cpp
)

# msacm: the codec manager. Its API and checks (msacm.cpp) over one codec, chosen here: libavcodec
# (loaded at run time) where its headers are, else none, when every compressed format is refused.
include(CheckIncludeFileCXX)
check_include_file_cxx(libavcodec/avcodec.h TAVI_HAVE_LIBAVCODEC_HEADERS)
if(TAVI_HAVE_LIBAVCODEC_HEADERS)
  set(TAVI_MSACM_CODEC codec_libavcodec.cpp)
else()
  set(TAVI_MSACM_CODEC codec_none.cpp)
endif()
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/msacm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/${TAVI_MSACM_CODEC}
)

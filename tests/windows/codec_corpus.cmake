# The codec corpus host: sox- and ffmpeg-made files opened by the DLL and compared with ffmpeg's
# decode, under Wine.
add_executable(tavi_codec_corpus_host "${CMAKE_CURRENT_LIST_DIR}/codec_corpus_host.cpp")
tavi_warnings(tavi_codec_corpus_host)
target_include_directories(tavi_codec_corpus_host PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(tavi_codec_corpus_host PRIVATE tavi_sound -static)

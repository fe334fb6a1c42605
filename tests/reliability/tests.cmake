# The reliability binary sees the library's heap and file-mapping calls through link-time wraps
# (platform_wraps.cpp): heap calls fail through the fault table, and views can be fenced.
target_link_options(tavi_reliability_tests PRIVATE
  "LINKER:--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free,--wrap=mmap,--wrap=munmap")
# A "WAV" resource for the sweep's resource case.
tavi_add_resources(tavi_reliability_tests TICK "${CMAKE_CURRENT_SOURCE_DIR}/reliability/data/tick.wav")
# Where the scipy reader script lives.
target_compile_definitions(tavi_reliability_tests PRIVATE
  "TAVI_RELIABILITY_SOURCE_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/reliability\"")

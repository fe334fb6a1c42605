# output: the output engine: mixer, resampler, drivers (null, capture, pulse, alsa), device GUIDs
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_alsa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_clocked.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_pulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp
)
# The kernels' multiply-adds may fuse where the processor has FMA (the AVX2 build of them).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mixer_kernels.cpp PROPERTIES COMPILE_OPTIONS
  "$<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=fast>")

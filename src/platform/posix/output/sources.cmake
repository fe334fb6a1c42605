# output: the output engine: mixer, resampler, drivers (null, capture, pulse, alsa), device GUIDs
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_alsa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_pulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp
)

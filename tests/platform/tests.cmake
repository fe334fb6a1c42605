# The PulseAudio driver against a real daemon with a null sink, started by the test itself.
add_executable(tavi_pulse_check platform/output/pulse/pulse_check.cpp)
tavi_warnings(tavi_pulse_check)
target_link_libraries(tavi_pulse_check PRIVATE tavi_sound_static)
add_test(NAME platform_pulse_null_sink
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/platform/output/pulse/run_pulse_test.sh" $<TARGET_FILE:tavi_pulse_check>)
set_tests_properties(platform_pulse_null_sink PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS integration
  RUN_SERIAL TRUE)

# The whole library, its timer included, heard through the capture driver.
tavi_add_gtest(tavi_playrange_capture_test SOURCES platform/output/playrange/playrange_capture_test.cpp
  LIBS tavi_testing)

# The PulseAudio output as a desktop user meets it: the default sink, a change of it, a sink
# that was idle, a server that restarts. A host of the shared library, against private daemons.
add_executable(tavi_output_host platform/output/pulse/output_host.cpp)
tavi_warnings(tavi_output_host)
target_link_libraries(tavi_output_host PRIVATE tavi_sound)
add_test(NAME platform_pulse_desktop
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/platform/output/pulse/run_output_tests.sh" $<TARGET_FILE:tavi_output_host>)
set_tests_properties(platform_pulse_desktop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS integration
  RUN_SERIAL TRUE)

# The codec manager holds nothing that keeps the library loaded: 200 loads of the shared
# library, each opening an MP3 WAV, and after each unload nothing of it mapped, no thread left.
add_executable(tavi_msacm_unload_host platform/msacm/unload/unload_host.cpp)
tavi_warnings(tavi_msacm_unload_host)
target_include_directories(tavi_msacm_unload_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(tavi_msacm_unload_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(tavi_msacm_unload_host tavi_sound)
add_test(NAME msacm_unload_after_compressed_opens
  COMMAND tavi_msacm_unload_host "$<TARGET_FILE:tavi_sound>" "${CMAKE_CURRENT_BINARY_DIR}")
set_tests_properties(msacm_unload_after_compressed_opens PROPERTIES ENVIRONMENT "${TAVI_TEST_ENV}"
  SKIP_RETURN_CODE 77 TIMEOUT 120)

# The same outputs on PipeWire (its PulseAudio server and ALSA's PipeWire plugin), against a
# private session that the test starts (tests/support/private_pipewire.sh).
add_test(NAME platform_pipewire_desktop
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/platform/output/pulse/run_pipewire_tests.sh" $<TARGET_FILE:tavi_output_host>)
set_tests_properties(platform_pipewire_desktop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS integration
  RUN_SERIAL TRUE)

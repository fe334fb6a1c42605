# A plain C host, and the check that the shared library shows only its two exports.
add_executable(tavi_c_host e2e/c_host.c)
tavi_warnings(tavi_c_host)
target_link_libraries(tavi_c_host PRIVATE tavi_sound)
if(NOT TAVI_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang puts the sanitizer runtime into executables only, and its C++ part, which the library
  # needs, only into those linked as C++.
  set_target_properties(tavi_c_host PROPERTIES LINKER_LANGUAGE CXX)
endif()
add_test(NAME c_host_uses_the_library COMMAND tavi_c_host)
set_tests_properties(c_host_uses_the_library PROPERTIES ENVIRONMENT "${TAVI_TEST_ENV}")

add_test(NAME shared_library_exports_only_the_two_entry_points
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/check_exports.sh" "$<TARGET_FILE:tavi_sound>")

# The example builds without sanitizers, so it can only load a library built without them.
if(TAVI_SANITIZE STREQUAL "")
  add_test(NAME example_host_builds_against_the_installed_package
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e/example_host.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(example_host_builds_against_the_installed_package PROPERTIES
    ENVIRONMENT "${TAVI_TEST_ENV}" RUN_SERIAL TRUE)
  # Builds and installs the package again as the demo builds it, so it runs alone.
  add_test(NAME package_installs_after_the_demo_and_works_as_the_readme_says
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_test.sh" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(package_installs_after_the_demo_and_works_as_the_readme_says PROPERTIES
    ENVIRONMENT "${TAVI_TEST_ENV}" RUN_SERIAL TRUE)
endif()

add_test(NAME tavi_tool_commands COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e/tavi_cli_test.sh"
  $<TARGET_FILE:tavi> "${PROJECT_SOURCE_DIR}")
# The description of every file of the codec corpus beside ffprobe's and ffmpeg's decode.
add_test(NAME tavi_info_describes_the_codec_corpus
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e/describe_corpus_test.sh" $<TARGET_FILE:tavi>
          "${PROJECT_SOURCE_DIR}" "${TAVI_FIXTURE_DIR}/codec")

# The Python module, installed as the README says (a venv, `pip install ./python`, no index),
# against the built libraries; Debian's Python, which has numpy. Under AddressSanitizer run.sh
# preloads its runtime into the interpreter; ThreadSanitizer's cannot be loaded that way.
if(NOT TAVI_SANITIZE STREQUAL "thread")
  add_test(NAME python_module COMMAND "${PROJECT_SOURCE_DIR}/python/tests/run.sh" /usr/bin/python3
    "${PROJECT_SOURCE_DIR}" $<TARGET_FILE:tavi_sound> $<TARGET_FILE:tavi_describe>)
  set_tests_properties(python_module PROPERTIES ENVIRONMENT "TAVI_AUDIO=null")
endif()

# A host that loads and unloads the shared library at run time, as hosts with sound modules do:
# 400 cycles leave resident memory flat (the sanitizer builds check with LeakSanitizer instead,
# whose own bookkeeping grows).
add_executable(tavi_unload_host e2e/unload/unload_host.cpp)
tavi_warnings(tavi_unload_host)
target_include_directories(tavi_unload_host PRIVATE "${PROJECT_SOURCE_DIR}/include" "${CMAKE_CURRENT_SOURCE_DIR}/e2e")
target_link_libraries(tavi_unload_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(tavi_unload_host tavi_sound)
if(TAVI_SANITIZE STREQUAL "")
  set(TAVI_UNLOAD_GROWTH_KIB 64)
else()
  set(TAVI_UNLOAD_GROWTH_KIB 1000000)
endif()
add_test(NAME unload_cycles_leave_memory_flat
  COMMAND tavi_unload_host "$<TARGET_FILE:tavi_sound>" "${CMAKE_CURRENT_BINARY_DIR}/unload_host.wav"
          400 ${TAVI_UNLOAD_GROWTH_KIB})
set_tests_properties(unload_cycles_leave_memory_flat PROPERTIES ENVIRONMENT "${TAVI_TEST_ENV}")

# The same on the automatic output of a machine without a sound server (CI boxes, containers):
# each load tries PulseAudio and ALSA before it settles on null, and each unload gives back
# what those attempts made.
add_test(NAME unload_cycles_on_auto_without_a_server_leave_memory_flat
  COMMAND tavi_unload_host "$<TARGET_FILE:tavi_sound>" "${CMAKE_CURRENT_BINARY_DIR}/unload_auto.wav"
          100 ${TAVI_UNLOAD_GROWTH_KIB})
set_tests_properties(unload_cycles_on_auto_without_a_server_leave_memory_flat PROPERTIES
  ENVIRONMENT "TAVI_AUDIO=auto;PULSE_SERVER=unix:/nonexistent/tavi-no-server/native;TAVI_FIXTURE_DIR=${TAVI_FIXTURE_DIR}")

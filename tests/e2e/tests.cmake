# A plain C host, and the check that the shared library shows only its two exports.
add_executable(tavi_c_host e2e/c_host.c)
tavi_warnings(tavi_c_host)
target_link_libraries(tavi_c_host PRIVATE tavi_sound)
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

# Fixtures made by sox and ffmpeg for the source tests, written once before the tests that use
# them (those tests also make them on first use when run alone).
add_test(NAME sources_make_fixtures
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sources/make_fixtures.sh" "${TAVI_FIXTURE_DIR}/sources")
set_tests_properties(sources_make_fixtures PROPERTIES FIXTURES_SETUP tavi_sources_fixtures)

# The description's frame counting (describe_frames_test.cpp), compiled in as the tool compiles it.
target_sources(tavi_unit_tests PRIVATE "${PROJECT_SOURCE_DIR}/src/describe/describe.cpp"
  "${PROJECT_SOURCE_DIR}/src/tool/tool_access.cpp")

# A table in a shared library is never the program's: a program without one finds nothing even
# when a library that it loads carries one.
add_library(tavi_foreign_resources SHARED sources/foreign/foreign_table.c)
target_include_directories(tavi_foreign_resources PRIVATE "${PROJECT_SOURCE_DIR}/cmake")
add_executable(tavi_foreign_resources_host sources/foreign/foreign_host.cpp)
tavi_warnings(tavi_foreign_resources_host)
target_link_libraries(tavi_foreign_resources_host PRIVATE tavi_sound_static tavi_foreign_resources)
add_test(NAME resources_of_a_shared_library_are_not_the_programs COMMAND tavi_foreign_resources_host)

# A C++-only host project of its own that embeds sounds with tavi_add_resources. Sanitizer builds
# skip it: the host is built without the sanitizer runtime.
if(TAVI_SANITIZE STREQUAL "")
  add_test(NAME resources_embedded_by_a_host_project
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sources/resource_host.sh" "${PROJECT_SOURCE_DIR}"
            "$<TARGET_FILE:tavi_sound>" "${CMAKE_CURRENT_BINARY_DIR}/resource_host")
endif()

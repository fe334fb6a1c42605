# The companion library, libtavi_describe.so: the file description that tavi prints, for hosts
# (tavi_describe.h). It carries, hidden, the library's objects that its readers need (the RIFF
# walk, the AVI attempt, the codec manager, the format rules) and no output: the static build
# gives the linker only those. libtavi_sound.so keeps exactly its two exports; the tool compiles
# the same sources in.
find_package(Threads REQUIRED)
set(TAVI_DESCRIBE_DIR "${PROJECT_SOURCE_DIR}/src/describe")
set(TAVI_DESCRIBE_SOURCES "${TAVI_DESCRIBE_DIR}/describe.cpp" "${PROJECT_SOURCE_DIR}/src/tool/tool_access.cpp")
add_library(tavi_describe SHARED ${TAVI_DESCRIBE_SOURCES} "${TAVI_DESCRIBE_DIR}/tavi_describe.cpp")
tavi_library_code(tavi_describe)
target_include_directories(tavi_describe PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(tavi_describe PRIVATE tavi_sound_static)
target_link_options(tavi_describe PRIVATE "-Wl,--version-script=${TAVI_DESCRIBE_DIR}/exports.map" -Wl,--gc-sections)
set_target_properties(tavi_describe PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS "${TAVI_DESCRIBE_DIR}/exports.map")
# Hosts link it as tavi_sound::describe (find_package(tavi_sound)) or with pkg-config's
# tavi_describe.
target_include_directories(tavi_describe INTERFACE $<BUILD_INTERFACE:${TAVI_DESCRIBE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(tavi_describe PROPERTIES EXPORT_NAME describe)
add_library(tavi_sound::describe ALIAS tavi_describe)
install(TARGETS tavi_describe EXPORT tavi_describeTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT tavi_describeTargets NAMESPACE tavi_sound::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tavi_sound)
install(FILES "${TAVI_DESCRIBE_DIR}/tavi_describe.h" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
file(RELATIVE_PATH TAVI_PC_PREFIX_FROM_PCFILEDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" TAVI_PC_PREFIX_FROM_PCFILEDIR "${TAVI_PC_PREFIX_FROM_PCFILEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/tavi_describe.pc.in"
  "${CMAKE_CURRENT_BINARY_DIR}/tavi_describe.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tavi_describe.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

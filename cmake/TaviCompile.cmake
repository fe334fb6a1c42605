# Compiler settings shared by every target of our own.

# Warnings (and -Werror with TAVI_WERROR) for a target of our own code.
function(tavi_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TAVI_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wundef $<$<BOOL:${TAVI_WERROR}>:-Werror>)
  endif()
endfunction()

# The library's own code: no exceptions cross the C boundary, and nothing is visible but the
# two exports.
function(tavi_library_code target)
  tavi_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
                                           -fvisibility=hidden $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
  target_compile_definitions(${target} PRIVATE TAVI_BUILDING_LIBRARY)
endfunction()

# A Release DLL ships without its debug sections, which keep the symbols of the static runtime;
# they go to NAME.debug beside it, which a debugger finds by the DLL's debug link.
function(tavi_split_debug target)
  if(NOT (MINGW AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_OBJCOPY))
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all "$<TARGET_FILE:${target}>"
    COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug" "$<TARGET_FILE:${target}>"
    VERBATIM)
  include(GNUInstallDirs)
  install(FILES "$<TARGET_FILE:${target}>.debug" DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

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

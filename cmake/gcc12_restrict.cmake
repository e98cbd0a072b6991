# GCC 12 at -O2 and above reports -Wrestrict inside libstdc++ wherever a string literal is put in
# front of a temporary std::string ("e" + std::to_string(i)): operator+ inserts the literal at
# position 0 of the temporary, and after inlining the optimizer can no longer tell that the two
# ranges of the memcpy it reaches are distinct. The code is correct; the report is a known false
# positive of GCC 12 (GCC bug 105651), gone in GCC 13. The tests use that idiom freely, so the
# warning is turned off for the test sources that trip it, with GCC before 13 only; everything
# else keeps it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13)
  return()
endif()

# Turns the warning off for the given sources (relative to tests/) of a test target, if built.
function(kvdbx_no_restrict_warning target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(sources ${ARGN})
  list(TRANSFORM sources PREPEND "${PROJECT_SOURCE_DIR}/tests/")
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
               APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
endfunction()

kvdbx_no_restrict_warning(kvdbx_unit_tests backend_test.cc parse_test.cc items_writer_test.cc
                          clients_test.cc forms_test.cc pkce_test.cc)
kvdbx_no_restrict_warning(kvdbx_torture torture/core_torture_test.cc)

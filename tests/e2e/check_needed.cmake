# Checks the NEEDED entries of the two shared libraries: the core library needs neither libcurl
# nor libdeflate (the transport's inflater); the curl transport needs libcurl and the core
# library.
#
# cmake -DCORE=<libkvdbx.so> -DCURL_LIB=<libkvdbx_io_curl.so> -DREADELF=<readelf> -P check_needed.cmake

foreach(var CORE CURL_LIB READELF)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_needed: ${var} not given")
  endif()
endforeach()

function(needed_of lib out_var)
  execute_process(COMMAND "${READELF}" -d "${lib}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_needed: readelf -d ${lib} failed: ${err}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" lines "${out}")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

needed_of("${CORE}" core_needed)
needed_of("${CURL_LIB}" curl_needed)
set(problems "")
foreach(name ${core_needed})
  if(name MATCHES "^libcurl" OR name MATCHES "^libdeflate")
    string(APPEND problems "  the core library needs ${name}\n")
  endif()
endforeach()
if(NOT curl_needed MATCHES "libcurl")
  string(APPEND problems "  the curl transport does not need libcurl (${curl_needed})\n")
endif()
if(NOT curl_needed MATCHES "libkvdbx\\.so")
  string(APPEND problems "  the curl transport does not need the core library (${curl_needed})\n")
endif()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "check_needed:\n${problems}")
endif()
string(JOIN ", " core_text ${core_needed})
string(JOIN ", " curl_text ${curl_needed})
message(STATUS "check_needed: core needs ${core_text}; curl transport needs ${curl_text}")

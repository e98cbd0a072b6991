# Checks the dynamic symbol table of a built library (libkvdbx.so, libkvdbx_io_curl.so):
# - the symbols it defines are exactly the global names of its linker version script (every
#   version node: KVDBX_1, then the nodes of later releases), which is the one list of the
#   interface kept by hand; they must also be the KVDBX_API declarations of the public headers;
# - none of them is mangled or comes from yyjson or the C++ runtime;
# - it references none of the C++ exception machinery and no operator new or delete (nothing
#   mangled at all), so nothing in it throws or allocates behind malloc's back;
# - it does not need a C++ runtime library.
#
# cmake -DLIB=<libkvdbx.so> -DNM=<nm> -DREADELF=<readelf> -DMAP=<kvdbx.map>
#       "-DHEADERS=<h1>;<h2>;..." -P check_exports.cmake

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

foreach(var LIB NM READELF MAP HEADERS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} not given")
  endif()
endforeach()

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

# Reports the names of list `have` missing from `want` and the other way round.
function(compare_sets what_want want what_have have)
  set(missing ${want})
  set(extra ${have})
  if(have)
    list(REMOVE_ITEM missing ${have})
  endif()
  if(want)
    list(REMOVE_ITEM extra ${want})
  endif()
  set(out "")
  foreach(name ${missing})
    string(APPEND out "  ${name}: in ${what_want}, missing from ${what_have}\n")
  endforeach()
  foreach(name ${extra})
    string(APPEND out "  ${name}: in ${what_have}, not in ${what_want}\n")
  endforeach()
  set(problems "${problems}${out}" PARENT_SCOPE)
endfunction()

function(run_tool out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " cmd ${ARGN})
    message(FATAL_ERROR "check_exports: `${cmd}` failed (${rc}): ${err}")
  endif()
  string(REPLACE ";" "," out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# ---- The version script: the names of its version nodes and their global names --------------

file(READ "${MAP}" map_text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" map_text "${map_text}")
# Its semicolons would split CMake's lists: blanks do as well here.
string(REPLACE ";" " " map_text "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[ \t\n]*{[^}]*}" map_nodes "${map_text}")
if(NOT map_nodes)
  message(FATAL_ERROR "check_exports: cannot read the version nodes of ${MAP}")
endif()
set(version_nodes "")
set(expected "")
foreach(node ${map_nodes})
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_.]*" node_name "${node}")
  list(APPEND version_nodes "${node_name}")
  # The names between "global:" and "local:" (or the end of the node).
  if(NOT node MATCHES "global:([^}]*)")
    continue()
  endif()
  set(globals "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "local:.*$" "" globals "${globals}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" globals "${globals}")
  foreach(name ${globals})
    if(name IN_LIST expected)
      problem("${name}: listed twice in the version script")
    endif()
    list(APPEND expected "${name}")
    set("node_of_${name}" "${node_name}")
  endforeach()
endforeach()
list(LENGTH expected expected_count)
if(expected_count EQUAL 0)
  message(FATAL_ERROR "check_exports: ${MAP} names no symbol")
endif()
list(SORT expected)
string(JOIN ", " version_node "${version_nodes}")

# ---- The public headers: every KVDBX_API declaration --------------------------------------------

set(declared "")
foreach(header ${HEADERS})
  file(STRINGS "${header}" decl_lines REGEX "^KVDBX_API ")
  foreach(line ${decl_lines})
    if(line MATCHES "^KVDBX_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
      list(APPEND declared "${CMAKE_MATCH_1}")
    else()
      problem("cannot read the declaration `${line}` of ${header}")
    endif()
  endforeach()
endforeach()
list(SORT declared)
compare_sets("the version script" "${expected}" "the public headers" "${declared}")

# ---- Defined dynamic symbols of the library ------------------------------------------------------

run_tool(defined_lines "${NM}" -D --defined-only "${LIB}")
set(defined "")
foreach(line ${defined_lines})
  if(NOT line MATCHES "([A-Za-z?])[ \t]+([^ \t]+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(versioned "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "@.*$" "" name "${versioned}")
  # Each version node is listed as an absolute symbol.
  if(type STREQUAL "A" AND name IN_LIST version_nodes)
    continue()
  endif()
  # A name keeps the version of its node: hosts linked against it look it up by that version.
  if(DEFINED "node_of_${name}")
    if(NOT versioned MATCHES "@@?([^@]+)$")
      problem("${name}: exported without a version (the version script gives ${node_of_${name}})")
    elseif(NOT CMAKE_MATCH_1 STREQUAL node_of_${name})
      problem("${name}: exported as version ${CMAKE_MATCH_1}, the version script gives ${node_of_${name}}")
    endif()
  endif()
  if(name MATCHES "^_Z")
    problem("${name}: exported and mangled")
  endif()
  if(name MATCHES "yyjson")
    problem("${name}: exported from yyjson")
  endif()
  if(name MATCHES "^(__cxa_|__gxx_|__cxx|_Unwind_|_ZTI|_ZTS|_ZTV|std)")
    problem("${name}: exported from the C++ runtime")
  endif()
  if(NOT type MATCHES "^[TWi]$")
    problem("${name}: exported, but not as a function (nm type ${type})")
  endif()
  list(APPEND defined "${name}")
endforeach()
list(REMOVE_DUPLICATES defined)
list(SORT defined)
compare_sets("the version script" "${expected}" "the library's defined dynamic symbols"
             "${defined}")

# ---- Undefined references ------------------------------------------------------------------------

run_tool(undefined_lines "${NM}" -D --undefined-only "${LIB}")
set(undefined "")
foreach(line ${undefined_lines})
  if(NOT line MATCHES "([A-Za-z?])[ \t]+([^ \t]+)$")
    continue()
  endif()
  string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_2}")
  list(APPEND undefined "${name}")
  if(name MATCHES "^_Z(nw|na|dl|da)")
    problem("${name}: references operator new or delete")
  elseif(name MATCHES "^_Z")
    problem("${name}: references a C++ library function")
  elseif(name MATCHES "^(__gxx_personality|_Unwind_|__cxa_(throw|rethrow|begin_catch|end_catch|allocate_exception|free_exception|call_unexpected|current_exception_type))")
    problem("${name}: references the C++ exception machinery")
  elseif(name MATCHES "^__cxa_" AND NOT name MATCHES "^__cxa_(finalize|atexit|thread_atexit_impl)$")
    # __cxa_finalize and __cxa_atexit are the C library's; every other __cxa_ name is the C++
    # runtime's (guard_acquire, pure_virtual, ...).
    problem("${name}: references the C++ runtime")
  endif()
endforeach()

# ---- Needed libraries ----------------------------------------------------------------------------

run_tool(dynamic_lines "${READELF}" -d "${LIB}")
set(needed "")
foreach(line ${dynamic_lines})
  if(line MATCHES "\\(NEEDED\\)[^[]*\\[([^]]+)\\]")
    set(lib_name "${CMAKE_MATCH_1}")
    list(APPEND needed "${lib_name}")
    if(lib_name MATCHES "^lib(stdc\\+\\+|c\\+\\+|c\\+\\+abi|supc\\+\\+)\\.")
      problem("${lib_name}: needed, so the library depends on a C++ runtime")
    endif()
  endif()
endforeach()
if(NOT needed)
  problem("readelf -d shows no NEEDED entry; cannot check the needed libraries")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "check_exports: ${LIB}:\n${problems}")
endif()
list(LENGTH defined defined_count)
list(LENGTH undefined undefined_count)
string(JOIN ", " needed_text ${needed})
message(STATUS "check_exports: ${defined_count} exported symbols (version ${version_node}) as "
               "listed; ${undefined_count} undefined references, none to the C++ runtime; "
               "needed: ${needed_text}")

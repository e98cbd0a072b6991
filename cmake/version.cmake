# The project's version, project(VERSION) in the top-level CMakeLists.txt, is the one source of
# every version the build carries:
# - the text kvdbx_version() returns (src/CMakeLists.txt hands it to the compiler);
# - the version macros of the headers (include/kvdbx/common.h), checked below;
# - the ABI version, the shared libraries' SOVERSION: the major version;
# - the names of the version nodes of the linker scripts src/kvdbx.map and
#   src/io_curl/kvdbx_io_curl.map, which stay hand-written (they are the lists of exported functions):
#   PREFIX_MAJOR for the first release's interface, then PREFIX_MAJOR.MINOR for the functions
#   added in release MAJOR.MINOR. The check below fails the configuration when a node's name
#   does not fit the project's version, so that a new node comes with the version it names.
set(KVDBX_ABI_VERSION ${PROJECT_VERSION_MAJOR})

function(kvdbx_check_version_nodes map prefix)
  file(READ "${map}" text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REPLACE ";" " " text "${text}")  # semicolons would split CMake's lists
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[ \t\n]*{" nodes "${text}")
  if(NOT nodes)
    message(FATAL_ERROR "${map}: no version node")
  endif()
  set(first TRUE)
  foreach(node ${nodes})
    string(REGEX REPLACE "[ \t\n]*{$" "" node "${node}")
    if(first)
      set(first FALSE)
      if(NOT node STREQUAL "${prefix}_${KVDBX_ABI_VERSION}")
        message(FATAL_ERROR "${map}: the first version node is ${node}, but the project's "
                            "version ${PROJECT_VERSION} makes it ${prefix}_${KVDBX_ABI_VERSION}")
      endif()
    elseif(NOT node MATCHES "^${prefix}_${KVDBX_ABI_VERSION}\\.([0-9]+)$")
      message(FATAL_ERROR "${map}: version node ${node} is not ${prefix}_"
                          "${KVDBX_ABI_VERSION}.MINOR for the project's version ${PROJECT_VERSION}")
    elseif(CMAKE_MATCH_1 GREATER PROJECT_VERSION_MINOR)
      message(FATAL_ERROR "${map}: version node ${node} is newer than the project's version "
                          "${PROJECT_VERSION}; raise project(VERSION) to the release it names")
    endif()
  endforeach()
endfunction()

kvdbx_check_version_nodes(${PROJECT_SOURCE_DIR}/src/kvdbx.map KVDBX)
kvdbx_check_version_nodes(${PROJECT_SOURCE_DIR}/src/io_curl/kvdbx_io_curl.map KVDBX_IO_CURL)

# The headers carry the version for the preprocessor (KVDBX_VERSION_MAJOR and the others in
# include/kvdbx/common.h), written by hand so that the header stays a plain file that compiles
# alone. The configuration fails when they do not say project(VERSION).
function(kvdbx_check_header_version header)
  file(READ "${header}" text)
  foreach(part MAJOR MINOR PATCH)
    if(NOT text MATCHES "#define KVDBX_VERSION_${part} ([0-9]+)\n")
      message(FATAL_ERROR "${header}: no KVDBX_VERSION_${part}")
    endif()
    set(header_${part} ${CMAKE_MATCH_1})
  endforeach()
  if(NOT text MATCHES "#define KVDBX_VERSION_STRING \"([^\"]*)\"\n")
    message(FATAL_ERROR "${header}: no KVDBX_VERSION_STRING")
  endif()
  set(header_string ${CMAKE_MATCH_1})
  set(header_version ${header_MAJOR}.${header_MINOR}.${header_PATCH})
  if(NOT header_version STREQUAL PROJECT_VERSION OR NOT header_string STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header} says version ${header_version} (\"${header_string}\"), "
                        "but project(VERSION) is ${PROJECT_VERSION}: write the project's "
                        "version into KVDBX_VERSION_MAJOR, _MINOR, _PATCH and _STRING")
  endif()
endfunction()

kvdbx_check_header_version(${PROJECT_SOURCE_DIR}/include/kvdbx/common.h)

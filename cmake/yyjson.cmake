# Finds yyjson 0.12 or newer and provides the target yyjson::yyjson.
# Its CMake package carries no version file, so the version is read from the header.
find_package(yyjson CONFIG QUIET)
if(NOT TARGET yyjson::yyjson)
  find_path(YYJSON_INCLUDE_DIR yyjson.h)
  find_library(YYJSON_LIBRARY yyjson)
  if(NOT YYJSON_INCLUDE_DIR OR NOT YYJSON_LIBRARY)
    message(FATAL_ERROR "yyjson not found: install yyjson 0.12 (scripts/setup-deps.sh does) "
                        "or set CMAKE_PREFIX_PATH to its prefix")
  endif()
  add_library(yyjson::yyjson UNKNOWN IMPORTED)
  set_target_properties(yyjson::yyjson PROPERTIES IMPORTED_LOCATION "${YYJSON_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${YYJSON_INCLUDE_DIR}")
endif()

get_target_property(_yyjson_inc yyjson::yyjson INTERFACE_INCLUDE_DIRECTORIES)
find_file(_yyjson_header yyjson.h PATHS ${_yyjson_inc} NO_DEFAULT_PATH)
if(NOT _yyjson_header)
  find_file(_yyjson_header yyjson.h)
endif()
if(NOT _yyjson_header)
  message(FATAL_ERROR "yyjson.h not found")
endif()
file(STRINGS "${_yyjson_header}" _yyjson_hex REGEX "^#define YYJSON_VERSION_HEX")
string(REGEX MATCH "0x[0-9A-Fa-f]+" _yyjson_hex "${_yyjson_hex}")
if(NOT _yyjson_hex)
  message(FATAL_ERROR "cannot read YYJSON_VERSION_HEX from ${_yyjson_header}")
endif()
math(EXPR _yyjson_num "${_yyjson_hex}")
math(EXPR _yyjson_major "${_yyjson_num} >> 16")
math(EXPR _yyjson_minor "(${_yyjson_num} >> 8) & 255")
math(EXPR _yyjson_patch "${_yyjson_num} & 255")
set(KVDBX_YYJSON_VERSION "${_yyjson_major}.${_yyjson_minor}.${_yyjson_patch}")
if(_yyjson_num LESS 3072) # 0x000C00: 0.12.0
  message(FATAL_ERROR "kvdbx needs yyjson 0.12 or newer; found ${KVDBX_YYJSON_VERSION} "
                      "(${_yyjson_header})")
endif()
message(STATUS "yyjson ${KVDBX_YYJSON_VERSION}")

# Finds yyjson 0.12 or newer and provides the target yyjson::yyjson.
# Its CMake package carries no version file, so the version is read from the header.
#
# yyjson's own CMake package is used unless YYJSON_LIBRARY is given; then that library and the
# header in YYJSON_INCLUDE_DIR (searched for when not given) are used. The library may be shared
# or static (a .a, compiled as position-independent code): a static yyjson is linked into
# libkvdbx.so, which then needs no yyjson at run time (KVDBX_YYJSON_STATIC is ON).
if(NOT YYJSON_LIBRARY)
  find_package(yyjson CONFIG QUIET)
endif()
if(NOT TARGET yyjson::yyjson)
  find_path(YYJSON_INCLUDE_DIR yyjson.h)
  find_library(YYJSON_LIBRARY yyjson)
  if(NOT YYJSON_INCLUDE_DIR OR NOT YYJSON_LIBRARY)
    message(FATAL_ERROR "yyjson not found: install yyjson 0.12 (scripts/setup-deps.sh does), "
                        "set CMAKE_PREFIX_PATH to its prefix, or set YYJSON_INCLUDE_DIR and "
                        "YYJSON_LIBRARY")
  endif()
  if(YYJSON_LIBRARY MATCHES "\\${CMAKE_STATIC_LIBRARY_SUFFIX}$")
    add_library(yyjson::yyjson STATIC IMPORTED)
  else()
    add_library(yyjson::yyjson UNKNOWN IMPORTED)
  endif()
  set_target_properties(yyjson::yyjson PROPERTIES IMPORTED_LOCATION "${YYJSON_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${YYJSON_INCLUDE_DIR}")
endif()
get_target_property(_yyjson_type yyjson::yyjson TYPE)
if(_yyjson_type STREQUAL "STATIC_LIBRARY")
  set(KVDBX_YYJSON_STATIC ON)
else()
  set(KVDBX_YYJSON_STATIC OFF)
endif()

# The header is looked for where the target says, as it is: a cross-compiling toolchain's search
# root must not be put in front of these paths.
get_target_property(_yyjson_inc yyjson::yyjson INTERFACE_INCLUDE_DIRECTORIES)
find_file(_yyjson_header yyjson.h PATHS ${_yyjson_inc} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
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
if(KVDBX_YYJSON_STATIC)
  message(STATUS "yyjson ${KVDBX_YYJSON_VERSION} (static: linked into libkvdbx.so)")
else()
  message(STATUS "yyjson ${KVDBX_YYJSON_VERSION}")
endif()

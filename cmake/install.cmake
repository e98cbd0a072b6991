# What `cmake --install` puts into a prefix for host developers:
#
#   <libdir>/libkvdbx.so.<version>, its soname link libkvdbx.so.<abi> and the link libkvdbx.so;
#   <includedir>/kvdbx.h, kvdbx_fake.h, kvdbx_backend.h, kvrch.h, and the area headers that
#     kvdbx.h includes, <includedir>/kvdbx/*.h;
#   <libdir>/cmake/kvdbx/: the package for find_package(kvdbx), with the imported target
#     kvdbx::kvdbx and a version file (compatible within one major version);
#   <libdir>/pkgconfig/kvdbx.pc.
#
# When the libcurl transport is built it comes as well, as the package component io_curl
# (find_package(kvdbx COMPONENTS io_curl) gives kvdbx::kvdbx_io_curl), with its header
# kvdbx_io_curl.h and kvdbx-io-curl.pc. The static archive, the tests and the benchmarks are
# never installed.
#
# The HTML reference (target `docs`) is defined here too, next to what it documents.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVDBX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvdbx CACHE STRING
    "Where the CMake package of kvdbx is installed, relative to the prefix")
mark_as_advanced(KVDBX_INSTALL_CMAKEDIR)

# ---- The library and its headers ---------------------------------------------------------------

# The targets name the include directory "include" of the prefix themselves; another
# CMAKE_INSTALL_INCLUDEDIR is added here.
set(KVDBX_INSTALL_INCLUDES)
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  set(KVDBX_INSTALL_INCLUDES INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# yyjson is a private dependency of the shared library: the exported target carries no link
# requirement for it, and consumers link libkvdbx.so alone.
install(TARGETS kvdbx
  EXPORT kvdbxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ${KVDBX_INSTALL_INCLUDES})
install(FILES
    ${PROJECT_SOURCE_DIR}/include/kvdbx.h
    ${PROJECT_SOURCE_DIR}/include/kvdbx_fake.h
    ${PROJECT_SOURCE_DIR}/include/kvdbx_backend.h
    ${PROJECT_SOURCE_DIR}/include/kvrch.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kvdbx
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(EXPORT kvdbxTargets
  NAMESPACE kvdbx::
  FILE kvdbxTargets.cmake
  DESTINATION ${KVDBX_INSTALL_CMAKEDIR} COMPONENT development)

if(TARGET kvdbx_io_curl)
  set(KVDBX_HAVE_IO_CURL ON)
  # An export file of its own, loaded only when the component is asked for; its target refers
  # to kvdbx::kvdbx from kvdbxTargets.cmake.
  install(TARGETS kvdbx_io_curl
    EXPORT kvdbxIoCurlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ${KVDBX_INSTALL_INCLUDES})
  install(FILES ${PROJECT_SOURCE_DIR}/include/kvdbx_io_curl.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(EXPORT kvdbxIoCurlTargets
    NAMESPACE kvdbx::
    FILE kvdbxIoCurlTargets.cmake
    DESTINATION ${KVDBX_INSTALL_CMAKEDIR} COMPONENT development)
else()
  set(KVDBX_HAVE_IO_CURL OFF)
endif()

# ---- The CMake package -------------------------------------------------------------------------

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kvdbxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/kvdbxConfig.cmake
  INSTALL_DESTINATION ${KVDBX_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/kvdbxConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/cmake/kvdbxConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake/kvdbxConfigVersion.cmake
  DESTINATION ${KVDBX_INSTALL_CMAKEDIR} COMPONENT development)

# ---- pkg-config files --------------------------------------------------------------------------

# The prefix is the one given at install time (`cmake --install build --prefix DIR` included), so
# the files are written in two steps: everything but the prefix now, the prefix when installing.
function(kvdbx_install_pkgconfig template name)
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(KVDBX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(KVDBX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  endif()
  set(KVDBX_PC_PREFIX "@KVDBX_PC_PREFIX@") # kept for the second step
  set(staged ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(final ${PROJECT_BINARY_DIR}/pkgconfig/install/${name}.pc)
  configure_file(${template} ${staged} @ONLY)
  install(CODE "
    set(KVDBX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${staged}\" \"${final}\" @ONLY)
    file(INSTALL DESTINATION \"${destination}\"
         TYPE FILE FILES \"${final}\")"
    COMPONENT development)
endfunction()

kvdbx_install_pkgconfig(${CMAKE_CURRENT_LIST_DIR}/kvdbx.pc.in kvdbx)
if(KVDBX_HAVE_IO_CURL)
  kvdbx_install_pkgconfig(${CMAKE_CURRENT_LIST_DIR}/kvdbx-io-curl.pc.in kvdbx-io-curl)
endif()

# ---- The HTML reference ------------------------------------------------------------------------

add_subdirectory(${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/docs)

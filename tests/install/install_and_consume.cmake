# Installs the build into a fresh prefix and builds two host programs against what was
# installed: one through the CMake package (find_package), one through pkg-config and a plain
# compiler call. Both list a folder over the fixture transport. Also checks the installed tree:
# the versioned library and its soname, the headers, no static archive, and that the private
# dependency (yyjson) reaches no consumer's link line.
#
# Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR, LIBDIR (relative to the prefix), VERSION,
# ABI_VERSION, C_COMPILER, GENERATOR, MAKE_PROGRAM, PKG_CONFIG, READELF, WITH_CURL, WITH_CLI,
# WITH_MAN, BINDIR, DATADIR, MANDIR (the last three relative to the prefix), CONSUMER_FLAGS (compiler and linker options for the consumers, separated by spaces; see
# CMakeLists.txt).
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_exists path)
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

# The dynamic section's entries of one kind (NEEDED, SONAME, RUNPATH) of an ELF file.
function(elf_entries file kind out_var)
  run(${READELF} -d ${file})
  string(REGEX MATCHALL "\\(${kind}\\)[^\n]*\\[[^]\n]*\\]" lines "${run_output}")
  set(values)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" value "${line}")
    list(APPEND values "${value}")
  endforeach()
  set(${out_var} "${values}" PARENT_SCOPE)
endfunction()

function(expect_no_yyjson file what)
  elf_entries(${file} NEEDED needed)
  if(needed MATCHES "yyjson")
    message(FATAL_ERROR "${what} links yyjson directly: NEEDED ${needed}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# ---- Install ------------------------------------------------------------------------------------

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

expect_exists(${libdir}/libkvdbx.so.${VERSION})
expect_exists(${libdir}/libkvdbx.so.${ABI_VERSION})
expect_exists(${libdir}/libkvdbx.so)
# kvdbx.h includes the area headers of include/kvdbx/: every one of them is installed.
file(GLOB area_headers RELATIVE ${SOURCE_DIR}/../../include ${SOURCE_DIR}/../../include/kvdbx/*.h)
if(NOT area_headers)
  message(FATAL_ERROR "no area headers found in the source tree's include/kvdbx")
endif()
foreach(header kvdbx.h kvdbx_fake.h kvdbx_backend.h kvrch.h ${area_headers})
  expect_exists(${prefix}/include/${header})
endforeach()
foreach(file kvdbxConfig.cmake kvdbxConfigVersion.cmake kvdbxTargets.cmake)
  expect_exists(${libdir}/cmake/kvdbx/${file})
endforeach()
expect_exists(${libdir}/pkgconfig/kvdbx.pc)
if(WITH_CLI)
  # The program runs from the prefix, on the demo data it carries.
  expect_exists(${prefix}/${BINDIR}/kvdbx)
  expect_exists(${prefix}/${DATADIR}/bash-completion/completions/kvdbx)
  run(${prefix}/${BINDIR}/kvdbx --demo ls /Photos)
  if(NOT run_output MATCHES "cover\\.jpg")
    message(FATAL_ERROR "the installed kvdbx did not list the demo folder:\n${run_output}")
  endif()
endif()
if(WITH_MAN)
  expect_exists(${prefix}/${MANDIR}/man1/kvdbx.1)
endif()
if(WITH_CURL)
  expect_exists(${libdir}/libkvdbx_io_curl.so.${VERSION})
  expect_exists(${libdir}/libkvdbx_io_curl.so)
  expect_exists(${prefix}/include/kvdbx_io_curl.h)
  expect_exists(${libdir}/cmake/kvdbx/kvdbxIoCurlTargets.cmake)
  expect_exists(${libdir}/pkgconfig/kvdbx-io-curl.pc)
endif()

elf_entries(${libdir}/libkvdbx.so.${VERSION} SONAME soname)
if(NOT soname STREQUAL "libkvdbx.so.${ABI_VERSION}")
  message(FATAL_ERROR "the installed library's soname is '${soname}'")
endif()

file(GLOB_RECURSE archives ${prefix}/*.a)
if(archives)
  message(FATAL_ERROR "static archives installed: ${archives}")
endif()

# ---- A consumer built with find_package --------------------------------------------------------

set(cmake_consumer ${WORK_DIR}/cmake-consumer)
set(generator_args -G ${GENERATOR})
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
set(consumer_flags "${CONSUMER_FLAGS}")
separate_arguments(consumer_args UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${cmake_consumer} ${generator_args}
    -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${consumer_flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${consumer_flags}"
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DKVDBX_EXPECTED_PREFIX=${prefix}
    -DKVDBX_EXPECT_CURL=${WITH_CURL})
run(${CMAKE_COMMAND} --build ${cmake_consumer})
run(${cmake_consumer}/consumer)
message(STATUS "find_package consumer: ${run_output}")
expect_no_yyjson(${cmake_consumer}/consumer "the find_package consumer")
if(WITH_CURL)
  run(${cmake_consumer}/consumer_curl)
  message(STATUS "find_package consumer of io_curl: ${run_output}")
  elf_entries(${cmake_consumer}/consumer_curl NEEDED needed)
  if(needed MATCHES "(^|;)libcurl")
    message(FATAL_ERROR "the io_curl consumer links libcurl directly: NEEDED ${needed}")
  endif()
endif()

# ---- A consumer built with pkg-config and a plain compiler call ---------------------------------

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --modversion kvdbx)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says kvdbx is version '${pc_version}', not ${VERSION}")
endif()
run(${PKG_CONFIG} --cflags --libs kvdbx)
string(STRIP "${run_output}" pc_flags)
if(pc_flags MATCHES "yyjson")
  message(FATAL_ERROR "pkg-config --libs kvdbx names yyjson: ${pc_flags}")
endif()
if(NOT pc_flags MATCHES "-L${libdir}( |$)")
  message(FATAL_ERROR "pkg-config --libs kvdbx does not point into the prefix: ${pc_flags}")
endif()
separate_arguments(pc_args UNIX_COMMAND "${pc_flags}")
set(pc_consumer ${WORK_DIR}/pc-consumer)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${consumer_args}
    "-DKVDBX_EXPECTED_VERSION=\"${pc_version}\""
    ${SOURCE_DIR}/consumer/consumer.c -o ${pc_consumer} ${pc_args} -Wl,-rpath,${libdir})
run(${pc_consumer})
message(STATUS "pkg-config consumer: ${run_output}")
expect_no_yyjson(${pc_consumer} "the pkg-config consumer")

if(WITH_CURL)
  run(${PKG_CONFIG} --cflags --libs kvdbx-io-curl)
  string(STRIP "${run_output}" pc_curl_flags)
  separate_arguments(pc_curl_args UNIX_COMMAND "${pc_curl_flags}")
  run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${consumer_args}
      ${SOURCE_DIR}/consumer/consumer_curl.c -o ${pc_consumer}_curl ${pc_curl_args}
      -Wl,-rpath,${libdir})
  run(${pc_consumer}_curl)
  message(STATUS "pkg-config consumer of kvdbx-io-curl: ${run_output}")
endif()

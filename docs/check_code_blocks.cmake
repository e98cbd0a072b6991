# Fails when the README, a page under docs/ or a doc comment of a public header holds host code
# of its own. Host code in the documentation comes from examples/, which the suite builds and
# runs: the reference includes it with \snippet or \include, and the README points there. What
# may stay inline is what no compiler sees: shell commands, CMake, JSON.
#
# - Markdown (README.md, docs/*.md): a fenced block tagged c, cpp, c++, cc, cxx or h, or with no
#   tag at all, is host code.
# - Headers (include/*.h): a @code or \code block without a language tag, or tagged {.c},
#   {.cpp} and the like, is host code.
#
# cmake -DROOT=<source tree> -P check_code_blocks.cmake

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_code_blocks: ROOT not given")
endif()

set(c_like "c|cpp|c\\+\\+|cc|cxx|h|hpp")
set(problems "")

# The lines of a file as a list; semicolons, which would split a line, are taken out first.
function(read_lines file out)
  file(READ ${file} text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(GLOB pages ${ROOT}/docs/*.md)
foreach(file ${ROOT}/README.md ${pages})
  read_lines(${file} lines)
  set(inside OFF)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ ]*```")
      continue()
    endif()
    if(inside)
      set(inside OFF)
      continue()
    endif()
    set(inside ON)
    string(REGEX REPLACE "^[ ]*```[ ]*" "" tag "${line}")
    string(TOLOWER "${tag}" tag)
    if(tag STREQUAL "" OR tag MATCHES "^(${c_like})$")
      file(RELATIVE_PATH name ${ROOT} ${file})
      string(APPEND problems "  ${name}:${number}: a code block of host code ('${line}')\n")
    endif()
  endforeach()
endforeach()

file(GLOB headers ${ROOT}/include/*.h)
foreach(file ${headers})
  read_lines(${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "[@\\\\]code")
      continue()
    endif()
    if(line MATCHES "[@\\\\]code{\\.([^}]*)}")
      string(TOLOWER "${CMAKE_MATCH_1}" tag)
      if(NOT tag MATCHES "^(${c_like})$")
        continue()
      endif()
    endif()
    file(RELATIVE_PATH name ${ROOT} ${file})
    string(APPEND problems "  ${name}:${number}: a code block of host code ('${line}')\n")
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "host code written into the documentation instead of taken from "
                      "examples/ (\\snippet or \\include in the reference; in the README, a "
                      "pointer to the example):\n${problems}")
endif()

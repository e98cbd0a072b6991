# Fails when the README, a page under docs/ or a doc comment of a public header holds host code
# of its own. Host code in the documentation comes from examples/, which the suite builds and
# runs: the reference includes it with \snippet or \include, and the README points there. What
# may stay inline is what no compiler sees: shell commands, CMake, JSON.
#
# - Markdown (README.md, docs/*.md): a fenced block tagged c, cpp, c++, cc, cxx or h, or with no
#   tag at all, is host code.
# - Headers (include/*.h, include/kvdbx/*.h): a @code or \code block without a language tag, or tagged {.c},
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
file(GLOB headers ${ROOT}/include/*.h ${ROOT}/include/kvdbx/*.h)
foreach(file ${ROOT}/README.md ${pages} ${headers})
  read_lines(${file} lines)
  file(RELATIVE_PATH name ${ROOT} ${file})
  set(inside OFF) # within a fenced block of Markdown
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # The language tag of a block that opens on this line, empty for none; "-": no block opens.
    set(tag "-")
    if(file MATCHES "\\.md$")
      if(line MATCHES "^[ ]*```")
        if(inside)
          set(inside OFF)
        else()
          set(inside ON)
          string(REGEX REPLACE "^[ ]*```[ ]*" "" tag "${line}")
        endif()
      endif()
    elseif(line MATCHES "[@\\\\]code({\\.([^}]*)})?")
      set(tag "${CMAKE_MATCH_2}")
    endif()
    string(TOLOWER "${tag}" tag)
    if(tag STREQUAL "" OR tag MATCHES "^(${c_like})$")
      string(APPEND problems "  ${name}:${number}: a code block of host code ('${line}')\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "host code written into the documentation instead of taken from "
                      "examples/ (\\snippet or \\include in the reference; in the README, a "
                      "pointer to the example):\n${problems}")
endif()

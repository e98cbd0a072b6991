# Runs PROGRAM and compares its standard output with the file EXPECTED, byte for byte. Fails on
# a non-zero exit status, on anything written to standard error, or on a difference.
execute_process(COMMAND ${PROGRAM}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} wrote to standard error:\n${err}")
endif()
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "${PROGRAM}: the output differs from ${EXPECTED}\n"
                      "--- got:\n${out}--- expected:\n${want}")
endif()

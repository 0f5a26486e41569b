# Fails when the program PROGRAM holds a symbol matching PATTERN (a regular
# expression), as listed by the symbol lister NM: the reference code belongs
# to the tests and the benchmarks, not to what ships. A program whose symbols
# cannot be listed fails too, so that a stripped build does not pass unseen.
execute_process(COMMAND "${NM}" -C "${PROGRAM}"
    OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not list the symbols of ${PROGRAM}: ${errors}")
endif()
if(NOT symbols MATCHES "set_position")
    message(FATAL_ERROR "${PROGRAM} lists none of the product's own symbols: stripped?")
endif()
string(REGEX MATCHALL "[^\n]*(${PATTERN})[^\n]*" found "${symbols}")
if(found)
    list(JOIN found "\n" lines)
    message(FATAL_ERROR "${PROGRAM} holds reference code:\n${lines}")
endif()
message(STATUS "${PROGRAM}: no symbol matches ${PATTERN}")

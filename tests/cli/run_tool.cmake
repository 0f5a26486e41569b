# Runs the compose tool as its own process and checks its exit status and output.
# -DTOOL=... -DARGS=a;b;c -DEXPECTED_STATUS=n [-DEXPECTED_OUTPUT=regex] [-DEMULATOR=wine]
# [-DSTANDARD_OUTPUT_FILE=file: standard output goes there, byte for byte]
if(DEFINED STANDARD_OUTPUT_FILE AND NOT STANDARD_OUTPUT_FILE STREQUAL "")
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS}
        RESULT_VARIABLE status OUTPUT_FILE ${STANDARD_OUTPUT_FILE} ERROR_VARIABLE err)
    set(out "")
else()
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT status EQUAL EXPECTED_STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${EXPECTED_STATUS}\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED EXPECTED_OUTPUT AND NOT "${out}${err}" MATCHES "${EXPECTED_OUTPUT}")
    message(FATAL_ERROR "output does not match '${EXPECTED_OUTPUT}'\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED OUTPUT_FILE AND DEFINED REFERENCE_FILE)
    file(SHA256 ${OUTPUT_FILE} written)
    file(SHA256 ${REFERENCE_FILE} reference)
    if(NOT written STREQUAL reference)
        message(FATAL_ERROR "${OUTPUT_FILE} differs from ${REFERENCE_FILE}")
    endif()
endif()

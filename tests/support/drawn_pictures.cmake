# Runs PROGRAM SAMPLES OUTPUT and checks that every PNG in REFERENCE is in
# OUTPUT with the same bytes, and that OUTPUT has no other.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${PROGRAM} ${SAMPLES} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
file(GLOB committed RELATIVE ${REFERENCE} ${REFERENCE}/*.png)
file(GLOB drawn RELATIVE ${OUTPUT} ${OUTPUT}/*.png)
if(NOT committed STREQUAL drawn)
    message(FATAL_ERROR "drawn: ${drawn}; committed: ${committed}")
endif()
foreach(name IN LISTS committed)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${REFERENCE}/${name}
        RESULT_VARIABLE different)
    if(different)
        message(FATAL_ERROR "${name} is not what this build draws: run "
            "make_blend_pictures samples docs/blend")
    endif()
endforeach()

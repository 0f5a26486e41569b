# Fails when the window's code keeps state outside the main window's record:
# a variable (a symbol in a data or zero-filled section, as listed by the
# symbol lister NM) defined in the window library LIBRARY, or one of the
# panels' names among the data symbols of the program PROGRAM. A library or
# program whose symbols cannot be listed fails too, so that a stripped build
# does not pass unseen.
foreach(file "${LIBRARY}" "${PROGRAM}")
    execute_process(COMMAND "${NM}" -C "${file}"
        OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} could not list the symbols of ${file}: ${errors}")
    endif()
    if(NOT symbols MATCHES "rebuild_composite")
        message(FATAL_ERROR "${file} lists none of the window's own symbols: stripped?")
    endif()
    if(file STREQUAL "${LIBRARY}")
        # Section names (.bss, .data) are no variables.
        string(REGEX MATCHALL "[^\n]* [bBdD] [^.\n][^\n]*" found "${symbols}")
    else()
        string(REGEX MATCHALL
            "[^\n]* [bBdDrR] [^\n]*(background_panel|foreground_panel|composite_panel)[^\n]*"
            found "${symbols}")
    endif()
    if(found)
        list(JOIN found "\n" lines)
        message(FATAL_ERROR "${file} holds window state outside the record:\n${lines}")
    endif()
endforeach()
message(STATUS "${LIBRARY} and ${PROGRAM}: no window state outside the record")

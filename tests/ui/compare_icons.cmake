# Fails unless every committed icon equals the one the generator just wrote.
foreach(name application.ico plain_sphere.ico small.ico about.ico)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        "${COMMITTED}/${name}" "${GENERATED}/${name}" RESULT_VARIABLE different)
    if(different)
        message(FATAL_ERROR "res/icons/${name} is not what res/icon_generator.cpp draws: "
            "run the generator again and commit its output")
    endif()
endforeach()

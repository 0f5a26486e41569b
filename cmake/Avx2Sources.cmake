# quillfen_add_avx2_sources(target source...)
#
# Adds the AVX2 loops of `target`, chosen at run time: on x86-64 with GCC or
# Clang the sources are compiled for AVX2 (never FMA, which would change
# bytes) and the target's other sources, compiled for the baseline, see
# QUILLFEN_AVX2_KERNELS defined. Elsewhere nothing is added, and the baseline
# loops do all the work.
function(quillfen_add_avx2_sources target)
    if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64" OR MSVC)
        return()
    endif()
    target_sources(${target} PRIVATE ${ARGN})
    target_compile_definitions(${target} PRIVATE QUILLFEN_AVX2_KERNELS)
    set(options -mavx2)
    if(MINGW)
        # The Win64 stack is only 16-byte aligned, and GCC does not realign it
        # for spilled ymm registers: aligned moves there would fault.
        list(APPEND options -Wa,-muse-unaligned-vector-move)
    endif()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

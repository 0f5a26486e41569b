# Flags shared by every target. Exact arithmetic matters: a contracted
# multiply-add can change a byte of the blend, so contraction is off everywhere
# and fast-math is never used.
add_library(quillfen_flags INTERFACE)
target_compile_features(quillfen_flags INTERFACE cxx_std_20)

if(MSVC)
    target_compile_options(quillfen_flags INTERFACE /W4 /fp:precise /utf-8 /permissive-)
else()
    target_compile_options(quillfen_flags INTERFACE
        -Wall -Wextra -Wshadow -ffp-contract=off -fno-fast-math)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
        # Shipped binaries run on any x86-64 machine.
        target_compile_options(quillfen_flags INTERFACE -march=x86-64 -mtune=generic)
    endif()
endif()

if(MINGW)
    # One self-contained executable per program: no libstdc++, libgcc or
    # winpthread DLLs beside it.
    target_link_options(quillfen_flags INTERFACE -static)
    target_compile_definitions(quillfen_flags INTERFACE UNICODE _UNICODE)
endif()

option(QUILLFEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUILLFEN_SANITIZE AND NOT MSVC)
    target_compile_options(quillfen_flags INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(quillfen_flags INTERFACE -fsanitize=address,undefined)
endif()

# The fuzzing build (scripts/run-fuzzers.sh, clang only): every target carries
# coverage for libFuzzer and both sanitizers; the fuzz targets link the engine.
option(QUILLFEN_FUZZ "Build the fuzz targets with libFuzzer, AddressSanitizer and UBSan" OFF)
if(QUILLFEN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "the fuzz targets need clang (libFuzzer)")
    endif()
    target_compile_options(quillfen_flags INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer -g)
    target_link_options(quillfen_flags INTERFACE -fsanitize=address,undefined)
endif()

#pragma once

// Whether this build may use SSE2 (part of every x86-64 processor) without
// asking the processor: QUILLFEN_HAVE_SSE2 is 1, with the SSE2 intrinsics
// included, or 0. The wider AVX2 loops are compiled apart and chosen at run
// time (core/vector_extensions.h): QUILLFEN_AVX2_KERNELS is defined by the
// build for the targets that compile them in (cmake/Avx2Sources.cmake).

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUILLFEN_HAVE_SSE2 1
#else
#define QUILLFEN_HAVE_SSE2 0
#endif

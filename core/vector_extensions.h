#pragma once

namespace quillfen {

// Which vector instructions beyond the x86-64 baseline (SSE2) the image loops
// may use. Every width gives the same bytes; the switch exists so that tests
// and benchmarks can run the narrower code on a machine that has the wider.

// True when this processor (and its operating system) runs AVX2 code.
bool processor_has_avx2();

// Lets the image loops use AVX2 where the processor has it (the default), or
// keeps them on SSE2.
void allow_avx2(bool allowed);

// True when the image loops use AVX2 now: allowed and available.
bool avx2_in_use();

}  // namespace quillfen

#pragma once

// The composition done the plain way: the stb resizer, the one-pixel-at-a-time
// blend, one thread, nothing kept. The tests' reference for compose and the
// compositor, and the benchmarks' baseline. Linked by the tests and the
// benchmarks only.

#include "core/composition.h"
#include "core/image_data.h"

namespace quillfen {

// compose's result, byte for byte, from the plain parts; empty for an unusable
// input or when memory runs out.
composition compose_straightforward(const image_data& background, const image_data& foreground,
                                    int position);

}  // namespace quillfen

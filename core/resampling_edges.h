#pragma once

// What a resampling reads past the edges of its source: the nearest edge
// sample (clamped), or the samples of the opposite edge (wrapped around), so
// that a tileable map resamples to a tileable map.

#include <cstdint>

namespace quillfen {

enum class resampling_edges {
    clamp,  // an index before the first sample reads the first, past the last the last
    wrap,   // indices run on around the edges: -1 reads the last sample, `size` the first
};

// The sample an input index reads along an axis of `size` samples (positive),
// as the version-1 stb resizer maps it with STBIR_EDGE_CLAMP or STBIR_EDGE_WRAP.
inline int32_t edge_index(resampling_edges edges, int32_t index, int32_t size) {
    if (index >= 0 && index < size) return index;
    if (edges == resampling_edges::clamp) return index < 0 ? 0 : size - 1;
    if (index >= 0) return index % size;
    const int32_t back = (-index) % size;
    return back == 0 ? 0 : size - back;
}

}  // namespace quillfen

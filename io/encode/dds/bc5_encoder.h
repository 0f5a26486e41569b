#pragma once

// The BC5 compressor: each 4 x 4 block of a normal map as two BC4 blocks,
// X (the first sample) and then Y (the second), 16 bytes a block. The blocks
// go over the cores and across vector lanes: under SSE2 one block's samples
// in the lanes, under AVX2 (where the processor has it) sixteen blocks side by
// side, one a lane; the bytes are those of the one-sample-at-a-time code
// whatever the width or the thread count.

#include <cstddef>
#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

inline constexpr size_t bc5_block_bytes = 16;

// The instruction sets the block search can run on; tests and benchmarks pick
// one, everything else uses bc5_path_in_use().
enum class bc5_path { scalar, sse2, avx2 };

// AVX2 when avx2_in_use(), otherwise SSE2 (on x86-64), otherwise scalar.
bc5_path bc5_path_in_use();

// True when `path` can run on this build and processor.
bool bc5_path_available(bc5_path path);

// The bytes of the blocks of a width x height level: 16 for every block of
// 4 x 4 pixels, partial blocks counted whole. 0 when a size is not positive.
size_t bc5_level_bytes(int32_t width, int32_t height);

// One BC4 block of 16 samples (pixels row by row) into 8 bytes, one sample at
// a time: the reference the vector paths match. The endpoints are the best of
// several pairs by exact squared error, the lowest and highest sample among
// them, so no block is worse than one made from those two alone.
void encode_bc4_block(const uint8_t samples[16], uint8_t out[8]);

// The squared error of the BC4 block of endpoints e0 and e1 for 16 samples of
// 16 bits with every sample at a nearest value of the block, in units of
// 1/(35 x 65535) of the full range (the block's values are exact in them),
// squared and summed. Writes each sample's index (one a byte) to `index`
// unless it is null: for the eight-value kind (e0 > e1) a nearest value's,
// for the six-value kind the first nearest value's.
uint64_t bc4_block_error16(const uint16_t samples[16], int e0, int e1, uint8_t index[16]);

// One BC4 block of 16 samples of 16 bits into 8 bytes. The endpoints are 8-bit
// (the format's); the pair and the indices are chosen by the exact error
// against the 16-bit samples (bc4_block_error16), the least of: the pair
// encode_bc4_block gives for the samples narrowed to their nearest bytes
// (so that no block is worse than the narrowed samples' block), the samples'
// range rounded outwards, the range inset by a sixteenth at each end, for a
// block with samples at the ends the six-value kind between its other
// samples, and then each endpoint moved by a step while that lowers the
// error. The first of equals wins.
void encode_bc4_block16(const uint16_t samples[16], uint8_t out[8]);

// Block rows [first_row, end_row) of `image` (2 to 4 channels) on the calling
// thread with `path` (which must be available), to `out`, block rows top to
// bottom and blocks left to right; pixels past the right or bottom edge repeat
// the edge's. An image of 16-bit samples gives encode_bc4_block16's blocks,
// their errors judged one sample at a time on the scalar path and in SSE2
// lanes on the others.
void compress_bc5_rows(image_view image, int32_t first_row, int32_t end_row, uint8_t* out,
                       bc5_path path);

// Every block of `image` (2 to 4 channels, 8 or 16 bits a sample) to `out`, which holds
// bc5_level_bytes(image.width, image.height) bytes, on up to `workers`
// threads. Writes nothing for an image without pixels or with fewer than 2
// channels.
void compress_bc5(image_view image, uint8_t* out, int workers);

}  // namespace quillfen

#pragma once

// The two checksums of a PNG file: CRC-32 (every chunk) and Adler-32 (the zlib
// stream), computed many bytes at a time, with the values of their definitions.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// The CRC-32 (polynomial 0xEDB88320, reflected, inverted before and after) of
// `crc`'s bytes followed by `size` more at `data`. Start from 0.
uint32_t update_crc32(uint32_t crc, const uint8_t* data, size_t size);

// The CRC-32 of two byte strings one after the other, from the CRC-32 of each
// and the length of the second.
uint32_t combine_crc32(uint32_t first, uint32_t second, uint64_t second_size);

// The Adler-32 of `adler`'s bytes followed by `size` more at `data`. Start from 1.
uint32_t update_adler32(uint32_t adler, const uint8_t* data, size_t size);

// The Adler-32 of two byte strings one after the other, from the Adler-32 of
// each and the length of the second.
uint32_t combine_adler32(uint32_t first, uint32_t second, uint64_t second_size);

}  // namespace quillfen

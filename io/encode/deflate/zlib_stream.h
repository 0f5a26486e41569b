#pragma once

// The zlib framing of the compressor's block (RFC 1950): stb's two header
// bytes (deflate with a 32K window, level 1 of 3), the block or the stored
// form, the input's Adler-32, big-endian.

#include <cstdint>

#include "io/encode/byte_sink.h"
#include "io/encode/deflate/deflate_compressor.h"

namespace quillfen {

// Length of the stored form of `size` bytes as a zlib stream, without the
// Adler-32: a compressed stream longer than this is replaced by it.
constexpr uint64_t stored_stream_length(uint64_t size) { return 2 + stored_deflate_length(size); }

// Length of the finished stream, the Adler-32 included.
uint64_t zlib_stream_length(const deflate_compressor& compressor);

// Hands the finished stream to `sink` in order, ending with `adler` (the
// Adler-32 of the whole input). A stored stream is handed out straight from
// the input.
void write_zlib_stream(const deflate_compressor& compressor, uint32_t adler, const byte_sink& sink);

}  // namespace quillfen

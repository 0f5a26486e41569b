/*
 * Serves bytes at any offset from one of two origins, a block in memory or an open file, so that
 * callers need not know which. File reads go through a single window of 16 KiB, which moves by a
 * seek and a refill when a wanted byte lies outside it. The cursor helpers build on next_byte,
 * which takes bytes from the window directly and falls back to read_source. Failures are not
 * returned as errors: they show as short counts, zeros or past_end, and the source's flags stay
 * set until it is opened again.
 */
#include "io/decode/byte_source.h"

#include <cstring>

namespace quillfen {

namespace {

// The 64-bit calls matter on Windows, where long has 32 bits and plain fseek cannot pass 2 GiB.
// Returns 0 on success.
int seek_to(std::FILE* file, uint64_t offset, int origin) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), origin);
#else
    return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}

long long tell(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return static_cast<long long>(ftello(file));
#endif
}

}  // namespace

// A short fread without the stream's error flag means that it met the end of the file, which must
// then lie before the size measured at opening.
void byte_source::note_short_read() {
    read_error = true;
    if (!std::ferror(file)) file_shrank = true;
}

// The window is marked empty before anything can fail, so a failed seek never leaves old bytes
// labelled with the new offset. A short read still returns true if it gave at least one byte.
bool byte_source::fill_buffer(uint64_t offset) {
    buffer_offset = offset;
    buffer_length = 0;
    if (offset >= size) return false;
    if (seek_to(file, offset, SEEK_SET) != 0) {
        read_error = true;
        return false;
    }
    // Compared in 64 bits before narrowing to size_t. With a size of 20000 and an offset of 16384,
    // 3616 bytes are wanted.
    const uint64_t wanted64 = size - offset < sizeof buffer ? size - offset : sizeof buffer;
    const size_t wanted = static_cast<size_t>(wanted64);
    buffer_length = std::fread(buffer, 1, wanted, file);
    if (buffer_length < wanted) note_short_read();
    return buffer_length > 0;
}

void open_file_source(byte_source& source, std::FILE* file) {
    source.file = file;
    source.memory = {};
    source.size = 0;
    source.read_error = false;
    source.file_shrank = false;
    source.buffer_offset = 0;
    source.buffer_length = 0;
    long long end = -1;
    // The size is found by seeking to the end. On failure it stays 0, so later reads return
    // nothing.
    if (seek_to(file, 0, SEEK_END) == 0) end = tell(file);
    if (end < 0 || seek_to(file, 0, SEEK_SET) != 0) {
        source.read_error = true;
        return;
    }
    source.size = static_cast<uint64_t>(end);
}

void open_memory_source(byte_source& source, std::string_view bytes) {
    source.file = nullptr;
    source.memory = bytes;
    source.size = bytes.size();
    source.read_error = false;
    source.file_shrank = false;
    source.buffer_offset = 0;
    source.buffer_length = 0;
}

size_t read_source(byte_source& source, uint64_t offset, uint8_t* out, size_t count) {
    // This test must come first: it keeps size - offset below from wrapping around.
    if (offset >= source.size) return 0;
    if (count > source.size - offset) count = static_cast<size_t>(source.size - offset);
    if (source.file == nullptr) {
        std::memcpy(out, source.memory.data() + offset, count);
        return count;
    }
    // Each pass copies what the window holds and refills at the first missing byte. With bytes 0
    // to 16383 buffered, 100 bytes from offset 16350 come as 34 from this window and 66 from the
    // next.
    size_t copied = 0;
    while (copied < count) {
        const uint64_t at = offset + copied;
        if (at < source.buffer_offset || at >= source.buffer_offset + source.buffer_length) {
            // Large reads go straight to the caller's block.
            if (count - copied >= sizeof source.buffer) {
                if (seek_to(source.file, at, SEEK_SET) != 0) {
                    source.read_error = true;
                    return copied;
                }
                const size_t got = std::fread(out + copied, 1, count - copied, source.file);
                if (got < count - copied) source.note_short_read();
                // The window is emptied. Where the stream now stands does not matter, since both
                // reading paths seek first.
                source.buffer_length = 0;
                return copied + got;
            }
            if (!source.fill_buffer(at)) return copied;
        }
        const size_t inside = static_cast<size_t>(at - source.buffer_offset);
        size_t take = source.buffer_length - inside;
        if (take > count - copied) take = count - copied;
        std::memcpy(out + copied, source.buffer + inside, take);
        copied += take;
    }
    return copied;
}

// A failed read also returns the size, as if the value were absent; source_read_failed tells the
// two apart.
uint64_t find_byte(byte_source& source, uint64_t offset, uint8_t value) {
    while (offset < source.size) {
        const uint8_t* block = nullptr;
        size_t length = 0;
        if (source.file == nullptr) {
            block = reinterpret_cast<const uint8_t*>(source.memory.data()) + offset;
            length = static_cast<size_t>(source.size - offset);
        } else {
            if ((offset < source.buffer_offset ||
                 offset >= source.buffer_offset + source.buffer_length) &&
                !source.fill_buffer(offset))
                return source.size;
            block = source.buffer + (offset - source.buffer_offset);
            length = static_cast<size_t>(source.buffer_offset + source.buffer_length - offset);
        }
        if (const void* found = std::memchr(block, value, length))
            return offset + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - block);
        // Moves to the end of the block just searched, where the next pass refills. The length is
        // at least 1 here, so the loop advances.
        offset += length;
    }
    return source.size;
}

// Returns int so that the byte 0xFF stays distinct from -1. The position does not move on failure.
int next_byte(source_cursor& cursor) {
    // Walks over whole files read byte by byte: the buffered case comes first.
    const byte_source& source = *cursor.source;
    if (source.file == nullptr) {
        if (cursor.position < source.size)
            return static_cast<uint8_t>(source.memory[static_cast<size_t>(cursor.position++)]);
    } else if (cursor.position >= source.buffer_offset &&
               cursor.position < source.buffer_offset + source.buffer_length) {
        return source.buffer[static_cast<size_t>(cursor.position++ - source.buffer_offset)];
    }
    // One byte is less than the buffer's size, so read_source refills the window here and the
    // calls that follow find their bytes in it.
    uint8_t byte = 0;
    if (read_source(*cursor.source, cursor.position, &byte, 1) != 1) {
        cursor.past_end = true;
        return -1;
    }
    ++cursor.position;
    return byte;
}

// A missing byte reads as 0, so a caller can read a run of fields and test past_end once after
// them.
uint32_t next_u8(source_cursor& cursor) {
    const int byte = next_byte(cursor);
    return byte < 0 ? 0u : static_cast<uint32_t>(byte);
}

// The first byte is read in its own statement because C++ does not fix the order in which the
// operands of | are evaluated. Bytes 34 12 (hex) give 0x1234.
uint32_t next_u16_le(source_cursor& cursor) {
    const uint32_t low = next_u8(cursor);
    return low | (next_u8(cursor) << 8);
}

uint32_t next_u16_be(source_cursor& cursor) {
    const uint32_t high = next_u8(cursor);
    return (high << 8) | next_u8(cursor);
}

// Bytes 78 56 34 12 (hex) give 0x12345678.
uint32_t next_u32_le(source_cursor& cursor) {
    const uint32_t low = next_u16_le(cursor);
    return low | (next_u16_le(cursor) << 16);
}

uint32_t next_u32_be(source_cursor& cursor) {
    const uint32_t high = next_u16_be(cursor);
    return (high << 16) | next_u16_be(cursor);
}

// Comparing with the bytes left avoids a sum that could overflow. Skipping exactly to the end is
// allowed; one byte more sets past_end and leaves the cursor at the end.
void skip_bytes(source_cursor& cursor, uint64_t count) {
    const uint64_t left = bytes_left(cursor);
    if (count > left) {
        cursor.past_end = true;
        cursor.position = source_size(*cursor.source);
        return;
    }
    cursor.position += count;
}

uint64_t bytes_left(const source_cursor& cursor) {
    const uint64_t size = source_size(*cursor.source);
    return cursor.position >= size ? 0 : size - cursor.position;
}

}  // namespace quillfen

#pragma once

// Bytes to decode, from an open file or from a block in memory, read at any
// offset through one small buffer, so that header checks and the decoder see
// the same bytes whichever the origin.

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace quillfen {

class byte_source;
struct source_cursor;

// A source over a file opened for binary reading, or the empty source with
// read_error set when its size cannot be found (a file that cannot seek). Its
// size is the file's when it is opened: a file that then grows is read as it
// was, and one that shrinks sets read_error and file_shrank when a read finds
// its end early.
void open_file_source(byte_source& source, std::FILE* file);

// A source over bytes in memory that the caller keeps alive.
void open_memory_source(byte_source& source, std::string_view bytes);

// Copies up to `count` bytes from `offset` into `out`; returns how many there
// were (fewer at the end of the source or on a read error).
size_t read_source(byte_source& source, uint64_t offset, uint8_t* out, size_t count);

// The offset of the first byte equal to `value` at or after `offset`, or the
// source's size when there is none.
uint64_t find_byte(byte_source& source, uint64_t offset, uint8_t value);

// The bytes the source holds.
uint64_t source_size(const byte_source& source);

// Whether a read failed or the source could not be opened (a file that cannot
// seek): what was read may then be short.
bool source_read_failed(const byte_source& source);

// With source_read_failed: the file ended before its size when it was opened.
bool source_file_shrank(const byte_source& source);

class byte_source {
public:
    friend void open_file_source(byte_source& source, std::FILE* file);
    friend void open_memory_source(byte_source& source, std::string_view bytes);
    friend size_t read_source(byte_source& source, uint64_t offset, uint8_t* out, size_t count);
    friend uint64_t find_byte(byte_source& source, uint64_t offset, uint8_t value);
    friend uint64_t source_size(const byte_source& source);
    friend bool source_read_failed(const byte_source& source);
    friend bool source_file_shrank(const byte_source& source);
    // Reads from the buffer directly: whole files are walked byte by byte.
    friend int next_byte(source_cursor& cursor);

private:
    // A read gave fewer bytes than the source holds: the file system failed
    // it, or the file ended early because it was cut short after it was opened.
    void note_short_read();
    // Reads the file's bytes from `offset` into the buffer; false when there
    // are none.
    bool fill_buffer(uint64_t offset);

    std::FILE* file = nullptr;     // read from when set; not owned
    std::string_view memory;       // read from when no file is set
    uint64_t size = 0;             // bytes the source holds
    bool read_error = false;       // the file system failed a read
    bool file_shrank = false;      // with read_error: the file ended before `size`
    uint8_t buffer[1 << 14] = {};  // file bytes from buffer_offset on
    uint64_t buffer_offset = 0;
    size_t buffer_length = 0;
};

inline uint64_t source_size(const byte_source& source) { return source.size; }

inline bool source_read_failed(const byte_source& source) { return source.read_error; }

inline bool source_file_shrank(const byte_source& source) { return source.file_shrank; }

// A reading position in a source, with the byte-order helpers that headers
// need. Reads past the end give zeros and set `past_end`.
struct source_cursor {
    byte_source* source = nullptr;
    uint64_t position = 0;
    bool past_end = false;
};

// The next byte, or -1 (and past_end set) at the end.
int next_byte(source_cursor& cursor);
uint32_t next_u8(source_cursor& cursor);
uint32_t next_u16_le(source_cursor& cursor);
uint32_t next_u16_be(source_cursor& cursor);
uint32_t next_u32_le(source_cursor& cursor);
uint32_t next_u32_be(source_cursor& cursor);
void skip_bytes(source_cursor& cursor, uint64_t count);

// Bytes from the cursor to the end of the source (0 past the end).
uint64_t bytes_left(const source_cursor& cursor);

}  // namespace quillfen

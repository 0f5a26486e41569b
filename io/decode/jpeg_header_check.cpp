#include "io/decode/jpeg_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

constexpr int no_marker = 0xFF;

int next_marker(source_cursor& cursor) {
    uint32_t byte = next_u8(cursor);
    if (byte != 0xFF) return no_marker;
    while (byte == 0xFF && !cursor.past_end) byte = next_u8(cursor);
    return static_cast<int>(byte);
}

// Moves the cursor to the next `value` at or after it; false, at the end,
// when there is none.
bool skip_to_byte(source_cursor& cursor, uint8_t value) {
    cursor.position = find_byte(*cursor.source, cursor.position, value);
    if (cursor.position < source_size(*cursor.source)) return true;
    cursor.past_end = true;
    return false;
}

bool is_frame_marker(int marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2; }

// What the walk has met so far: the tables defined (a bit for each id), the
// frame, and the entropy-coded bytes of the scans.
struct jpeg_walk {
    uint32_t dc_tables = 0;
    uint32_t ac_tables = 0;
    uint32_t quantisation_tables = 0;
    bool frame_seen = false;
    bool progressive = false;
    uint64_t width = 0, height = 0;
    uint32_t component_count = 0;
    uint32_t component_id[4] = {};
    uint32_t horizontal[4] = {}, vertical[4] = {};
    uint32_t quantisation_table[4] = {};
    uint64_t scan_count = 0;
    uint64_t entropy_bytes = 0;
};

// How a segment's walk ends: on to the next, or where the decoder refuses
// the file on its own (what came before it is still held to the bounds).
enum class segment_walk { next, decoder_stops };

operation_result walk_huffman_tables(source_cursor& cursor, jpeg_walk& walk, segment_walk& step) {
    int64_t left = static_cast<int64_t>(next_u16_be(cursor)) - 2;
    while (left > 0 && !cursor.past_end) {
        const uint32_t kind = next_u8(cursor);
        if ((kind >> 4) > 1 || (kind & 15) > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        uint32_t codes = 0;
        // Canonical codes of each length follow the shorter ones: the codes
        // in use, counted in codes of the current length, never pass the
        // 2^length the length holds (else they index past the table).
        uint64_t in_use = 0;
        bool fits = true;
        for (int length = 1; length <= 16; ++length) {
            const uint32_t count = next_u8(cursor);
            codes += count;
            in_use = 2 * in_use + count;
            if (in_use > (uint64_t{1} << length)) fits = false;
        }
        if (cursor.past_end) return truncated_file();
        if (codes > 256) return damaged_file("a JPEG Huffman table has more than 256 codes");
        if (!fits)
            return damaged_file("a JPEG Huffman table has more codes than its code lengths allow");
        skip_bytes(cursor, codes);
        if (cursor.past_end) return truncated_file();
        left -= 17 + static_cast<int64_t>(codes);
        (kind >> 4 == 0 ? walk.dc_tables : walk.ac_tables) |= 1u << (kind & 15);
    }
    if (cursor.past_end) return truncated_file();
    if (left != 0) step = segment_walk::decoder_stops;
    return succeeded();
}

operation_result walk_quantisation_tables(source_cursor& cursor, jpeg_walk& walk,
                                          segment_walk& step) {
    int64_t left = static_cast<int64_t>(next_u16_be(cursor)) - 2;
    while (left > 0 && !cursor.past_end) {
        const uint32_t kind = next_u8(cursor);
        const uint32_t precision = kind >> 4;
        if (precision > 1 || (kind & 15) > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        skip_bytes(cursor, precision == 1 ? 128 : 64);
        left -= precision == 1 ? 129 : 65;
        walk.quantisation_tables |= 1u << (kind & 15);
    }
    if (cursor.past_end) return truncated_file();
    if (left != 0) step = segment_walk::decoder_stops;
    return succeeded();
}

// The frame header: sizes, and each component's sampling and quantisation table.
operation_result walk_frame(source_cursor& cursor, int marker, jpeg_walk& walk,
                            segment_walk& step) {
    const uint32_t frame_length = next_u16_be(cursor);
    const uint32_t precision = next_u8(cursor);
    walk.height = next_u16_be(cursor);
    walk.width = next_u16_be(cursor);
    if (cursor.past_end) return truncated_file();
    if (frame_length < 11 || precision != 8 || walk.height == 0 || walk.width == 0) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    if (const operation_result size = check_image_size(walk.width, walk.height, 3); !size.ok())
        return size;
    walk.component_count = next_u8(cursor);
    if ((walk.component_count != 1 && walk.component_count != 3 && walk.component_count != 4) ||
        frame_length != 8 + 3 * walk.component_count) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    uint32_t most_horizontal = 1, most_vertical = 1;
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        walk.component_id[i] = next_u8(cursor);
        const uint32_t sampling = next_u8(cursor);
        walk.quantisation_table[i] = next_u8(cursor);
        walk.horizontal[i] = sampling >> 4;
        walk.vertical[i] = sampling & 15;
        if (walk.horizontal[i] == 0 || walk.horizontal[i] > 4 || walk.vertical[i] == 0 ||
            walk.vertical[i] > 4 || walk.quantisation_table[i] > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        if (walk.horizontal[i] > most_horizontal) most_horizontal = walk.horizontal[i];
        if (walk.vertical[i] > most_vertical) most_vertical = walk.vertical[i];
    }
    if (cursor.past_end) return truncated_file();
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        if (most_horizontal % walk.horizontal[i] != 0 || most_vertical % walk.vertical[i] != 0) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
    }
    walk.frame_seen = true;
    walk.progressive = marker == 0xC2;
    return succeeded();
}

// A scan header, checked for the tables its coding uses, then its
// entropy-coded data counted up to the marker that ends it; the cursor is
// left after that marker, whose kind is put in `marker` (no_marker when the
// file ends first).
operation_result walk_scan(source_cursor& cursor, jpeg_walk& walk, int& marker,
                           segment_walk& step) {
    const uint32_t length = next_u16_be(cursor);
    const uint32_t count = next_u8(cursor);
    if (count < 1 || count > 4 || count > walk.component_count || length != 6 + 2 * count) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    uint32_t component[4] = {}, dc_table[4] = {}, ac_table[4] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = next_u8(cursor);
        const uint32_t tables = next_u8(cursor);
        uint32_t which = 0;
        while (which < walk.component_count && walk.component_id[which] != id) ++which;
        dc_table[i] = tables >> 4;
        ac_table[i] = tables & 15;
        if (which == walk.component_count || dc_table[i] > 3 || ac_table[i] > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        component[i] = which;
    }
    const uint32_t spectrum_start = next_u8(cursor);
    const uint32_t spectrum_end = next_u8(cursor);
    const uint32_t approximation = next_u8(cursor);
    const uint32_t approximation_high = approximation >> 4;
    const uint32_t approximation_low = approximation & 15;
    if (cursor.past_end) return truncated_file();
    bool uses_dc = true, uses_ac = true;
    if (!walk.progressive && (spectrum_start != 0 || approximation != 0)) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    if (walk.progressive) {
        // A progressive scan codes either DC (one pass of it: the first takes
        // the DC tables, a refinement none) or a band of AC of one component.
        if (spectrum_start > 63 || spectrum_end > 63 || spectrum_start > spectrum_end ||
            approximation_high > 13 || approximation_low > 13 ||
            (spectrum_start == 0) != (spectrum_end == 0) || (count > 1 && spectrum_start != 0)) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        uses_dc = spectrum_start == 0 && approximation_high == 0;
        uses_ac = spectrum_start != 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if ((uses_dc && (walk.dc_tables & (1u << dc_table[i])) == 0) ||
            (uses_ac && (walk.ac_tables & (1u << ac_table[i])) == 0))
            return damaged_file("a JPEG scan uses a Huffman table that is not defined before it");
        if ((walk.quantisation_tables & (1u << walk.quantisation_table[component[i]])) == 0)
            return damaged_file(
                "a JPEG scan uses a quantisation table that is not defined before it");
    }
    ++walk.scan_count;
    // Entropy-coded data runs to the next marker that is not a restart; a
    // zero after 0xFF stuffs it, and fill bytes before a marker count for nothing.
    for (;;) {
        const uint64_t run_start = cursor.position;
        if (!skip_to_byte(cursor, 0xFF)) {
            walk.entropy_bytes += source_size(*cursor.source) - run_start;
            marker = no_marker;
            return succeeded();
        }
        walk.entropy_bytes += cursor.position - run_start;
        next_u8(cursor);
        uint32_t byte = next_u8(cursor);
        while (byte == 0xFF && !cursor.past_end) byte = next_u8(cursor);
        if (cursor.past_end) {
            marker = no_marker;
            return succeeded();
        }
        if (byte == 0) {
            ++walk.entropy_bytes;
        } else if (byte < 0xD0 || byte > 0xD7) {
            marker = static_cast<int>(byte);
            return succeeded();
        }
    }
}

// Walks one segment other than a frame or a scan.
operation_result walk_jpeg_segment(source_cursor& cursor, int marker, jpeg_walk& walk,
                                   segment_walk& step) {
    if (marker == 0xC4) return walk_huffman_tables(cursor, walk, step);
    if (marker == 0xDB) return walk_quantisation_tables(cursor, walk, step);
    if (marker == 0xDD) {
        // A restart interval: a length of 4 and the interval.
        if (next_u16_be(cursor) != 4) step = segment_walk::decoder_stops;
        skip_bytes(cursor, 2);
        if (cursor.past_end) return truncated_file();
        return succeeded();
    }
    if (marker == 0xDC && walk.frame_seen) {
        // A height given after the first scan: the decoder takes only the frame's.
        const uint32_t length = next_u16_be(cursor);
        const uint32_t height = next_u16_be(cursor);
        if (cursor.past_end) return truncated_file();
        if (length != 4 || height != walk.height) step = segment_walk::decoder_stops;
        return succeeded();
    }
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
        const uint32_t length = next_u16_be(cursor);
        if (length < 2) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        skip_bytes(cursor, length - 2);
        if (cursor.past_end) return truncated_file();
        return succeeded();
    }
    step = segment_walk::decoder_stops;  // a marker the decoder does not know here
    return succeeded();
}

// Sequential coding spends at least a bit on each block's DC difference and
// one on its end of block: a component coded in full takes a byte per four
// blocks. Progressive coding spends at least a bit on each block's DC in its
// first scan: a byte per eight blocks. Only entropy-coded data counts (not
// comments, other segments or restart markers); no scan at all leaves the
// image without data.
operation_result check_jpeg_data(const jpeg_walk& walk) {
    if (!walk.frame_seen) return succeeded();
    if (walk.scan_count == 0) return truncated_file();
    uint32_t most_horizontal = 1, most_vertical = 1;
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        if (walk.horizontal[i] > most_horizontal) most_horizontal = walk.horizontal[i];
        if (walk.vertical[i] > most_vertical) most_vertical = walk.vertical[i];
    }
    uint64_t fewest_blocks = UINT64_MAX;
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        const uint64_t columns = ceil_div(walk.width * walk.horizontal[i], most_horizontal);
        const uint64_t rows = ceil_div(walk.height * walk.vertical[i], most_vertical);
        const uint64_t blocks = ceil_div(columns, 8) * ceil_div(rows, 8);
        if (blocks < fewest_blocks) fewest_blocks = blocks;
    }
    if (walk.entropy_bytes < ceil_div(fewest_blocks, walk.progressive ? 8 : 4))
        return truncated_file();
    return succeeded();
}

}  // namespace

operation_result check_jpeg_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    next_marker(cursor);  // start of image, already matched
    jpeg_walk walk;
    segment_walk step = segment_walk::next;
    // Before the frame the decoder passes over bytes between segments.
    int marker = next_marker(cursor);
    if (at_end(cursor)) return truncated_file();
    if (marker == no_marker) return succeeded();  // the decoder expects a marker here
    while (!is_frame_marker(marker)) {
        if (at_end(cursor)) return truncated_file();
        if (marker != no_marker) {
            if (marker == 0xDA || marker == 0xD9) return succeeded();  // the decoder refuses it
            if (const operation_result segment = walk_jpeg_segment(cursor, marker, walk, step);
                !segment.ok())
                return segment;
            if (step == segment_walk::decoder_stops) return succeeded();
        }
        marker = next_marker(cursor);
    }
    if (const operation_result frame = walk_frame(cursor, marker, walk, step); !frame.ok())
        return frame;
    if (step == segment_walk::decoder_stops) return succeeded();
    header = image_header{walk.width, walk.height, walk.component_count == 1 ? 1 : 3};
    if (scope == check_scope::header) return succeeded();
    // After the frame: scans, and segments between them, up to the end of image.
    marker = next_marker(cursor);
    while (marker != 0xD9) {
        if (cursor.past_end) return truncated_file();
        if (marker == no_marker) {
            // The file ends in the open, or a segment is followed by no marker.
            if (at_end(cursor)) return truncated_file();
            step = segment_walk::decoder_stops;  // the decoder expects a marker here
            break;
        }
        if (marker == 0xDA) {
            if (const operation_result scan = walk_scan(cursor, walk, marker, step); !scan.ok())
                return scan;
            if (step == segment_walk::decoder_stops) break;
            if (marker == no_marker) return truncated_file();  // the last scan is cut
            continue;
        }
        if (const operation_result segment = walk_jpeg_segment(cursor, marker, walk, step);
            !segment.ok())
            return segment;
        if (step == segment_walk::decoder_stops) break;
        marker = next_marker(cursor);
    }
    // Where the decoder stops on its own before any scan, it decodes nothing.
    if (step == segment_walk::decoder_stops && walk.scan_count == 0) return succeeded();
    return check_jpeg_data(walk);
}

}  // namespace quillfen

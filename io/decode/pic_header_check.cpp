/*
 * Walks a PIC file's packet list and, past the header scope, its rows, stepping over pixel values
 * without decoding them. The packets are gathered into a table and their channel bits joined to
 * settle the image's channel count. Each row is then walked packet by packet, in table order. The
 * size is checked and the header filled before any row is read, so a file refused for a short row
 * still leaves the header filled.
 */
#include "io/decode/pic_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

struct pic_packet {
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t channel = 0;
};

// Counts the bits 0x80 down to 0x10, each standing for one byte of a value; the low four bits are
// ignored. 0xE0 gives 3 and 0x10 gives 1.
int channel_bytes(uint32_t channel) {
    int count = 0;
    for (uint32_t mask = 0x80; mask > 0x08; mask >>= 1) count += (channel & mask) != 0;
    return count;
}

// One value of the packet's channels; false when the file ends first.
bool skip_pic_value(source_cursor& cursor, uint32_t channel) {
    for (int i = channel_bytes(channel); i > 0; --i) {
        if (at_end(cursor)) return false;
        next_u8(cursor);
    }
    return true;
}

}  // namespace

operation_result check_pic_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 92);
    const uint64_t width = next_u16_be(cursor);
    const uint64_t height = next_u16_be(cursor);
    if (at_end(cursor)) return truncated_file();
    skip_bytes(cursor, 8);
    pic_packet packets[10];
    int packet_count = 0;
    uint32_t all_channels = 0;
    bool chained = true;
    while (chained) {
        // Tested before the write, so a chain of exactly 10 packets passes and an eleventh cannot
        // land past the array.
        if (packet_count == 10) return damaged_file("the PIC file has too many packets");
        pic_packet& packet = packets[packet_count++];
        chained = next_u8(cursor) != 0;
        packet.size = next_u8(cursor);
        packet.type = next_u8(cursor);
        packet.channel = next_u8(cursor);
        all_channels |= packet.channel;
        if (at_end(cursor)) return truncated_file();
        // The decoder would fill the whole image before refusing these.
        if (packet.size != 8)
            return failed(result_code::unsupported_image,
                          "PIC files with other than 8 bits per sample are not supported");
    }
    if ((all_channels & 0xF0) == 0) return damaged_file("the PIC file holds no channel");
    // Bit 0x10 in any packet makes four channels, otherwise three however few bits are set: 0xE0
    // and 0x10 join to 0xF0 and give 4, while 0x80 alone gives 3.
    const int channels = (all_channels & 0x10) != 0 ? 4 : 3;
    if (const operation_result size = check_image_size(width, height, channels); !size.ok())
        return size;
    header = image_header{width, height, channels};
    if (scope == check_scope::header) return succeeded();
    for (uint64_t y = 0; y < height; ++y) {
        for (int p = 0; p < packet_count; ++p) {
            const pic_packet& packet = packets[p];
            switch (packet.type) {
                case 0: {
                    const uint64_t row = width * channel_bytes(packet.channel);
                    if (bytes_left(cursor) < row) return truncated_file();
                    skip_bytes(cursor, row);
                    break;
                }
                case 1: {
                    uint64_t left = width;
                    while (left > 0) {
                        uint64_t count = next_u8(cursor);
                        if (at_end(cursor)) return truncated_file();
                        // A run longer than the row is cut to what is left of it, where kind 2
                        // refuses it. A count of 0 covers no pixel but still uses up file bytes,
                        // so the loop cannot stall.
                        if (count > left) count = left;
                        if (!skip_pic_value(cursor, packet.channel)) return truncated_file();
                        left -= count;
                    }
                    break;
                }
                case 2: {
                    uint64_t left = width;
                    while (left > 0) {
                        uint64_t count = next_u8(cursor);
                        if (at_end(cursor)) return truncated_file();
                        if (count >= 128) {
                            // 128 announces a 16-bit count, while 129 to 255 mean 2 to 128
                            // repeats: 130 gives 3. One value follows for the whole run.
                            count = count == 128 ? next_u16_be(cursor) : count - 127;
                            if (count > left) return damaged_file("a PIC run passes its row");
                            if (!skip_pic_value(cursor, packet.channel)) return truncated_file();
                        } else {
                            // 0 to 127 stand for 1 to 128 values, each stored in full.
                            ++count;
                            if (count > left) return damaged_file("a PIC run passes its row");
                            for (uint64_t i = 0; i < count; ++i)
                                if (!skip_pic_value(cursor, packet.channel))
                                    return truncated_file();
                        }
                        left -= count;
                    }
                    break;
                }
                default:
                    return damaged_file("a PIC packet has an unknown kind");
            }
        }
    }
    return succeeded();
}

}  // namespace quillfen

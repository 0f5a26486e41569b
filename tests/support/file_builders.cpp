/*
 * Assembles image files in strings, field by field. The small writers at the top append integers
 * in a stated byte order whatever the host's own, and the PNG and JPEG helpers wrap a payload in
 * its length and marker or checksum. The builders then join a header to the caller's bytes without
 * checking one against the other, so a test can state sizes that its data does not match.
 */
#include "tests/support/file_builders.h"

namespace quillfen {

namespace {

void put_u32_be(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Keeps the low 16 bits and drops the rest without complaint.
void put_u16_le(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put_u32_le(std::string& out, uint32_t value) {
    put_u16_le(out, value & 0xFFFF);
    put_u16_le(out, value >> 16);
}

// Works bit by bit with the reflected polynomial. Subtracting the low bit from 0 gives a mask of
// all ones or all zeros, so the polynomial is applied only when a 1 is shifted out. The bytes are
// read as unsigned char: a negative char would flip the upper bits of the sum too.
uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// a starts at 1, so empty input gives 1, and b adds up the successive values of a. The single byte
// 97 makes both 98, giving 0x00620062.
uint32_t adler32(const std::string& bytes) {
    uint32_t a = 1, b = 0;
    for (unsigned char byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put_u16_be(std::string& out, uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data.
void put_chunk(std::string& out, const std::string& type, const std::string& data) {
    put_u32_be(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put_u32_be(out, crc32(body));
}

}  // namespace

std::string build_bmp(uint32_t header_size, int32_t width, int32_t height, int bits,
                      int32_t compression, const std::string& pixel_bytes) {
    std::string bmp = "BM";
    put_u32_le(bmp, static_cast<uint32_t>(14 + header_size + pixel_bytes.size()));
    put_u32_le(bmp, 0);
    put_u32_le(bmp, 14 + header_size);
    put_u32_le(bmp, header_size);
    // The 12-byte header holds its sizes in 16 bits and ends after the bit count, so none of the
    // later fields may follow.
    if (header_size == 12) {
        put_u16_le(bmp, static_cast<uint32_t>(width));
        put_u16_le(bmp, static_cast<uint32_t>(height));
        put_u16_le(bmp, 1);
        put_u16_le(bmp, static_cast<uint32_t>(bits));
        return bmp + pixel_bytes;
    }
    // A negative size keeps its two's complement bits through the cast, so -1 is written as FF FF
    // FF FF.
    put_u32_le(bmp, static_cast<uint32_t>(width));
    put_u32_le(bmp, static_cast<uint32_t>(height));
    put_u16_le(bmp, 1);
    put_u16_le(bmp, static_cast<uint32_t>(bits));
    put_u32_le(bmp, static_cast<uint32_t>(compression));
    put_u32_le(bmp, static_cast<uint32_t>(pixel_bytes.size()));
    put_u32_le(bmp, 2835);
    put_u32_le(bmp, 2835);
    put_u32_le(bmp, 0);
    put_u32_le(bmp, 0);
    if (header_size >= 108)
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
            put_u32_le(bmp, mask);
    // The fields so far end at byte 54, or at 70 with the masks. Zeros fill the rest: a 56-byte
    // header grows from 54 to 70 and a 124-byte one from 70 to 138, while a 40-byte one is already
    // complete.
    bmp.resize(14 + header_size, '\0');
    return bmp + pixel_bytes;
}

// The 25 bytes are 4 of length, 4 of type, 13 of data and 4 of checksum. A png shorter than 33
// bytes makes substr throw.
std::string with_png_chunk_after_header(const std::string& png, const std::string& chunk) {
    // The signature (8 bytes) and the header chunk (25).
    return png.substr(0, 33) + chunk + png.substr(33);
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    put_chunk(out, type, data);
    return out;
}

std::string png_signature() { return "\x89PNG\r\n\x1a\n"; }

// The 64-bit sizes let a header state numbers that do not fit in 32 bits. The height comes before
// the width.
std::string build_hdr(int64_t width, int64_t height, const std::string& data) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
           std::to_string(width) + "\n" + data;
}

std::string build_psd(uint32_t width, uint32_t height, int channels, int depth, int compression,
                      const std::string& data) {
    std::string psd = "8BPS";
    put_u16_be(psd, 1);
    psd += std::string(6, '\0');
    put_u16_be(psd, static_cast<uint32_t>(channels));
    put_u32_be(psd, height);
    put_u32_be(psd, width);
    put_u16_be(psd, static_cast<uint32_t>(depth));
    put_u16_be(psd, 3);  // RGB
    for (int section = 0; section < 3; ++section) put_u32_be(psd, 0);
    put_u16_be(psd, static_cast<uint32_t>(compression));
    return psd + data;
}

// The header comes to 18 bytes. Zero bytes are added as chars or by count, because a string
// literal converted to std::string ends at its first zero.
std::string build_tga(int width, int height, int image_type, int bits, const std::string& data,
                      int descriptor) {
    std::string tga;
    tga += '\0';  // no identification field
    tga += '\0';  // no palette
    tga += static_cast<char>(image_type);
    tga += std::string(5, '\0');  // palette: first entry, length, entry size (none)
    put_u16_le(tga, 0);
    put_u16_le(tga, 0);
    put_u16_le(tga, static_cast<uint32_t>(width));
    put_u16_le(tga, static_cast<uint32_t>(height));
    tga += static_cast<char>(bits);
    tga += static_cast<char>(descriptor);
    return tga + data;
}

std::string build_pic(int width, int height, int packet_type, int channel_mask,
                      const std::string& data) {
    std::string pic = "\x53\x80\xF6\x34";
    pic += std::string(84, ' ');
    pic += "PICT";
    put_u16_be(pic, static_cast<uint32_t>(width));
    put_u16_be(pic, static_cast<uint32_t>(height));
    put_u32_be(pic, 0x3F800000);  // aspect ratio 1.0
    put_u16_be(pic, 3);           // full frame
    put_u16_be(pic, 0);
    pic += '\0';  // not chained: the only packet
    pic += static_cast<char>(8);
    pic += static_cast<char>(packet_type);
    pic += static_cast<char>(channel_mask);
    return pic + data;
}

// The segment length counts its own two bytes but not the marker: one code gives a table of 1 + 16
// + 1 = 18 bytes and a length of 20. Symbol values start again from 0 after 255.
std::string build_jpeg_with_huffman_table(const int (&counts)[16]) {
    std::string table;
    table += '\0';  // DC table 0
    int symbols = 0;
    for (int count : counts) {
        table += static_cast<char>(count);
        symbols += count;
    }
    for (int i = 0; i < symbols; ++i) table += static_cast<char>(i & 0xFF);
    std::string jpeg = "\xFF\xD8\xFF\xC4";
    put_u16_be(jpeg, static_cast<uint32_t>(table.size() + 2));
    return jpeg + table + "\xFF\xD9";
}

// row_bytes must not be 0 when there are samples, since the offset would never advance. If samples
// is not a multiple of it, the last row is short.
std::string build_png(uint32_t width, uint32_t height, int bit_depth, int colour_type,
                      const std::string& samples, size_t row_bytes) {
    std::string raw;
    for (size_t offset = 0; offset < samples.size(); offset += row_bytes) {
        raw += '\0';  // filter type: none
        raw += samples.substr(offset, row_bytes);
    }
    // zlib stream of stored deflate blocks.
    std::string zlib = "\x78\x01";
    // A stored block has a 16-bit length, so it takes at most 65535 bytes. 70000 bytes become
    // blocks of 65535 and 4465, with only the second marked last. The test for offset 0 lets empty
    // input through once, to write the one empty final block the stream needs.
    for (size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
        const size_t length = raw.size() - offset < 65535 ? raw.size() - offset : 65535;
        const bool last = offset + length >= raw.size();
        zlib += static_cast<char>(last ? 1 : 0);
        put_u16_le(zlib, static_cast<uint32_t>(length));
        put_u16_le(zlib, static_cast<uint32_t>(~length & 0xFFFF));
        zlib += raw.substr(offset, length);
        if (last) break;
    }
    // The checksum is taken over the rows before they are split into blocks, and is big-endian
    // where the block lengths are little-endian.
    put_u32_be(zlib, adler32(raw));

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    header += static_cast<char>(bit_depth);
    header += static_cast<char>(colour_type);
    // Compression method, filter method and interlacing, all zero: the standard methods, not
    // interlaced.
    header += std::string(3, '\0');
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib);
    put_chunk(png, "IEND", "");
    return png;
}

// Nothing is put between the parts, so the header text must bring its own whitespace, including
// the single byte before the samples.
std::string build_pnm(char kind, const std::string& header_after_magic,
                      const std::string& samples) {
    return std::string("P") + kind + header_after_magic + samples;
}

std::string build_hdr_row(int width, const std::string& rgbe_samples) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X " + std::to_string(width) + "\n" +
           rgbe_samples;
}

// The size fields follow the bytes really given, not the stated width and height. 54 is the
// 14-byte file header plus the 40-byte information header.
std::string build_bmp_header_only(int32_t width, int32_t height, const std::string& pixel_bytes) {
    std::string bmp = "BM";
    put_u32_le(bmp, static_cast<uint32_t>(54 + pixel_bytes.size()));
    put_u32_le(bmp, 0);
    put_u32_le(bmp, 54);
    put_u32_le(bmp, 40);
    put_u32_le(bmp, static_cast<uint32_t>(width));
    put_u32_le(bmp, static_cast<uint32_t>(height));
    put_u16_le(bmp, 1);
    put_u16_le(bmp, 24);
    put_u32_le(bmp, 0);
    put_u32_le(bmp, static_cast<uint32_t>(pixel_bytes.size()));
    put_u32_le(bmp, 2835);
    put_u32_le(bmp, 2835);
    put_u32_le(bmp, 0);
    put_u32_le(bmp, 0);
    return bmp + pixel_bytes;
}

// The length includes its own two bytes but not the marker, so data beyond 65533 bytes would no
// longer fit the field.
std::string jpeg_segment(int marker, const std::string& data) {
    std::string out = "\xFF";
    out += static_cast<char>(marker);
    put_u16_be(out, static_cast<uint32_t>(data.size() + 2));
    return out + data;
}

std::string jpeg_quantisation_table(int id) {
    // Adding a char to a string puts it in front, not in a sum: one byte of id and 64 steps make
    // 65 bytes, stated as 67.
    return jpeg_segment(0xDB, static_cast<char>(id) + std::string(64, '\x01'));
}

std::string jpeg_huffman_table(int kind, const int (&counts)[16], const std::string& symbols) {
    std::string table(1, static_cast<char>(kind));
    for (int count : counts) table += static_cast<char>(count);
    return jpeg_segment(0xC4, table + symbols);
}

// The first byte is the sample precision of 8 bits, and the height goes before the width. The
// component count comes from the string's length, so components must hold whole groups of three.
std::string jpeg_frame(int marker, int width, int height, const std::string& components) {
    std::string frame = "\x08";
    put_u16_be(frame, static_cast<uint32_t>(height));
    put_u16_be(frame, static_cast<uint32_t>(width));
    frame += static_cast<char>(components.size() / 3);
    return jpeg_segment(marker, frame + components);
}

std::string jpeg_scan(const std::string& components, int start, int end, int approximation) {
    std::string scan(1, static_cast<char>(components.size() / 2));
    scan += components;
    scan += static_cast<char>(start);
    scan += static_cast<char>(end);
    scan += static_cast<char>(approximation);
    return jpeg_segment(0xDA, scan);
}

// Each table has one code, the single bit 0, for symbol 0: no DC change in one, end of block in
// the other. A block therefore takes two bits, and a zero scan byte holds four of them. The
// strings with zero bytes are given their lengths so that they are not cut short.
std::string build_grey_jpeg(int width, int height, const std::string& scan_bytes) {
    const int one_code[16] = {1};
    return "\xFF\xD8" + jpeg_quantisation_table(0) +
           jpeg_frame(0xC0, width, height, std::string("\x01\x11\x00", 3)) +
           jpeg_huffman_table(0x00, one_code, std::string(1, '\0')) +
           jpeg_huffman_table(0x10, one_code, std::string(1, '\0')) +
           jpeg_scan(std::string("\x01\x00", 2)) + scan_bytes + "\xFF\xD9";
}

// at() throws when the read goes past the end, and the casts keep bytes of 0x80 and above from
// being sign-extended. Bytes 34 12 read as 0x1234.
uint32_t read_u16_le(const std::string& bytes, size_t offset) {
    return static_cast<uint8_t>(bytes.at(offset)) |
           (static_cast<uint8_t>(bytes.at(offset + 1)) << 8);
}

uint32_t read_u32_le(const std::string& bytes, size_t offset) {
    return read_u16_le(bytes, offset) | (read_u16_le(bytes, offset + 2) << 16);
}

}  // namespace quillfen

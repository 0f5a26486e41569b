#include "io/image_loading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "io/image_saving.h"
#include "io/path_conversion.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

namespace {

std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

image_data load_bytes(const temp_folder& folder, const std::string& name, const std::string& bytes,
                      std::string* reason = nullptr) {
    write_file_bytes(path_from_utf8(folder.file(name)), bytes);
    return load_image_utf8(folder.file(name), reason);
}

void expect_pixels(const image_data& image, int channels, const std::string& expected) {
    ASSERT_TRUE(has_image(image));
    ASSERT_EQ(image.channels, channels);
    ASSERT_EQ(image_byte_count(image.width, image.height, image.channels), expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.pixels), expected.size()), expected);
}

// Grey images widen to colour right after decoding: the blend and the display
// only ever see 3 or 4 channels.
TEST(LoadImage, GreyWidensToThreeAndGreyAlphaToFourChannels) {
    temp_folder folder;
    image_data grey = load_bytes(folder, "grey.png", build_png(2, 1, 8, 0, bytes_of({10, 200}), 2));
    expect_pixels(grey, 3, bytes_of({10, 10, 10, 200, 200, 200}));
    image_data grey_alpha =
        load_bytes(folder, "ga.png", build_png(2, 1, 8, 4, bytes_of({10, 1, 200, 2}), 4));
    expect_pixels(grey_alpha, 4, bytes_of({10, 10, 10, 1, 200, 200, 200, 2}));
    image_data rgba =
        load_bytes(folder, "rgba.png", build_png(1, 1, 8, 6, bytes_of({1, 2, 3, 4}), 4));
    expect_pixels(rgba, 4, bytes_of({1, 2, 3, 4}));
    image_data pgm =
        load_bytes(folder, "grey.pgm", build_pnm('5', "\n2 1\n255\n", bytes_of({7, 250})));
    expect_pixels(pgm, 3, bytes_of({7, 7, 7, 250, 250, 250}));
    for (image_data* image : {&grey, &grey_alpha, &rgba, &pgm}) release_image(*image);
}

TEST(LoadImage, SixteenBitPngKeepsTheHighByte) {
    temp_folder folder;
    image_data image =
        load_bytes(folder, "deep.png",
                   build_png(1, 1, 16, 2, bytes_of({0x12, 0xFF, 0xAB, 0x01, 0x00, 0x80}), 6));
    expect_pixels(image, 3, bytes_of({0x12, 0xAB, 0x00}));
    release_image(image);
}

TEST(LoadImage, FormatComesFromContentNotTheName) {
    temp_folder folder;
    image_data image = load_bytes(folder, "map.jpg", build_png(1, 1, 8, 2, bytes_of({9, 8, 7}), 3));
    expect_pixels(image, 3, bytes_of({9, 8, 7}));
    release_image(image);
}

TEST(LoadImage, TopRowComesFirst) {
    temp_folder folder;
    // Rows differ, so a flip on load would show.
    image_data source = make_random_image(3, 2, 3, 5);
    for (save_format format : {save_format::bmp, save_format::png, save_format::targa}) {
        const std::string name = "rows" + std::to_string(static_cast<int>(format));
        ASSERT_TRUE(save_image_utf8(view_of(source), folder.file(name), format));
        image_data loaded = load_image_utf8(folder.file(name));
        EXPECT_TRUE(same_image(loaded, source)) << static_cast<int>(format);
        release_image(loaded);
    }
    release_image(source);
}

TEST(LoadImage, EightBitPnmLoadsAndWiderSamplesAreRefused) {
    temp_folder folder;
    image_data ppm = load_bytes(folder, "ok.ppm",
                                build_pnm('6', " # made by hand\n1 1\n255\n", bytes_of({1, 2, 3})));
    expect_pixels(ppm, 3, bytes_of({1, 2, 3}));
    release_image(ppm);

    const struct {
        const char* name;
        std::string bytes;
    } wide[] = {
        {"deep.ppm", build_pnm('6', "\n1 1\n65535\n", bytes_of({0, 1, 0, 2, 0, 3}))},
        {"deep.pgm", build_pnm('5', "\n1 1\n65535\n", bytes_of({0, 1}))},
        {"just-over.ppm", build_pnm('6', "\n1 1\n256\n", bytes_of({0, 1, 0, 2, 0, 3}))},
        {"commented.pgm", build_pnm('5', "\n#c\n1 #c\n1\n#c\n4095\n", bytes_of({0, 1}))},
    };
    for (const auto& c : wide) {
        std::string reason;
        image_data image = load_bytes(folder, c.name, c.bytes, &reason);
        EXPECT_EQ(image.pixels, nullptr) << c.name;
        EXPECT_EQ(image.width, 0) << c.name;
        EXPECT_NE(reason.find("8 bits"), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(LoadImage, RadianceValuesAreGammaMapped) {
    temp_folder folder;
    // RGBE (128, 64, 0, e=129): values 1.0, 0.5 and 0 -> 255, trunc(0.5^(1/2.2) * 255 + 0.5), 0.
    image_data image = load_bytes(folder, "sky.hdr", build_hdr_row(1, bytes_of({128, 64, 0, 129})));
    expect_pixels(image, 3, bytes_of({255, 186, 0}));
    release_image(image);
}

// The decoder hands every GIF and PSD over with four channels.
TEST(LoadImage, GifAndPsdArriveWithFourChannels) {
    temp_folder folder;
    // 1 x 1 GIF, two-colour palette, pixel 0 = (250, 20, 10).
    const std::string gif =
        bytes_of({'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 250,  20,   10, 0,   0,
                  0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0,  0x3B});
    image_data from_gif = load_bytes(folder, "dot.gif", gif);
    expect_pixels(from_gif, 4, bytes_of({250, 20, 10, 255}));

    // 2 x 1 RGB PSD, 8 bits, raw planes.
    std::string psd = "8BPS" + bytes_of({0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2,
                                         0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    psd += bytes_of({11, 12, 21, 22, 31, 32});  // red plane, green plane, blue plane
    image_data from_psd = load_bytes(folder, "two.psd", psd);
    expect_pixels(from_psd, 4, bytes_of({11, 21, 31, 255, 12, 22, 32, 255}));
    release_image(from_gif);
    release_image(from_psd);
}

struct bad_file_case {
    const char* name;
    std::string bytes;
};

std::string truncated(const std::string& bytes, size_t keep) { return bytes.substr(0, keep); }

// Each fails cleanly: the empty record and a reason in plain words.
TEST(LoadImage, BadFilesGiveTheEmptyRecordAndAReason) {
    temp_folder folder;
    image_data source = make_random_image(40, 30, 3, 9);
    const std::string png = encode_image(view_of(source), save_format::png);
    const std::string bmp = encode_image(view_of(source), save_format::bmp);
    const std::string jpeg = encode_image(view_of(source), save_format::jpeg);
    const std::string tga = encode_image(view_of(source), save_format::targa);
    release_image(source);

    const bad_file_case cases[] = {
        {"empty.png", ""},
        {"noise.png", "this is not an image at all, just words"},
        {"truncated-png.png", truncated(png, png.size() / 2)},
        {"truncated-bmp.bmp", truncated(bmp, bmp.size() - 100)},
        {"truncated-jpeg.jpg", truncated(jpeg, jpeg.size() / 2)},
        {"truncated-tga.tga", truncated(tga, tga.size() / 2)},
        {"header-only.png", truncated(png, 33)},
        {"zero-width.bmp", build_bmp_header_only(0, 4, std::string(16, '\0'))},
        {"zero-height.bmp", build_bmp_header_only(4, 0, std::string(16, '\0'))},
        {"too-wide.png", build_png(1u << 25, 1, 8, 2, std::string(3, '\0'), 3)},
        {"bad-colour-type.png", build_png(1, 1, 8, 5, std::string(3, '\0'), 3)},
    };
    for (const bad_file_case& c : cases) {
        std::string reason;
        const image_data image = load_bytes(folder, c.name, c.bytes, &reason);
        EXPECT_EQ(image.pixels, nullptr) << c.name;
        EXPECT_EQ(image.width, 0) << c.name;
        EXPECT_EQ(image.height, 0) << c.name;
        EXPECT_EQ(image.channels, 0) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

// Cut short anywhere, a file fails cleanly: the decoder would otherwise fill
// the missing bytes with zeros and call the image loaded.
TEST(LoadImage, EveryTruncationIsRefused) {
    temp_folder folder;
    image_data source = make_random_image(4, 5, 3, 17);  // rows of 12 bytes: no BMP padding
    for (save_format format :
         {save_format::bmp, save_format::png, save_format::jpeg, save_format::targa}) {
        const std::string whole = encode_image(view_of(source), format);
        ASSERT_FALSE(whole.empty());
        image_data complete = load_bytes(folder, "whole", whole);
        EXPECT_TRUE(has_image(complete)) << static_cast<int>(format);
        release_image(complete);
        for (size_t length = 0; length < whole.size(); ++length) {
            std::string reason;
            const image_data image = load_bytes(folder, "cut", whole.substr(0, length), &reason);
            EXPECT_EQ(image.pixels, nullptr)
                << "format " << static_cast<int>(format) << " cut to " << length;
            EXPECT_EQ(image.width, 0)
                << "format " << static_cast<int>(format) << " cut to " << length;
            EXPECT_FALSE(reason.empty());
        }
    }
    release_image(source);
}

TEST(LoadImage, UnopenablePathsSaySo) {
    temp_folder folder;
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {folder.file("missing.png"), "no such file or folder"},
        {path_to_utf8(folder.path), "is a folder, not a file"},
        {"", "no file name was given"},
    };
    for (const auto& c : cases) {
        std::string reason;
        const image_data image = load_image_utf8(c.path, &reason);
        EXPECT_EQ(image.pixels, nullptr) << c.path;
        EXPECT_EQ(image.width, 0) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
}

// Names in any script load and save, on every platform.
TEST(LoadImage, NamesInAnyScriptLoadAndSave) {
    temp_folder folder;
    image_data source = make_random_image(5, 4, 3, 13);
    const std::wstring names[] = {L"\u043a\u0430\u0440\u0442\u0430.png",
                                  L"\u6cd5\u7ebf\u8d34\u56fe.tga", L"caf\u00e9 \U0001F600.bmp",
                                  L"\u00fcber.png"};
    for (const std::wstring& name : names) {
        const std::wstring wide_path = to_wide(path_to_utf8(folder.path)) + L"/" + name;
        const operation_result saved = save_image(view_of(source), wide_path,
                                                  name.ends_with(L".tga")   ? save_format::targa
                                                  : name.ends_with(L".bmp") ? save_format::bmp
                                                                            : save_format::png);
        ASSERT_TRUE(saved) << to_narrow(name) << ": " << saved.reason;
        std::string reason;
        EXPECT_TRUE(std::filesystem::exists(folder.path / path_from_utf8(to_narrow(name))));
        image_data loaded = load_image(wide_path, &reason);
        EXPECT_TRUE(same_image(loaded, source)) << to_narrow(name) << ": " << reason;
        release_image(loaded);
    }
    release_image(source);
}

}  // namespace

/*
 * Checks the conversions between wide strings, UTF-8 strings and filesystem paths. Well-formed
 * text must survive in both directions, malformed input must turn into U+FFFD instead of failing,
 * and a path built from UTF-8 must give the same bytes back, whole or by file name.
 */
#include "io/files/path_conversion.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillfen;

namespace {

TEST(PathConversion, EveryCharacterBecomesUtf8WhateverTheLocale) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"C:\\maps\\base.png", "C:\\maps\\base.png"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\u043a\u0430\u0440\u0442\u0430", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0"},
        {L"\u6cd5\u7ebf", "\xe6\xb3\x95\xe7\xba\xbf"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_narrow(c.wide), c.utf8);
        EXPECT_EQ(to_wide(c.utf8), c.wide);
    }
}

TEST(PathConversion, MalformedInputBecomesTheReplacementCharacter) {
    // The literal is split because a hex escape takes every hex digit after it, so \xffb would be
    // read as one escape.
    EXPECT_EQ(to_wide("a\xff"
                      "b"),
              L"a\uFFFDb");
    EXPECT_EQ(to_wide("\xc3"), L"\uFFFD");                      // cut short
    EXPECT_EQ(to_wide("\xc0\xaf"), L"\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(to_wide("\xed\xa0\x80"), L"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    if constexpr (sizeof(wchar_t) == 2) {
        const wchar_t lone_high[] = {L'x', static_cast<wchar_t>(0xD83D), L'y', 0};
        EXPECT_EQ(to_narrow(lone_high), "x\xef\xbf\xbdy");
    }
}

TEST(PathConversion, FilesystemPathsRoundTrip) {
    const std::string name = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0/\xf0\x9f\x98\x80.png";
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    EXPECT_EQ(path_to_utf8(path_from_utf8(name).filename()), "\xf0\x9f\x98\x80.png");
}

}  // namespace

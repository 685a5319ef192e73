/*
 * Checks the text codec with fixed strings: UTF-8 to UTF-16 and back, the choice of encoding by
 * byte order mark, and the splitting into lines. Malformed input is expected to yield U+FFFD in
 * place of the bad part, with the text around it kept.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

using Platform::DecodeText;
using Platform::SplitLines;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

TEST(TextCodecTest, MalformedUtf8BecomesReplacementCharacters) {
    // Some literals are split because a hex escape would swallow a following letter such as b. The
    // cut sequence E2 82 gives one mark, but ED A0 80 gives three, as A0 may not follow ED and
    // each byte then counts alone.
    struct TCase {
        std::string Bytes;
        std::u16string Text;
    } Cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\U0001F600"},
        {"a\xFF"
         "b",
         u"a\ufffdb"},
        {"\xC0\xAF", u"\ufffd\ufffd"},           // overlong
        {"\xED\xA0\x80", u"\ufffd\ufffd\ufffd"}, // encoded surrogate
        {"\xE2\x82", u"\ufffd"},                 // cut at the end
        {"\xE2\x82"
         "A",
         u"\ufffdA"},                                      // cut in the middle
        {"\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"}, // beyond U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Utf8ToUtf16(C.Bytes), C.Text);
}

TEST(TextCodecTest, Utf8RoundTripAndLoneSurrogates) {
    const std::u16string Text = u"Zeile \u00fc \U0001F600";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(Text)), Text);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(TextCodecTest, ByteOrderMarksSelectTheEncoding) {
    EXPECT_EQ(DecodeText("\xEF\xBB\xBFok"), u"ok");
    EXPECT_EQ(DecodeText(std::string("\xFF\xFEo\0k\0", 6)), u"ok");
    EXPECT_EQ(DecodeText(std::string("\xFE\xFF\0o\0k", 6)), u"ok");
    EXPECT_EQ(DecodeText(std::string("\xFF\xFEo\0k", 5)), u"o\ufffd"); // odd length
    // Decoding passes a lone surrogate through; only Utf16ToUtf8 replaces it.
    EXPECT_EQ(DecodeText(std::string("\xFF\xFE\x00\xD8", 4)), std::u16string(1, char16_t(0xD800)));
    EXPECT_EQ(DecodeText("\xFF"), u"\ufffd");
    EXPECT_EQ(DecodeText(""), u"");
}

TEST(TextCodecTest, LinesEndAtCrLfLfAndCr) {
    // CR LF is one ending, so the two pairs after d give a single empty line. A final ending opens
    // no further line.
    const auto Lines = SplitLines(u"a\r\nb\nc\rd\r\n\r\ne");
    EXPECT_EQ(Lines, (std::vector<std::u16string_view>{u"a", u"b", u"c", u"d", u"", u"e"}));
    EXPECT_EQ(SplitLines(u"a\r\n"), std::vector<std::u16string_view>{u"a"});
    EXPECT_EQ(SplitLines(u"\n\n"), (std::vector<std::u16string_view>{u"", u""}));
    EXPECT_TRUE(SplitLines(u"").empty());
}

} // namespace

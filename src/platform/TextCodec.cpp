/*
 * Converts text between UTF-8, UTF-16 and raw UTF-16 bytes, and cuts UTF-16 text into lines.
 * Decoding a file starts in DecodeText, which looks at the first bytes, drops a mark and hands the
 * rest to one of the two byte decoders. The UTF-8 decoder takes its lengths and ranges from
 * SequenceLength and writes whole characters through AppendCodePoint. The functions share no
 * state, so they can be called in any order.
 */
#include "TextCodec.h"

namespace Platform {

namespace {

constexpr char16_t ReplacementChar = 0xFFFD;

// Cp must not exceed U+10FFFF, which the ranges in SequenceLength ensure. U+1F600 less 0x10000 is
// 0xF600, which splits into 0xD83D and 0xDE00.
void AppendCodePoint(std::u16string& Out, char32_t Cp) {
    if (Cp < 0x10000) {
        Out.push_back(static_cast<char16_t>(Cp));
    } else {
        Cp -= 0x10000;
        Out.push_back(static_cast<char16_t>(0xD800 + (Cp >> 10)));
        Out.push_back(static_cast<char16_t>(0xDC00 + (Cp & 0x3FF)));
    }
}

// Length of the sequence a lead byte starts and the range its first
// continuation byte must lie in (excludes overlongs and surrogates); 0 when the
// byte cannot start a sequence.
int SequenceLength(unsigned char Lead, unsigned char& Low, unsigned char& High) {
    Low = 0x80;
    High = 0xBF;
    if (Lead >= 0xC2 && Lead <= 0xDF)
        return 2;
    if (Lead >= 0xE0 && Lead <= 0xEF) {
        if (Lead == 0xE0)
            Low = 0xA0;
        if (Lead == 0xED)
            High = 0x9F;
        return 3;
    }
    if (Lead >= 0xF0 && Lead <= 0xF4) {
        if (Lead == 0xF0)
            Low = 0x90;
        // F4 followed by 90 or more would pass U+10FFFF, the last code point a surrogate pair can
        // express.
        if (Lead == 0xF4)
            High = 0x8F;
        return 4;
    }
    return 0;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view Bytes) {
    std::u16string Out;
    // No sequence yields more units than it has bytes (four bytes give two units), so this never
    // has to grow.
    Out.reserve(Bytes.size());
    size_t I = 0;
    const size_t N = Bytes.size();
    while (I < N) {
        const auto Lead = static_cast<unsigned char>(Bytes[I]);
        if (Lead < 0x80) {
            Out.push_back(Lead);
            ++I;
            continue;
        }
        unsigned char Low, High;
        const int Length = SequenceLength(Lead, Low, High);
        if (Length == 0) {
            Out.push_back(ReplacementChar);
            ++I;
            continue;
        }
        // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four.
        char32_t Cp = Lead & (0x7F >> Length);
        size_t J = I + 1;
        bool Complete = true;
        for (int K = 1; K < Length; ++K, ++J) {
            if (J >= N) {
                Complete = false;
                break;
            }
            const auto Byte = static_cast<unsigned char>(Bytes[J]);
            if (Byte < Low || Byte > High) {
                Complete = false;
                break;
            }
            // Only the first continuation byte has a narrowed range; later ones may be anything
            // from 80 to BF.
            Low = 0x80;
            High = 0xBF;
            Cp = (Cp << 6) | (Byte & 0x3F);
        }
        // An incomplete sequence is replaced as a whole; the byte that broke it
        // starts the next round.
        if (Complete)
            AppendCodePoint(Out, Cp);
        else
            Out.push_back(ReplacementChar);
        // J is at least I + 1, so the loop moves on even after a bad sequence. E2 82 41 gives
        // U+FFFD, then 41 is read afresh as "A".
        I = J;
    }
    return Out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        char32_t Cp = Text[I];
        if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
            Text[I + 1] <= 0xDFFF) {
            // Reverses the split in AppendCodePoint: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
            // that is U+1F600.
            Cp = 0x10000 + ((Cp - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
            ++I;
        } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
            Cp = ReplacementChar;
        }
        if (Cp < 0x80) {
            Out.push_back(static_cast<char>(Cp));
        } else if (Cp < 0x800) {
            Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
            Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
        } else if (Cp < 0x10000) {
            Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
            Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
            Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
        } else {
            Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
            Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
            Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
            Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
        }
    }
    return Out;
}

std::u16string Utf16BytesToUtf16(std::string_view Bytes, bool BigEndian) {
    std::u16string Out;
    Out.reserve(Bytes.size() / 2 + 1);
    size_t I = 0;
    for (; I + 1 < Bytes.size(); I += 2) {
        const auto First = static_cast<unsigned char>(Bytes[I]);
        const auto Second = static_cast<unsigned char>(Bytes[I + 1]);
        Out.push_back(BigEndian ? static_cast<char16_t>((First << 8) | Second)
                                : static_cast<char16_t>((Second << 8) | First));
    }
    // The loop stops one short of the end only when the byte count is odd.
    if (I < Bytes.size())
        Out.push_back(ReplacementChar);
    return Out;
}

std::u16string DecodeText(std::string_view Bytes) {
    if (Bytes.starts_with("\xEF\xBB\xBF"))
        return Utf8ToUtf16(Bytes.substr(3));
    // Neither FE nor FF occurs in well-formed UTF-8, so these marks cannot be mistaken for such
    // text.
    if (Bytes.starts_with("\xFF\xFE"))
        return Utf16BytesToUtf16(Bytes.substr(2), false);
    if (Bytes.starts_with("\xFE\xFF"))
        return Utf16BytesToUtf16(Bytes.substr(2), true);
    return Utf8ToUtf16(Bytes);
}

// Digits and the minus sign are ASCII, so widening each char gives the right UTF-16 unit.
std::u16string IntToStr(long long Value) {
    const std::string Digits = std::to_string(Value);
    return std::u16string(Digits.begin(), Digits.end());
}

// The views point into Text, whose storage must outlive them. "a\r\n\nb" gives "a", an empty line
// and "b"; an empty text gives no lines.
std::vector<std::u16string_view> SplitLines(std::u16string_view Text) {
    std::vector<std::u16string_view> Lines;
    size_t Start = 0;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != u'\r' && Text[I] != u'\n')
            continue;
        Lines.push_back(Text.substr(Start, I - Start));
        if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n')
            ++I;
        Start = I + 1;
    }
    if (Start < Text.size())
        Lines.push_back(Text.substr(Start));
    return Lines;
}

} // namespace Platform

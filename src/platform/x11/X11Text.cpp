/*
 * Decodes the bytes of X text properties to UTF-16 in one forward pass, where escape sequences
 * decide whether the text between them is taken as Latin-1, decoded as UTF-8 or replaced.
 */
#include "X11Text.h"
#include "../TextCodec.h"

namespace Platform::X11 {

std::u16string Latin1ToUtf16(std::string_view Bytes) {
    std::u16string Result;
    Result.reserve(Bytes.size());
    // Latin-1 codes equal the first 256 code points; without the unsigned cast a signed char 0xE9
    // would widen to 0xFFE9.
    for (const char Byte : Bytes)
        Result.push_back(static_cast<unsigned char>(Byte));
    return Result;
}

std::u16string CompoundTextToUtf16(std::string_view Bytes) {
    constexpr char Esc = '\x1b';
    std::u16string Result;
    bool Known = true; // Latin-1 is in force at the start
    std::size_t I = 0;
    while (I < Bytes.size()) {
        if (Bytes[I] != Esc) {
            const auto Next = Bytes.find(Esc, I);
            const auto Run = Bytes.substr(I, Next == std::string_view::npos ? Next : Next - I);
            if (Known)
                Result += Latin1ToUtf16(Run);
            else if (!Run.empty())
                Result.push_back(u'\uFFFD');
            I += Run.size();
            continue;
        }
        // "ESC % G" opens UTF-8 up to "ESC % @".
        if (Bytes.substr(I, 3) == "\x1b%G") {
            const auto End = Bytes.find("\x1b%@", I + 3);
            const auto Run = Bytes.substr(I + 3, End == std::string_view::npos ? End : End - I - 3);
            Result += Utf8ToUtf16(Run);
            // An unclosed segment takes the rest of the input; after a closed one, Known still
            // holds from before it.
            I = End == std::string_view::npos ? Bytes.size() : End + 3;
            continue;
        }
        // Other designations: intermediate bytes 0x20-0x2F, then one final byte.
        std::size_t J = I + 1;
        while (J < Bytes.size() && Bytes[J] >= 0x20 && Bytes[J] <= 0x2f)
            ++J;
        const std::string_view Sequence = Bytes.substr(I, J + 1 - I);
        // Only the latest designation counts: after "ESC $ ( B" each run becomes a single U+FFFD,
        // whatever its length, until one of these three appears.
        Known = Sequence == "\x1b(B" || Sequence == "\x1b-A" || Sequence == "\x1b(J";
        I = J + 1;
    }
    return Result;
}

} // namespace Platform::X11

// Conversions between the program's UTF-16 strings and the byte encodings of
// files and of the platform. Malformed input never fails: every ill-formed
// sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

std::u16string Utf8ToUtf16(std::string_view Bytes);
// Lone surrogates are written as U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);
// UTF-16 in the given byte order; an odd last byte becomes U+FFFD. Surrogates
// are kept as they stand, paired or not.
std::u16string Utf16BytesToUtf16(std::string_view Bytes, bool BigEndian);
// The text of a file: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE
// and is dropped; without one the bytes are UTF-8, this system's code page.
std::u16string DecodeText(std::string_view Bytes);
// A number in decimal, as UTF-16 text.
std::u16string IntToStr(long long Value);
// The lines of a text, cut at CR LF, lone LF and lone CR. A break at the very
// end makes no empty last line.
std::vector<std::u16string_view> SplitLines(std::u16string_view Text);

} // namespace Platform

// Decoding of X text properties.
#pragma once

#include <string>
#include <string_view>

namespace Platform::X11 {

std::u16string Latin1ToUtf16(std::string_view Bytes);
// Best effort: ISO 2022 designations of Latin-1 and UTF-8 segments are
// followed; text in other character sets becomes U+FFFD.
std::u16string CompoundTextToUtf16(std::string_view Bytes);

} // namespace Platform::X11

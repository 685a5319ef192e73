// The colours the test clients paint their blocks in, shared by the X11 and
// the Wayland test client so that both desktops' tests expect the same.
#pragma once

#include <cstdint>

namespace TestSupport {

// 0xRRGGBB of block Index in reading order; any index wraps around.
inline std::uint32_t BlockColour(int Index) {
    static const std::uint32_t Palette[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                            0xff00ff, 0x00ffff, 0xffffff, 0x808080,
                                            0xff8000, 0x0080ff, 0x80ff00, 0x8000ff};
    constexpr int Count = sizeof Palette / sizeof Palette[0];
    return Palette[((Index % Count) + Count) % Count];
}

} // namespace TestSupport

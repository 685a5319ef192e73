// What the mirrors of this process have done so far, for the benchmarks.
#pragma once

#include <cstdint>

namespace Platform::Wayland {

struct TMirrorStatistics {
    // Frames the compositor handed over with a picture, and of those the
    // frames that reached the screen (older ones queued behind a newer one
    // are passed over).
    std::uint64_t FramesDelivered = 0;
    std::uint64_t FramesShown = 0;
    // Frames the compositor sent again without a change.
    std::uint64_t FramesUnchanged = 0;
    // Frames of a stream's that were copied, not shown from the stream's
    // own memory.
    std::uint64_t FramesCopied = 0;
};

inline TMirrorStatistics& MirrorStatistics() {
    static TMirrorStatistics Statistics;
    return Statistics;
}

} // namespace Platform::Wayland

// The pointer as a clone shows it from its window's stream on KWin. KWin
// tells the pointer wherever it is in the window's rectangle: KWin 5.27 also
// where another window covers the window, and then with that window's cursor
// image (KWin 6 asks which window is under the pointer first). A clone shows
// the pointer only where the window itself is under it, as KWin's stacking
// and geometries have it, and only with an image that the window set.
#pragma once

#include "../Platform.h"
#include "../wayland/StreamFormats.h"

#include <cstdint>
#include <vector>

namespace Platform::Kde {

// A point of the desktop, in KWin's logical pixels.
struct TDesktopPoint {
    double X = 0, Y = 0;
};

// Where the point X, Y of a window's stream lies on the desktop. KWin streams
// the window's client area, Width x Height, and tells the pointer from its
// corner, while its window list tells the frame, the decoration included.
// KWin 5.27 streams logical pixels, KWin 6 the window's device pixels at its
// monitor's Ratio: a stream larger than the frame is in device pixels. A
// decoration is taken to be as KWin's own are: as wide at the left, the right
// and the bottom, with the title bar on top.
TDesktopPoint StreamToDesktop(const TRect32& Frame, std::int32_t Width, std::int32_t Height,
                              double Ratio, std::int32_t X, std::int32_t Y);

// Whether Point is on Window and on none of the windows above it (Above:
// their frames, of those that show).
bool Uncovered(TDesktopPoint Point, const TRect32& Window, const std::vector<TRect32>& Above);

// What a clone shows of the pointer its stream tells.
class TClonePointer {
public:
    // Takes a cursor as the stream told it, with whether the window itself
    // is under its hotspot (Over). A new image is the window's own only when
    // it comes over the window: one that comes over a cover is the cover's.
    void Take(const Wayland::TCursor& Cursor, bool Over);
    // Where the stream last told the hotspot, in its pixels; false while it
    // tells no pointer over the window's rectangle.
    bool Place(std::int32_t& X, std::int32_t& Y) const;
    // Another stream: no place is known until it tells one. The window's
    // image stays.
    void Forget() { FTold = false; }
    // What the clone shows with the window under the place told or not
    // (Over): the window's own image there, or nothing.
    const Wayland::TCursor& Shown(bool Over);

private:
    bool FTold = false;
    std::int32_t FX = 0, FY = 0;
    // The serial of the image that the stream's cursor has now.
    std::uint64_t FSerial = 0;
    // The window's own image, with its hotspot.
    Wayland::TCursor FOwn;
};

} // namespace Platform::Kde

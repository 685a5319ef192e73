/*
 * Maps a pointer position from a window's stream to the desktop, tests whether the window itself
 * lies under it, and picks the cursor to draw. The result of that test is what Take and Shown
 * expect as Over.
 */
#include "ClonePointer.h"

#include <algorithm>

namespace Platform::Kde {

namespace {

// The right and bottom edges are outside: with Left 100 and Width 50, 149.9 is in and 150 is not.
// Adding as double keeps large coordinates from overflowing.
bool Contains(const TRect32& R, TDesktopPoint P) {
    return P.X >= R.Left && P.Y >= R.Top && P.X < double(R.Left) + R.Width &&
           P.Y < double(R.Top) + R.Height;
}

} // namespace

TDesktopPoint StreamToDesktop(const TRect32& Frame, std::int32_t Width, std::int32_t Height,
                              double Ratio, std::int32_t X, std::int32_t Y) {
    // Before the stream has a size, the frame is all there is.
    if (Width <= 0 || Height <= 0)
        return {double(Frame.Left) + X, double(Frame.Top) + Y};
    // For example, a frame of 808 x 634 at 0, 0 with a stream of 1600 x 1200 at Ratio 2 gives a
    // client of 800 x 600, a border of 4 and a title bar of 30; stream point 100, 50 is then
    // desktop point 54, 55.
    const double Scale = (Width > Frame.Width || Height > Frame.Height) && Ratio > 0 ? Ratio : 1.0;
    const double ClientWidth = Width / Scale, ClientHeight = Height / Scale;
    const double Border = std::max(0.0, (Frame.Width - ClientWidth) / 2);
    const double TitleBar = std::max(0.0, Frame.Height - ClientHeight - Border);
    return {Frame.Left + Border + X / Scale, Frame.Top + TitleBar + Y / Scale};
}

bool Uncovered(TDesktopPoint Point, const TRect32& Window, const std::vector<TRect32>& Above) {
    return Contains(Window, Point) &&
           std::none_of(Above.begin(), Above.end(),
                        [&](const TRect32& R) { return Contains(R, Point); });
}

void TClonePointer::Take(const Wayland::TCursor& Cursor, bool Over) {
    FTold = Cursor.Visible;
    FX = Cursor.X;
    FY = Cursor.Y;
    // Serial 0: the stream has told no image yet.
    if (Cursor.Serial != FSerial && Cursor.Serial != 0) {
        // Noted even when not Over, so that a cover's image is not taken for a new one of the
        // window's once the pointer moves onto it.
        FSerial = Cursor.Serial;
        if (Over) {
            FOwn.Width = Cursor.Width;
            FOwn.Height = Cursor.Height;
            FOwn.Pixels = Cursor.Pixels;
            FOwn.Serial = Cursor.Serial;
        }
    }
    // The hotspot goes with the image.
    if (Over && FSerial == FOwn.Serial) {
        FOwn.HotX = Cursor.HotX;
        FOwn.HotY = Cursor.HotY;
    }
}

bool TClonePointer::Place(std::int32_t& X, std::int32_t& Y) const {
    X = FX;
    Y = FY;
    return FTold;
}

const Wayland::TCursor& TClonePointer::Shown(bool Over) {
    // Until an image has come over the window, the size is 0 and nothing is shown.
    FOwn.Visible = Over && FTold && FOwn.Width > 0 && FOwn.Height > 0;
    FOwn.X = FX;
    FOwn.Y = FY;
    return FOwn;
}

} // namespace Platform::Kde

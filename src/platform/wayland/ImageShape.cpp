#include "ImageShape.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <wayland-client-protocol.h>

namespace Platform::Wayland {

namespace {

// Damaged properties may hold any numbers: a pixel edge far outside stays
// far outside, without overflowing.
std::int32_t Pixel(double V) {
    return static_cast<std::int32_t>(std::clamp(std::round(V), double(INT_MIN), double(INT_MAX)));
}

} // namespace

TAreaF MapArea(const TAffine& Map, const TAreaF& Area) {
    double X0 = Area.X, Y0 = Area.Y, X1 = Area.X + Area.W, Y1 = Area.Y + Area.H;
    Map.Map(X0, Y0);
    Map.Map(X1, Y1);
    return {std::min(X0, X1), std::min(Y0, Y1), std::abs(X1 - X0), std::abs(Y1 - Y0)};
}

// The compositor shows a buffer with the inverse of its transform applied:
// a buffer that says it was turned 90 degrees counter-clockwise is shown
// turned back, clockwise, and the flipped transforms flip it about its
// vertical axis after that.
std::uint32_t BufferTransform(std::int32_t Rotation, bool Mirrored) {
    static constexpr std::uint32_t Turned[] = {WL_OUTPUT_TRANSFORM_NORMAL, WL_OUTPUT_TRANSFORM_90,
                                               WL_OUTPUT_TRANSFORM_180, WL_OUTPUT_TRANSFORM_270};
    static constexpr std::uint32_t Flipped[] = {
        WL_OUTPUT_TRANSFORM_FLIPPED, WL_OUTPUT_TRANSFORM_FLIPPED_90,
        WL_OUTPUT_TRANSFORM_FLIPPED_180, WL_OUTPUT_TRANSFORM_FLIPPED_270};
    const std::int32_t Quarter = NormalRotation(Rotation) / 90;
    return Mirrored ? Flipped[Quarter] : Turned[Quarter];
}

bool CropToArea(const TAreaF& From, const TAreaF& Whole, const TShapeArea& Clip, TAreaF& Source,
                TShapeArea& Shown) {
    if (From.Empty() || Whole.Empty() || Clip.Empty())
        return false;
    const std::int64_t Left = std::max<std::int64_t>(Pixel(Whole.X), Clip.X);
    const std::int64_t Top = std::max<std::int64_t>(Pixel(Whole.Y), Clip.Y);
    const std::int64_t Right =
        std::min<std::int64_t>(Pixel(Whole.X + Whole.W), std::int64_t{Clip.X} + Clip.W);
    const std::int64_t Bottom =
        std::min<std::int64_t>(Pixel(Whole.Y + Whole.H), std::int64_t{Clip.Y} + Clip.H);
    if (Right <= Left || Bottom <= Top)
        return false;
    Shown = {static_cast<std::int32_t>(Left), static_cast<std::int32_t>(Top),
             static_cast<std::int32_t>(Right - Left), static_cast<std::int32_t>(Bottom - Top)};
    const double ScaleX = From.W / Whole.W, ScaleY = From.H / Whole.H;
    const auto InX = [&](double X) {
        return std::clamp(From.X + (X - Whole.X) * ScaleX, From.X, From.X + From.W);
    };
    const auto InY = [&](double Y) {
        return std::clamp(From.Y + (Y - Whole.Y) * ScaleY, From.Y, From.Y + From.H);
    };
    Source = {InX(double(Left)), InY(double(Top)), 0, 0};
    Source.W = InX(double(Right)) - Source.X;
    Source.H = InY(double(Bottom)) - Source.Y;
    return !Source.Empty();
}

TImagePlacement PlaceImage(const TThumbnailProperties& P, std::int32_t SourceWidth,
                           std::int32_t SourceHeight, const TImageBuffer& Buffer,
                           std::int32_t WindowWidth, std::int32_t WindowHeight) {
    TImagePlacement Out;
    Out.Transform = BufferTransform(P.Rotation, P.Mirrored);
    const bool Sideways = TurnsSideways(P.Rotation);
    Out.SurfaceWidth = Sideways ? Buffer.Height : Buffer.Width;
    Out.SurfaceHeight = Sideways ? Buffer.Width : Buffer.Height;
    const TShapeArea& Part = Buffer.Part;
    if (!P.Visible || Buffer.Width <= 0 || Buffer.Height <= 0 || Part.Empty())
        return Out;
    if (SourceWidth <= 0 || SourceHeight <= 0) {
        SourceWidth = Part.W;
        SourceHeight = Part.H;
    }
    const TShapeArea Region = ShownRegion(P, SourceWidth, SourceHeight);
    if (Region.Empty())
        return Out;
    // The part of the frame holds the whole source, in pixels of its own:
    // KWin 5.27 streams logical pixels, Mutter may draw a window larger.
    const double ScaleX = double(Part.W) / SourceWidth, ScaleY = double(Part.H) / SourceHeight;
    const TAffine FrameToSource{1 / ScaleX, 0, -Part.X / ScaleX, 0, 1 / ScaleY, -Part.Y / ScaleY};
    Out.Map = FrameToSource.Then(ShownMap(P, Region));
    TAreaF InBuffer{Part.X - Buffer.OriginX + Region.X * ScaleX,
                    Part.Y - Buffer.OriginY + Region.Y * ScaleY, Region.W * ScaleX,
                    Region.H * ScaleY};
    // Where the window's part ends inside the buffer (Mutter clears a frame
    // around the window), smooth scaling would blend its edge with what lies
    // beyond: the source stops half a pixel short of such an edge.
    const bool Wide = InBuffer.W >= 2, High = InBuffer.H >= 2;
    if (Wide && Region.X == 0 && Part.X > Buffer.OriginX) {
        InBuffer.X += 0.5;
        InBuffer.W -= 0.5;
    }
    if (Wide && Region.X + Region.W == SourceWidth &&
        Part.X + Part.W < Buffer.OriginX + Buffer.Width)
        InBuffer.W -= 0.5;
    if (High && Region.Y == 0 && Part.Y > Buffer.OriginY) {
        InBuffer.Y += 0.5;
        InBuffer.H -= 0.5;
    }
    if (High && Region.Y + Region.H == SourceHeight &&
        Part.Y + Part.H < Buffer.OriginY + Buffer.Height)
        InBuffer.H -= 0.5;
    const auto Floor = [](double V, std::int32_t Most) {
        return std::clamp(static_cast<std::int32_t>(std::floor(V + 1e-6)), 0, Most);
    };
    const auto Ceil = [](double V, std::int32_t Most) {
        return std::clamp(static_cast<std::int32_t>(std::ceil(V - 1e-6)), 0, Most);
    };
    Out.Region.X = Floor(InBuffer.X, Buffer.Width);
    Out.Region.Y = Floor(InBuffer.Y, Buffer.Height);
    Out.Region.W = Ceil(InBuffer.X + InBuffer.W, Buffer.Width) - Out.Region.X;
    Out.Region.H = Ceil(InBuffer.Y + InBuffer.H, Buffer.Height) - Out.Region.Y;
    const TAreaF From =
        MapArea(TurnMap(P.Rotation, P.Mirrored, Buffer.Width, Buffer.Height), InBuffer);
    const TAreaF Whole{double(P.Left), double(P.Top), double(P.Right) - P.Left,
                       double(P.Bottom) - P.Top};
    Out.Visible = CropToArea(From, Whole, {0, 0, WindowWidth, WindowHeight}, Out.Source, Out.Shown);
    return Out;
}

} // namespace Platform::Wayland

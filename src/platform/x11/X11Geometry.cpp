// Where a mirror's image goes, and the margins of client-side decorations.
#include "X11Geometry.h"
#include "X11Thumbnails.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Platform::X11 {

namespace {

// Render's 16.16 fixed point: 1.5 becomes 98304. Clamping comes before the conversion, so a value
// out of range stops at the limit instead of overflowing.
xcb_render_fixed_t Fixed(double Value) {
    constexpr double Limit = std::numeric_limits<xcb_render_fixed_t>::max();
    return static_cast<xcb_render_fixed_t>(std::lround(std::clamp(Value * 65536.0, -Limit, Limit)));
}

TArea AreaOf(const TShapeArea& A) {
    return {A.X, A.Y, A.W, A.H};
}
TShapeArea ShapeAreaOf(const TArea& A) {
    return {A.X, A.Y, A.W, A.H};
}

// The tolerance absorbs the rounding left by composing maps in doubles.
bool Whole(double Value) {
    return std::abs(Value - std::round(Value)) < 1e-9;
}

// A map that puts every pixel onto one pixel (a turn or mirror image at scale
// 1, moved by whole pixels) loses nothing unfiltered.
bool WholePixels(const TAffine& M) {
    const auto Unit = [](double V) { return Whole(V) && std::abs(V) <= 1; };
    // With every coefficient -1, 0 or 1, these sums leave exactly one nonzero entry per row and
    // column. A quarter turn (A 0, B -1, D 1, E 0) passes; any other scale or a shear fails.
    return Unit(M.A) && Unit(M.B) && Unit(M.D) && Unit(M.E) && std::abs(M.A) + std::abs(M.B) == 1 &&
           std::abs(M.A) + std::abs(M.D) == 1 && std::abs(M.D) + std::abs(M.E) == 1 && Whole(M.C) &&
           Whole(M.F);
}

// How far the smooth filter reads around a pixel, in the image's pixels.
std::int32_t Reach(const TLayout& L) {
    return L.Nearest ? 0 : 1;
}

} // namespace

TArea Intersect(const TArea& A, const TArea& B) {
    // Areas that lie apart give a negative size: X spans 0 to 10 and 20 to 30 give X 20, W -10.
    // Callers therefore test Empty() before they use the result.
    const auto X = std::max(A.X, B.X), Y = std::max(A.Y, B.Y);
    return {X, Y, std::min(A.X + A.W, B.X + B.W) - X, std::min(A.Y + A.H, B.Y + B.H) - Y};
}

bool Touch(const TArea& A, const TArea& B) {
    // A shared edge counts, so AddChanged also merges neighbours that don't overlap.
    return A.X <= B.X + B.W && B.X <= A.X + A.W && A.Y <= B.Y + B.H && B.Y <= A.Y + A.H;
}

TArea Union(const TArea& A, const TArea& B) {
    // The position of an empty area must not stretch the box.
    if (A.Empty())
        return B;
    if (B.Empty())
        return A;
    const auto X = std::min(A.X, B.X), Y = std::min(A.Y, B.Y);
    return {X, Y, std::max(A.X + A.W, B.X + B.W) - X, std::max(A.Y + A.H, B.Y + B.H) - Y};
}

bool Contains(const TArea& Outer, const TArea& Inner) {
    return Outer.X <= Inner.X && Outer.Y <= Inner.Y && Outer.X + Outer.W >= Inner.X + Inner.W &&
           Outer.Y + Outer.H >= Inner.Y + Inner.H;
}

TArea Expand(const TArea& A, std::int32_t By) {
    return {A.X - By, A.Y - By, A.W + 2 * By, A.H + 2 * By};
}

// In image coordinates, which start at the outer corner of the border. With border 1, an 800x600
// image and margins 10, 10, 5, 15 (left, right, top, bottom), the client area is {11, 6, 780,
// 580}.
TArea SourcePart(const TSource& S, bool ClientAreaOnly) {
    if (!ClientAreaOnly)
        return {0, 0, S.ImageWidth + 2 * S.ImageBorder, S.ImageHeight + 2 * S.ImageBorder};
    const auto L = static_cast<std::int32_t>(S.Margins[0]),
               R = static_cast<std::int32_t>(S.Margins[1]),
               T = static_cast<std::int32_t>(S.Margins[2]),
               B = static_cast<std::int32_t>(S.Margins[3]);
    return {S.ImageBorder + L, S.ImageBorder + T, S.ImageWidth - L - R, S.ImageHeight - T - B};
}

TLayout Layout(const TThumbnail& T, const TArea& Part) {
    const auto& P = T.Properties;
    TLayout L;
    L.Target = {P.Left, P.Top, P.Right - P.Left, P.Bottom - P.Top};
    const TShapeArea Region = Part.Empty() ? TShapeArea{} : ShownRegion(P, Part.W, Part.H);
    if (Region.Empty() || L.Target.Empty())
        return L;
    L.Region = {Part.X + Region.X, Part.Y + Region.Y, Region.W, Region.H};
    // Region is relative to Part, so the image is first shifted to bring Part's corner to 0,0, and
    // only then mapped into the target.
    L.Map = TAffine{1, 0, -double(Part.X), 0, 1, -double(Part.Y)}.Then(ShownMap(P, Region));
    L.Shown = Intersect(L.Target, {0, 0, T.Width, T.Height});
    if (L.Shown.Empty())
        L.Shown = {};
    L.Nearest = P.Sharp || WholePixels(L.Map);
    return L;
}

// A frozen mirror is laid out from its own copy, so it still shows when the source is gone; a live
// one needs the source's current pixmap.
TLayout Layout(const TThumbnail& T, const TSource* S) {
    switch (T.Properties.State) {
    case TThumbnailState::Blank:
        return {};
    case TThumbnailState::Frozen:
        return T.Frozen ? Layout(T, TArea{0, 0, T.FrozenWidth, T.FrozenHeight}) : TLayout{};
    case TThumbnailState::Live:
        break;
    }
    if (!S || !S->Pixmap || S->Gone)
        return {};
    return Layout(T, SourcePart(*S, T.Properties.SourceClientAreaOnly));
}

// Changed is widened first because the smooth filter carries a changed pixel into its neighbours.
// At scale 2 without offset, {100, 100, 10, 10} grows to {99, 99, 12, 12}, maps to {198, 198, 24,
// 24} and ends as {197, 197, 26, 26} before clipping.
TArea TargetOf(const TArea& Changed, const TLayout& L) {
    const TArea Area = Intersect(Expand(Changed, Reach(L)), L.Region);
    if (Area.Empty() || L.Shown.Empty())
        return {};
    // One pixel more for the rounding of Render's fixed-point transform.
    const TArea Target = Intersect(Expand(AreaOf(L.Map.MapArea(ShapeAreaOf(Area))), 1), L.Shown);
    return Target.Empty() ? TArea{} : Target;
}

// The way back from TargetOf: the image pixels behind what shows. WorkOutInterest picks the damage
// to follow by it, so an area too small would lose changes; hence the slack.
TArea VisiblePart(const TLayout& L) {
    if (L.Shown.Empty())
        return {};
    const TArea Under = AreaOf(L.Map.Inverse().MapArea(ShapeAreaOf(L.Shown)));
    const TArea Part = Intersect(Expand(Under, 2), L.Region);
    return Part.Empty() ? TArea{} : Expand(Part, Reach(L));
}

// Render asks where in the source a destination pixel comes from, hence the inverse. X and Y are
// the image position of the picture's origin: at scale 2 with X 40, destination 100 reads image
// 50, picture pixel 10.
xcb_render_transform_t PictureTransform(const TLayout& L, std::int32_t X, std::int32_t Y) {
    const TAffine M = L.Map.Inverse().Then({1, 0, -double(X), 0, 1, -double(Y)});
    return {Fixed(M.A), Fixed(M.B), Fixed(M.C), Fixed(M.D), Fixed(M.E), Fixed(M.F), 0, 0, Fixed(1)};
}

bool SameTransform(const xcb_render_transform_t& A, const xcb_render_transform_t& B) {
    return A.matrix11 == B.matrix11 && A.matrix12 == B.matrix12 && A.matrix13 == B.matrix13 &&
           A.matrix21 == B.matrix21 && A.matrix22 == B.matrix22 && A.matrix23 == B.matrix23 &&
           A.matrix31 == B.matrix31 && A.matrix32 == B.matrix32 && A.matrix33 == B.matrix33;
}

void ReadMargins(TSource& S) {
    S.NeedMargins = false;
    const auto Before = std::to_array(S.Margins);
    TReply<xcb_get_property_reply_t> R(xcb_get_property_reply(
        Conn(),
        xcb_get_property(Conn(), 0, S.Window, Atom(A_GTK_FRAME_EXTENTS), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    // A missing or malformed property, or a failed request, leaves all margins at zero.
    for (auto& M : S.Margins)
        M = 0;
    if (R && R->format == 32 && xcb_get_property_value_length(R.get()) == 16) {
        const auto* V = static_cast<const std::uint32_t*>(xcb_get_property_value(R.get()));
        for (int I = 0; I < 4; ++I)
            S.Margins[I] = V[I];
    }
    // Other margins show another part of the image.
    if (Before != std::to_array(S.Margins))
        MarkSourceDirty(S.Handle);
}

// Taken from the window's last configured size, not from the image as in SourcePart. Margins wider
// than the window give 0.
void ClientSize(const TSource& S, std::int32_t& Width, std::int32_t& Height) {
    Width = std::max<std::int32_t>(0, S.Width - S.Margins[0] - S.Margins[1]);
    Height = std::max<std::int32_t>(0, S.Height - S.Margins[2] - S.Margins[3]);
}

} // namespace Platform::X11

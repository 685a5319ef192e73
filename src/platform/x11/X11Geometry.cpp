// Where a mirror's image goes, and the margins of client-side decorations.
#include "X11Geometry.h"
#include "X11Thumbnails.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Platform::X11 {

namespace {

xcb_render_fixed_t Fixed(double Value) {
    return static_cast<xcb_render_fixed_t>(Value * 65536.0);
}

// The part of the source's image that is shown, in image coordinates.
TArea ShownPart(const TSource& S, bool ClientAreaOnly) {
    if (!ClientAreaOnly)
        return {0, 0, S.ImageWidth + 2 * S.ImageBorder, S.ImageHeight + 2 * S.ImageBorder};
    const auto L = static_cast<std::int32_t>(S.Margins[0]),
               R = static_cast<std::int32_t>(S.Margins[1]),
               T = static_cast<std::int32_t>(S.Margins[2]),
               B = static_cast<std::int32_t>(S.Margins[3]);
    return {S.ImageBorder + L, S.ImageBorder + T, S.ImageWidth - L - R, S.ImageHeight - T - B};
}

} // namespace

TArea Intersect(const TArea& A, const TArea& B) {
    const auto X = std::max(A.X, B.X), Y = std::max(A.Y, B.Y);
    return {X, Y, std::min(A.X + A.W, B.X + B.W) - X, std::min(A.Y + A.H, B.Y + B.H) - Y};
}

bool Touch(const TArea& A, const TArea& B) {
    return A.X <= B.X + B.W && B.X <= A.X + A.W && A.Y <= B.Y + B.H && B.Y <= A.Y + A.H;
}

TArea Union(const TArea& A, const TArea& B) {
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

TArea TargetOf(const TArea& Changed, const TArea& Part, const TArea& Target) {
    const double ScaleX = double(Target.W) / Part.W, ScaleY = double(Target.H) / Part.H;
    const auto PadX = static_cast<std::int32_t>(std::ceil(ScaleX)) + 1;
    const auto PadY = static_cast<std::int32_t>(std::ceil(ScaleY)) + 1;
    const auto X0 = static_cast<std::int32_t>(std::floor((Changed.X - Part.X) * ScaleX)) - PadX;
    const auto Y0 = static_cast<std::int32_t>(std::floor((Changed.Y - Part.Y) * ScaleY)) - PadY;
    const auto X1 =
        static_cast<std::int32_t>(std::ceil((Changed.X + Changed.W - Part.X) * ScaleX)) + PadX;
    const auto Y1 =
        static_cast<std::int32_t>(std::ceil((Changed.Y + Changed.H - Part.Y) * ScaleY)) + PadY;
    return {Target.X + X0, Target.Y + Y0, X1 - X0, Y1 - Y0};
}

xcb_render_transform_t ScaleTransform(const TArea& Part, const TArea& Target, std::int32_t X,
                                      std::int32_t Y) {
    return {Fixed(double(Part.W) / Target.W),
            0,
            Fixed(Part.X - X),
            0,
            Fixed(double(Part.H) / Target.H),
            Fixed(Part.Y - Y),
            0,
            0,
            Fixed(1)};
}

TLayout Layout(const TThumbnail& T, const TSource* S) {
    const auto& P = T.Properties;
    const TArea All{0, 0, T.Width, T.Height};
    TLayout L;
    L.Target = {P.Left, P.Top, P.Right - P.Left, P.Bottom - P.Top};
    L.Part = S && S->Pixmap && !S->Gone ? ShownPart(*S, P.SourceClientAreaOnly) : TArea{};
    L.Shown = L.Part.Empty() || L.Target.Empty() ? TArea{} : Intersect(L.Target, All);
    return L;
}

void ReadMargins(TSource& S) {
    S.NeedMargins = false;
    const auto Before = std::to_array(S.Margins);
    TReply<xcb_get_property_reply_t> R(xcb_get_property_reply(
        Conn(),
        xcb_get_property(Conn(), 0, S.Window, Atom(A_GTK_FRAME_EXTENTS), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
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

void ClientSize(const TSource& S, std::int32_t& Width, std::int32_t& Height) {
    Width = std::max<std::int32_t>(0, S.Width - S.Margins[0] - S.Margins[1]);
    Height = std::max<std::int32_t>(0, S.Height - S.Margins[2] - S.Margins[3]);
}

} // namespace Platform::X11

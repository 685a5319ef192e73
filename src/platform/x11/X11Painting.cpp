// Painting mirrors with Render.
#include "X11Painting.h"
#include "X11Damage.h"
#include "X11Thumbnails.h"

#include <algorithm>
#include <string_view>
#include <vector>
#include <xcb/composite.h>
#include <xcb/xcb_renderutil.h>

namespace Platform::X11 {

namespace {

void FillBlack(const TThumbnail& T, const std::vector<xcb_rectangle_t>& Rects) {
    if (Rects.empty())
        return;
    const xcb_render_color_t Black{0, 0, 0, 0xffff};
    xcb_render_fill_rectangles(Conn(), XCB_RENDER_PICT_OP_SRC, T.ChildPicture, Black, Rects.size(),
                               Rects.data());
}

xcb_rectangle_t Rect(std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H) {
    return {static_cast<std::int16_t>(X), static_cast<std::int16_t>(Y),
            static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H)};
}

// Serial names what the picture was made of; 0 has it made anew when next used.
void FreePicture(xcb_render_picture_t& Picture, std::uint32_t& Serial) {
    if (Picture)
        xcb_render_free_picture(Conn(), Picture);
    Picture = 0;
    Serial = 0;
}

// Sets the picture's transform and filter where they changed.
void SetPicture(xcb_render_picture_t Picture, TPictureState& State,
                const xcb_render_transform_t& Transform, bool Nearest) {
    if (!State.Set || !SameTransform(State.Transform, Transform))
        xcb_render_set_picture_transform(Conn(), Picture, Transform);
    if (!State.Set || State.Nearest != Nearest) {
        const std::string_view Filter = Nearest ? "nearest" : "good";
        xcb_render_set_picture_filter(Conn(), Picture, static_cast<std::uint16_t>(Filter.size()),
                                      Filter.data(), 0, nullptr);
    }
    State = {true, Transform, Nearest};
}

// Makes the thumbnail's picture show the image it draws from now (its frozen
// copy, else the source's), with the transform from the destination to it.
void UseImage(TThumbnail& T, const TSource* S, const TLayout& L) {
    const bool Frozen = T.Properties.State == TThumbnailState::Frozen;
    const std::uint32_t Serial = Frozen ? T.FrozenSerial : S->ImageSerial;
    if (T.ImageSerial != Serial) {
        FreePicture(T.Image, T.ImageSerial);
        T.Image = xcb_generate_id(Conn());
        const std::uint32_t Values[] = {XCB_RENDER_REPEAT_PAD,
                                        XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        xcb_render_create_picture(Conn(), T.Image, Frozen ? T.Frozen : S->Pixmap,
                                  Frozen ? T.FrozenFormat : S->Format,
                                  XCB_RENDER_CP_REPEAT | XCB_RENDER_CP_SUBWINDOW_MODE, Values);
        T.ImageSerial = Serial;
        T.ImageState = {};
    }
    SetPicture(T.Image, T.ImageState, PictureTransform(L), L.Nearest);
}

// Puts the cursor image over Area, whose image under it was just drawn: in
// the same batch of requests, so that the screen shows the two together. The
// cursor goes through the image's transform, turned and scaled with it.
void DrawPointer(TThumbnail& T, const TArea& Area, const TLayout& L) {
    const TPointer& P = Mirrors().Pointer;
    if (T.CursorImage != P.Image) {
        FreePicture(T.Cursor, T.CursorImage);
        T.Cursor = xcb_generate_id(Conn());
        xcb_render_create_picture(Conn(), T.Cursor, P.Pixmap, P.Format, 0, nullptr);
        T.CursorImage = P.Image;
        T.CursorState = {};
    }
    // The image's transform, moved to where the cursor image starts.
    SetPicture(T.Cursor, T.CursorState, PictureTransform(L, P.X - P.HotX, P.Y - P.HotY), L.Nearest);
    xcb_render_composite(Conn(), XCB_RENDER_PICT_OP_OVER, T.Cursor, XCB_NONE, T.ChildPicture,
                         Area.X, Area.Y, 0, 0, Area.X, Area.Y, Area.W, Area.H);
}

// Only the bars around the image are painted black, so nothing flickers.
void FillBars(const TThumbnail& T, const TArea& Shown) {
    std::vector<xcb_rectangle_t> Bars;
    if (Shown.Y > 0)
        Bars.push_back(Rect(0, 0, T.Width, Shown.Y));
    if (Shown.Y + Shown.H < T.Height)
        Bars.push_back(Rect(0, Shown.Y + Shown.H, T.Width, T.Height - Shown.Y - Shown.H));
    if (Shown.X > 0)
        Bars.push_back(Rect(0, Shown.Y, Shown.X, Shown.H));
    if (Shown.X + Shown.W < T.Width)
        Bars.push_back(Rect(Shown.X + Shown.W, Shown.Y, T.Width - Shown.X - Shown.W, Shown.H));
    FillBlack(T, Bars);
}

// Only what changed is drawn again: the bars stay as they are.
// What changed outside the region draws nothing.
std::vector<TArea> ChangedTargets(const std::vector<TArea>& Changed, const TLayout& L) {
    std::vector<TArea> Drawn;
    for (const TArea& C : Changed)
        if (const TArea D = TargetOf(C, L); !D.Empty())
            Drawn.push_back(D);
    return Drawn;
}

} // namespace

xcb_render_pictformat_t FormatOfVisual(xcb_visualid_t Visual) {
    const auto* Formats = xcb_render_util_query_formats(Conn());
    const auto* Format = Formats ? xcb_render_util_find_visual_format(Formats, Visual) : nullptr;
    return Format ? Format->format : 0;
}

void FreeImage(TSource& S) {
    if (S.Pixmap)
        xcb_free_pixmap(Conn(), S.Pixmap);
    S.Pixmap = 0;
}

void NameImage(TSource& S) {
    S.NeedName = false;
    // Unredirected, the window has no image of its own.
    if (S.Gone || !S.Redirected)
        return;
    const xcb_pixmap_t Pixmap = xcb_generate_id(Conn());
    const auto NameCookie = xcb_composite_name_window_pixmap_checked(Conn(), S.Window, Pixmap);
    const auto GeometryCookie = xcb_get_geometry(Conn(), S.Window);
    TReply<xcb_generic_error_t> Error(xcb_request_check(Conn(), NameCookie));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Conn(), GeometryCookie, nullptr));
    if (Error || !Geometry) {
        if (!Error)
            xcb_free_pixmap(Conn(), Pixmap);
        return;
    }
    FreeImage(S);
    S.Pixmap = Pixmap;
    S.ImageSerial = ++Mirrors().ImageSerials;
    S.ImageWidth = Geometry->width;
    S.ImageHeight = Geometry->height;
    S.ImageBorder = Geometry->border_width;
    MarkSourceDirty(S.Handle);
}

void MakeChild(TThumbnail& T, xcb_render_pictformat_t Format) {
    T.Child = xcb_generate_id(Conn());
    // No input events: clicks go on to the destination.
    const std::uint32_t Values[] = {0 /* black */, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(Conn(), XCB_COPY_FROM_PARENT, T.Child, T.Destination, 0, 0,
                      std::max<std::uint16_t>(T.Width, 1), std::max<std::uint16_t>(T.Height, 1), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, Values);
    T.ChildPicture = xcb_generate_id(Conn());
    xcb_render_create_picture(Conn(), T.ChildPicture, T.Child, Format, 0, nullptr);
}

void FreezeImage(TThumbnail& T, const TSource* S) {
    FreeFrozen(T);
    if (!S || !S->Pixmap || S->Gone)
        return;
    const TArea Part = SourcePart(*S, T.Properties.SourceClientAreaOnly);
    if (Part.Empty())
        return;
    T.Frozen = xcb_generate_id(Conn());
    xcb_create_pixmap(Conn(), S->Depth, T.Frozen, S->Pixmap, static_cast<std::uint16_t>(Part.W),
                      static_cast<std::uint16_t>(Part.H));
    const xcb_gcontext_t Gc = xcb_generate_id(Conn());
    xcb_create_gc(Conn(), Gc, T.Frozen, 0, nullptr);
    xcb_copy_area(Conn(), S->Pixmap, T.Frozen, Gc, static_cast<std::int16_t>(Part.X),
                  static_cast<std::int16_t>(Part.Y), 0, 0, static_cast<std::uint16_t>(Part.W),
                  static_cast<std::uint16_t>(Part.H));
    xcb_free_gc(Conn(), Gc);
    T.FrozenWidth = Part.W;
    T.FrozenHeight = Part.H;
    T.FrozenFormat = S->Format;
    T.FrozenSerial = ++Mirrors().ImageSerials;
}

void FreeFrozen(TThumbnail& T) {
    if (T.ImageSerial == T.FrozenSerial)
        FreePicture(T.Image, T.ImageSerial);
    if (T.Frozen)
        xcb_free_pixmap(Conn(), T.Frozen);
    T.Frozen = 0;
    T.FrozenWidth = T.FrozenHeight = 0;
    T.FrozenSerial = 0;
}

void FreeImagePicture(TThumbnail& T) {
    FreePicture(T.Image, T.ImageSerial);
}

void FreeChild(TThumbnail& T) {
    FreePicture(T.Image, T.ImageSerial);
    FreePicture(T.Cursor, T.CursorImage);
    FreeFrozen(T);
    if (T.Child) {
        xcb_render_free_picture(Conn(), T.ChildPicture);
        xcb_destroy_window(Conn(), T.Child);
    }
}

void Paint(TThumbnail& T) {
    const bool Whole = T.Whole;
    const std::vector<TArea> Changed = std::move(T.Changed);
    T.Dirty = T.Whole = T.PointerMoved = false;
    T.Changed.clear();
    const auto SourceIt = Mirrors().Sources.find(T.Source);
    TSource* S = SourceIt == Mirrors().Sources.end() ? nullptr : &SourceIt->second;
    if (S)
        SubtractDamage(*S);
    if (!T.ChildPicture || !T.Mapped) {
        T.PointerDrawn = {};
        return;
    }
    const TLayout L = Layout(T, S);
    const TArea& Shown = L.Shown;
    if (Shown.Empty()) {
        FillBlack(T, {Rect(0, 0, T.Width, T.Height)});
        T.PointerDrawn = {};
        return;
    }
    std::vector<TArea> Drawn = Whole ? std::vector<TArea>{Shown} : ChangedTargets(Changed, L);
    // A pointer that moved or changed its shape leaves the image behind it;
    // one that is drawn again has all of the image under it drawn first, so
    // that its soft edges are never blended twice. Where it was and where it
    // is touch (a move of a few pixels), one composite draws both.
    const TArea Pointer = PointerTarget(T, L);
    const bool PointerChanged =
        Pointer != T.PointerDrawn || (!Pointer.Empty() && T.CursorImage != Mirrors().Pointer.Image);
    TArea Left = PointerChanged ? Intersect(T.PointerDrawn, Shown) : TArea{};
    if (Left.Empty())
        Left = {};
    bool DrawsPointer = PointerChanged && !Pointer.Empty();
    bool Under = false;
    for (const TArea& D : Drawn) {
        DrawsPointer = DrawsPointer || !Intersect(D, Pointer).Empty();
        Under = Under || Contains(D, Pointer);
    }
    if (DrawsPointer && !Under) {
        if (!Left.Empty() && Touch(Left, Pointer))
            Left = Union(Left, Pointer);
        else
            Drawn.push_back(Pointer);
    }
    if (!Left.Empty())
        Drawn.push_back(Left);
    T.PointerDrawn = Pointer;
    if (Drawn.empty())
        return;
    // Source coordinates are the destination's: the transform does the rest.
    UseImage(T, S, L);
    for (const TArea& D : Drawn)
        xcb_render_composite(Conn(), XCB_RENDER_PICT_OP_SRC, T.Image, XCB_NONE, T.ChildPicture, D.X,
                             D.Y, 0, 0, D.X, D.Y, D.W, D.H);
    if (DrawsPointer)
        DrawPointer(T, Pointer, L);
    if (!Whole)
        return;
    FillBars(T, Shown);
}

} // namespace Platform::X11

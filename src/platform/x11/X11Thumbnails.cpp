// Live mirrors through Composite, Damage and Render. Each mirror draws into a
// child window of its own inside the destination; each source is redirected
// and watched once, however many mirrors show it. Mirrors that show the
// pointer follow it through XInput's events of the source's window, and take
// its image from XFixes.
#include "../Platform.h"
#include "X11Connection.h"
#include "X11Diagnostics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

namespace Platform::X11 {

namespace {

struct TFree {
    void operator()(void* P) const { std::free(P); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

struct TSource {
    xcb_window_t Window = 0;
    NativeUInt Handle = 0; // the key: one life of the window
    int Users = 0;
    xcb_damage_damage_t Damage = 0;
    xcb_render_pictformat_t Format = 0;
    // The last named image and the window geometry it was named at.
    xcb_pixmap_t Pixmap = 0;
    std::uint32_t ImageSerial = 0; // counts the images named
    std::int32_t ImageWidth = 0, ImageHeight = 0, ImageBorder = 0;
    // Current geometry and the invisible margins of client-side decorations:
    // left, right, top, bottom.
    std::int32_t Width = 0, Height = 0;
    std::uint32_t Margins[4] = {};
    std::uint32_t Since = 0; // sequence of the first request about it
    bool Gone = false;
    bool NeedName = false;
    bool NeedMargins = false;
    // Damage has been reported since the last subtract.
    bool NeedSubtract = false;
    // A source that draws in many small pieces (a terminal's lines, tiles)
    // would bring an event for each piece. Once it has, it is watched at the
    // level that reports only that something changed: one event for a whole
    // burst, after which the changed parts are fetched as one region.
    bool Pieces = false;
    int PieceEvents = 0; // damage events in the current wake-up
    xcb_xfixes_region_t Parts = 0;
    std::optional<xcb_xfixes_fetch_region_cookie_t> Fetch;
    bool DamagedSinceFetch = false;
    // Its window's crossing and motion events are selected: a mirror of it
    // shows the pointer.
    bool PointerSelected = false;
};

struct TArea {
    std::int32_t X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    bool operator==(const TArea&) const = default;
};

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

struct TThumbnail {
    xcb_window_t Destination = 0;
    xcb_window_t Child = 0;
    xcb_render_picture_t ChildPicture = 0;
    NativeUInt Source = 0;
    std::int32_t Width = 0, Height = 0; // of the destination
    TThumbnailProperties Properties;
    std::uint32_t Since = 0;
    bool Mapped = false;
    bool Dirty = false;
    // The pointer moved or changed its shape over the source, and nothing
    // else: drawn at the pace of PointerGap below.
    bool PointerMoved = false;
    // What the next paint must redraw: everything (a new image, layout or
    // exposure), else the part of the source's image that changed since.
    bool Whole = true;
    std::vector<TArea> Changed;
    // Its own picture of the source's image, with its own transform and
    // filter, so that a paint sends only composites.
    xcb_render_picture_t Image = 0;
    std::uint32_t ImageSerial = 0;
    TArea ImagePart, ImageTarget;
    // The pointer: its own picture of the cursor image, and the rectangle the
    // pointer was last drawn in.
    xcb_render_picture_t Cursor = 0;
    std::uint32_t CursorImage = 0;
    int CursorFilter = 0; // 0 none yet, 1 nearest, 2 good
    // What the picture's transform was set for: the cursor image's corner
    // in the source's image, and the layout.
    std::int32_t CursorX = 0, CursorY = 0;
    TArea CursorPart, CursorTarget;
    TArea PointerDrawn;
};

// The pointer while it is over a source that a mirror draws it for.
struct TPointer {
    NativeUInt Source = 0;     // the source it is over; 0 when none
    std::int32_t X = 0, Y = 0; // its hotspot in that source's image
    // Over a child window of the source, which may take the motion events
    // itself: raw motion then tells of a move, and asks for the position,
    // unless an event of this wake-up brought it.
    bool InChild = false;
    bool NeedQuery = false;
    bool Moved = false;
    // Cursor changes are selected on the root while the pointer is over such
    // a source, and raw motion while it is over a child of it; only then.
    bool Watched = false;
    bool RawWatched = false;
    bool NeedCursor = false;
    std::uint32_t CursorSerial = 0; // the server's name of the image held
    std::uint32_t Image = 0;        // counts the images taken
    xcb_pixmap_t Pixmap = 0;        // ARGB, premultiplied
    xcb_render_pictformat_t Format = 0;
    std::int32_t Width = 0, Height = 0, HotX = 0, HotY = 0;
    // When the mirrors last drew a move of it.
    std::chrono::steady_clock::time_point Drawn{};
};

// A move of the pointer alone is drawn about once a frame of a 60 Hz
// monitor: mice report 125 to 1000 moves a second, of which a clone shows one
// a frame anyway. A move is drawn at once when the last one drawn is
// PointerGap old; one that follows closer waits, and is drawn with the next
// move past the gap or, should none come, when the frame is over. So a
// moving pointer is drawn with its events, and the timer goes off only once
// it stops.
constexpr std::chrono::microseconds PointerGap{12500};
constexpr std::chrono::microseconds PointerFrame{16667};

// Areas that overlap or touch become one; past a handful, one box holds all,
// so that a scattered change costs a few requests, not one per rectangle.
void AddChanged(std::vector<TArea>& Areas, TArea Area) {
    constexpr std::size_t MaxAreas = 16;
    for (bool Merged = true; Merged;) {
        Merged = false;
        for (auto It = Areas.begin(); It != Areas.end(); ++It)
            if (Touch(*It, Area)) {
                Area = Union(Area, *It);
                Areas.erase(It);
                Merged = true;
                break;
            }
    }
    Areas.push_back(Area);
    if (Areas.size() > MaxAreas) {
        TArea All;
        for (const TArea& A : Areas)
            All = Union(All, A);
        Areas = {All};
    }
}

// Damage events in one wake-up that make a source one that draws in pieces.
constexpr int PiecesOfABurst = 16;

// For comparisons: every change redraws the whole image, as before.
bool AlwaysWhole() {
    static const bool Whole = std::getenv("TWINPANE_X11_WHOLE_REDRAW") != nullptr;
    return Whole;
}

struct TMirrors {
    // By handle: a closed source stays until its last mirror goes, while a
    // new window may already have its id.
    std::map<NativeUInt, TSource> Sources;
    std::map<NativeUInt, TThumbnail> Thumbnails;
    NativeUInt NextId = 1;
    TPointer Pointer;
};

TMirrors& Mirrors() {
    static TMirrors M;
    return M;
}

xcb_connection_t* Conn() {
    return Connection()->Conn;
}

xcb_render_pictformat_t FormatOfVisual(xcb_visualid_t Visual) {
    const auto* Formats = xcb_render_util_query_formats(Conn());
    const auto* Format = Formats ? xcb_render_util_find_visual_format(Formats, Visual) : nullptr;
    return Format ? Format->format : 0;
}

xcb_render_fixed_t Fixed(double Value) {
    return static_cast<xcb_render_fixed_t>(Value * 65536.0);
}

void MarkSourceDirty(NativeUInt Source);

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

void MarkSourceDirty(NativeUInt Source) {
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == Source)
            T.Dirty = T.Whole = true;
}

// Changed: in the source's image coordinates.
void MarkSourceChanged(NativeUInt Source, const TArea& Changed) {
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == Source) {
            T.Dirty = true;
            T.Whole = T.Whole || AlwaysWhole();
            AddChanged(T.Changed, Changed);
        }
}

// The source that shows the window now known by this id, if any.
TSource* LiveSource(xcb_window_t Window) {
    for (auto& [Handle, S] : Mirrors().Sources)
        if (S.Window == Window && !S.Gone)
            return &S;
    return nullptr;
}

// Pictures made of the pixmap keep it alive in the server until they go.
void FreeImage(TSource& S) {
    if (S.Pixmap)
        xcb_free_pixmap(Conn(), S.Pixmap);
    S.Pixmap = 0;
}

// The server makes a new backing pixmap at every map and resize; naming fails
// while the window is not viewable, and then the last image stays.
void NameImage(TSource& S) {
    S.NeedName = false;
    if (S.Gone)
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
    ++S.ImageSerial;
    S.ImageWidth = Geometry->width;
    S.ImageHeight = Geometry->height;
    S.ImageBorder = Geometry->border_width;
    MarkSourceDirty(S.Handle);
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

// The rectangle of the target that shows a changed area of the image,
// widened by what the filter reads around each pixel.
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

void FreeThumbnailImage(TThumbnail& T) {
    if (T.Image)
        xcb_render_free_picture(Conn(), T.Image);
    T.Image = 0;
    T.ImageSerial = 0;
}

// Makes the thumbnail's picture show the source's current image, with the
// transform that maps the target rectangle onto the shown part; at natural
// size it only moves, and the image is copied as it is, unfiltered.
void UseImage(TThumbnail& T, const TSource& S, const TArea& Part, const TArea& Target) {
    if (T.ImageSerial != S.ImageSerial) {
        FreeThumbnailImage(T);
        T.Image = xcb_generate_id(Conn());
        const std::uint32_t Values[] = {XCB_RENDER_REPEAT_PAD,
                                        XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        xcb_render_create_picture(Conn(), T.Image, S.Pixmap, S.Format,
                                  XCB_RENDER_CP_REPEAT | XCB_RENDER_CP_SUBWINDOW_MODE, Values);
        T.ImageSerial = S.ImageSerial;
        T.ImagePart = T.ImageTarget = {};
    }
    if (T.ImagePart == Part && T.ImageTarget == Target)
        return;
    T.ImagePart = Part;
    T.ImageTarget = Target;
    const bool Natural = Part.W == Target.W && Part.H == Target.H;
    const xcb_render_transform_t Transform{Fixed(double(Part.W) / Target.W),
                                           0,
                                           Fixed(Part.X),
                                           0,
                                           Fixed(double(Part.H) / Target.H),
                                           Fixed(Part.Y),
                                           0,
                                           0,
                                           Fixed(1)};
    xcb_render_set_picture_transform(Conn(), T.Image, Transform);
    const std::string_view Filter = Natural ? "nearest" : "good";
    xcb_render_set_picture_filter(Conn(), T.Image, static_cast<std::uint16_t>(Filter.size()),
                                  Filter.data(), 0, nullptr);
}

// The pointer's rectangle in the thumbnail, clipped to the image; empty when
// it is not drawn there.
TArea PointerTarget(const TThumbnail& T, const TArea& Part, const TArea& Target,
                    const TArea& Shown) {
    const TPointer& P = Mirrors().Pointer;
    if (!T.Properties.ShowPointer || P.Source != T.Source || !P.Pixmap)
        return {};
    const TArea Image = Intersect({P.X - P.HotX, P.Y - P.HotY, P.Width, P.Height}, Part);
    return Image.Empty() ? TArea{} : Intersect(TargetOf(Image, Part, Target), Shown);
}

void FreeCursor(TThumbnail& T) {
    if (T.Cursor)
        xcb_render_free_picture(Conn(), T.Cursor);
    T.Cursor = 0;
    T.CursorImage = 0;
}

// Puts the cursor image over Area, whose image under it was just drawn: in
// the same batch of requests, so that the screen shows the two together.
void DrawPointer(TThumbnail& T, const TArea& Area, const TArea& Part, const TArea& Target) {
    const TPointer& P = Mirrors().Pointer;
    if (T.CursorImage != P.Image) {
        FreeCursor(T);
        T.Cursor = xcb_generate_id(Conn());
        xcb_render_create_picture(Conn(), T.Cursor, P.Pixmap, P.Format, 0, nullptr);
        T.CursorImage = P.Image;
        T.CursorFilter = 0;
        T.CursorPart = T.CursorTarget = {};
    }
    if (const bool Natural = Part.W == Target.W && Part.H == Target.H;
        T.CursorFilter != (Natural ? 1 : 2)) {
        T.CursorFilter = Natural ? 1 : 2;
        const std::string_view Filter = Natural ? "nearest" : "good";
        xcb_render_set_picture_filter(Conn(), T.Cursor, static_cast<std::uint16_t>(Filter.size()),
                                      Filter.data(), 0, nullptr);
    }
    // The image's transform, moved to where the cursor image starts.
    const std::int32_t CursorX = P.X - P.HotX, CursorY = P.Y - P.HotY;
    if (T.CursorX != CursorX || T.CursorY != CursorY || T.CursorPart != Part ||
        T.CursorTarget != Target) {
        T.CursorX = CursorX;
        T.CursorY = CursorY;
        T.CursorPart = Part;
        T.CursorTarget = Target;
        const xcb_render_transform_t Transform{Fixed(double(Part.W) / Target.W),
                                               0,
                                               Fixed(Part.X - CursorX),
                                               0,
                                               Fixed(double(Part.H) / Target.H),
                                               Fixed(Part.Y - CursorY),
                                               0,
                                               0,
                                               Fixed(1)};
        xcb_render_set_picture_transform(Conn(), T.Cursor, Transform);
    }
    xcb_render_composite(Conn(), XCB_RENDER_PICT_OP_OVER, T.Cursor, XCB_NONE, T.ChildPicture,
                         Area.X - Target.X, Area.Y - Target.Y, 0, 0, Area.X, Area.Y, Area.W,
                         Area.H);
}

bool Contains(const TArea& Outer, const TArea& Inner) {
    return Outer.X <= Inner.X && Outer.Y <= Inner.Y && Outer.X + Outer.W >= Inner.X + Inner.W &&
           Outer.Y + Outer.H >= Inner.Y + Inner.H;
}

void Paint(TThumbnail& T) {
    const bool Whole = T.Whole;
    const std::vector<TArea> Changed = std::move(T.Changed);
    T.Dirty = T.Whole = T.PointerMoved = false;
    T.Changed.clear();
    const auto SourceIt = Mirrors().Sources.find(T.Source);
    TSource* S = SourceIt == Mirrors().Sources.end() ? nullptr : &SourceIt->second;
    // What was reported so far is drawn after this; what is drawn after it
    // is reported anew. A paint without it could miss a change made in an
    // area the server still counts as reported.
    if (S && S->NeedSubtract && !S->Gone) {
        xcb_damage_subtract(Conn(), S->Damage, XCB_NONE, XCB_NONE);
        S->NeedSubtract = false;
    }
    if (!T.ChildPicture || !T.Mapped) {
        T.PointerDrawn = {};
        return;
    }
    const auto& P = T.Properties;
    const TArea All{0, 0, T.Width, T.Height};
    const TArea Target{P.Left, P.Top, P.Right - P.Left, P.Bottom - P.Top};
    const TArea Part = S && S->Pixmap && !S->Gone ? ShownPart(*S, P.SourceClientAreaOnly) : TArea{};
    const TArea Shown = Part.Empty() || Target.Empty() ? TArea{} : Intersect(Target, All);
    if (Shown.Empty()) {
        FillBlack(T, {Rect(0, 0, T.Width, T.Height)});
        T.PointerDrawn = {};
        return;
    }
    // Only what changed is drawn again: the bars stay as they are.
    std::vector<TArea> Drawn;
    if (Whole)
        Drawn.push_back(Shown);
    else
        for (const TArea& C : Changed)
            if (const TArea Area = Intersect(C, Part); !Area.Empty())
                if (const TArea D = Intersect(TargetOf(Area, Part, Target), Shown); !D.Empty())
                    Drawn.push_back(D);
    // A pointer that moved or changed its shape leaves the image behind it;
    // one that is drawn again has all of the image under it drawn first, so
    // that its soft edges are never blended twice. Where it was and where it
    // is touch (a move of a few pixels), one composite draws both.
    const TArea Pointer = PointerTarget(T, Part, Target, Shown);
    const bool PointerChanged =
        Pointer != T.PointerDrawn || (!Pointer.Empty() && T.CursorImage != Mirrors().Pointer.Image);
    TArea Left = PointerChanged ? Intersect(T.PointerDrawn, Shown) : TArea{};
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
    UseImage(T, *S, Part, Target);
    for (const TArea& D : Drawn)
        xcb_render_composite(Conn(), XCB_RENDER_PICT_OP_SRC, T.Image, XCB_NONE, T.ChildPicture,
                             D.X - Target.X, D.Y - Target.Y, 0, 0, D.X, D.Y, D.W, D.H);
    if (DrawsPointer)
        DrawPointer(T, Pointer, Part, Target);
    if (!Whole)
        return;
    // Only the bars around the image are painted black, so nothing flickers.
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

void WatchDamage(TSource& S, xcb_damage_report_level_t Level) {
    S.Damage = xcb_generate_id(Conn());
    xcb_damage_create(Conn(), S.Damage, S.Window, Level);
}

// A new damage object sees only what changes after it: the clones are drawn
// whole once, so that nothing drawn before is missed.
void WatchPieces(TSource& S) {
    const xcb_damage_damage_t Old = S.Damage;
    WatchDamage(S, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_damage_destroy(Conn(), Old);
    S.Parts = xcb_generate_id(Conn());
    xcb_xfixes_create_region(Conn(), S.Parts, 0, nullptr);
    S.Pieces = true;
    S.NeedSubtract = false;
    MarkSourceDirty(S.Handle);
}

// Empties the damage into the source's own region and asks for it.
void FetchParts(TSource& S) {
    xcb_damage_subtract(Conn(), S.Damage, XCB_NONE, S.Parts);
    S.Fetch = xcb_xfixes_fetch_region(Conn(), S.Parts);
    S.DamagedSinceFetch = false;
}

// The changed parts, once the server has answered: painted as one change.
void TakeParts(TSource& S) {
    xcb_xfixes_fetch_region_reply_t* Reply = nullptr;
    xcb_generic_error_t* Error = nullptr;
    if (!xcb_poll_for_reply(Conn(), S.Fetch->sequence, reinterpret_cast<void**>(&Reply), &Error))
        return;
    S.Fetch.reset();
    std::free(Error);
    TReply<xcb_xfixes_fetch_region_reply_t> Parts(Reply);
    if (!Parts || S.Gone)
        MarkSourceDirty(S.Handle);
    else {
        const auto* Rects = xcb_xfixes_fetch_region_rectangles(Parts.get());
        for (int I = 0, N = xcb_xfixes_fetch_region_rectangles_length(Parts.get()); I < N; ++I)
            MarkSourceChanged(S.Handle, {Rects[I].x + S.ImageBorder, Rects[I].y + S.ImageBorder,
                                         Rects[I].width, Rects[I].height});
    }
    if (S.DamagedSinceFetch && !S.Gone)
        FetchParts(S);
}

void MarkPointerChanged(NativeUInt Source) {
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == Source)
            T.PointerMoved = true;
}

void PointerLeft(NativeUInt Source) {
    TPointer& P = Mirrors().Pointer;
    if (P.Source != Source || Source == 0)
        return;
    P.Source = 0;
    P.InChild = P.NeedQuery = false;
    MarkPointerChanged(Source);
}

// X, Y: the hotspot in the source window's coordinates.
void PointerAt(const TSource& S, std::int32_t X, std::int32_t Y) {
    TPointer& P = Mirrors().Pointer;
    X += S.ImageBorder;
    Y += S.ImageBorder;
    P.Moved = true;
    if (P.Source == S.Handle && P.X == X && P.Y == Y)
        return;
    if (P.Source != S.Handle)
        PointerLeft(P.Source);
    P.Source = S.Handle;
    P.X = X;
    P.Y = Y;
    MarkPointerChanged(S.Handle);
}

std::int32_t PixelOf(xcb_input_fp1616_t Value) {
    return Value >> 16;
}

bool WantsPointer(const TSource& S) {
    for (const auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == S.Handle && T.Properties.ShowPointer)
            return true;
    return false;
}

// The pointer's crossings and motion over the source's window are followed
// while a mirror of it shows the pointer. Until the pointer moves or enters,
// it counts as elsewhere.
void SelectPointerEvents(TSource& S) {
    const bool Want = Connection()->HaveXInput && !S.Gone && WantsPointer(S);
    if (Want == S.PointerSelected)
        return;
    S.PointerSelected = Want;
    SelectXInput(Conn(), S.Window,
                 Want ? XCB_INPUT_XI_EVENT_MASK_ENTER | XCB_INPUT_XI_EVENT_MASK_LEAVE |
                            XCB_INPUT_XI_EVENT_MASK_MOTION
                      : 0);
    if (!Want)
        PointerLeft(S.Handle);
}

// Raw motion reaches the root whichever window takes the motion itself;
// the cursor's changes are those of the whole screen. Both are only wanted
// while the pointer is over a source whose mirrors draw it, raw motion only
// while it is over a child window of it.
void WatchPointer() {
    TPointer& P = Mirrors().Pointer;
    const TConnection* C = Connection();
    if (const bool WantRaw = P.Source != 0 && P.InChild; WantRaw != P.RawWatched) {
        P.RawWatched = WantRaw;
        SelectXInput(Conn(), C->Root, WantRaw ? XCB_INPUT_XI_EVENT_MASK_RAW_MOTION : 0);
    }
    const bool Want = P.Source != 0;
    if (Want == P.Watched)
        return;
    P.Watched = Want;
    if (C->HaveXFixes)
        xcb_xfixes_select_cursor_input(Conn(), C->Root,
                                       Want ? XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR : 0);
    P.NeedCursor = P.NeedCursor || Want;
    // The image is read anew at the next visit: it may change meanwhile.
    if (!Want && P.Pixmap) {
        xcb_free_pixmap(Conn(), P.Pixmap);
        P.Pixmap = 0;
        P.CursorSerial = 0;
        ++P.Image;
    }
}

void QueryPointer() {
    TPointer& P = Mirrors().Pointer;
    const auto It = Mirrors().Sources.find(P.Source);
    if (It == Mirrors().Sources.end() || It->second.Gone) {
        PointerLeft(P.Source);
        return;
    }
    const TSource& S = It->second;
    TReply<xcb_query_pointer_reply_t> R(
        xcb_query_pointer_reply(Conn(), xcb_query_pointer(Conn(), S.Window), nullptr));
    if (!R || !R->same_screen)
        PointerLeft(S.Handle);
    else
        PointerAt(S, R->win_x, R->win_y);
}

xcb_render_pictformat_t ArgbFormat() {
    const auto* Formats = xcb_render_util_query_formats(Conn());
    const auto* Format =
        Formats ? xcb_render_util_find_standard_format(Formats, XCB_PICT_STANDARD_ARGB_32)
                : nullptr;
    return Format ? Format->id : 0;
}

// Takes the cursor's image into a pixmap of its own; an invisible cursor
// leaves none, and nothing is drawn.
void ReadCursor() {
    TPointer& P = Mirrors().Pointer;
    P.NeedCursor = false;
    TReply<xcb_xfixes_get_cursor_image_reply_t> R(
        xcb_xfixes_get_cursor_image_reply(Conn(), xcb_xfixes_get_cursor_image(Conn()), nullptr));
    if (!R || (P.Pixmap && R->cursor_serial == P.CursorSerial))
        return;
    P.CursorSerial = R->cursor_serial;
    if (P.Pixmap)
        xcb_free_pixmap(Conn(), P.Pixmap); // the mirrors' pictures keep it while they need it
    P.Pixmap = 0;
    ++P.Image;
    MarkPointerChanged(P.Source);
    if (!P.Format)
        P.Format = ArgbFormat();
    const std::uint32_t W = R->width, H = R->height;
    if (W == 0 || H == 0 || !P.Format ||
        static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(R.get())) < W * H)
        return;
    std::vector<std::uint32_t> Pixels(xcb_xfixes_get_cursor_image_cursor_image(R.get()),
                                      xcb_xfixes_get_cursor_image_cursor_image(R.get()) + W * H);
    const bool ServerBigEndian =
        xcb_get_setup(Conn())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    if (ServerBigEndian != (std::endian::native == std::endian::big))
        for (auto& Pixel : Pixels)
            Pixel = __builtin_bswap32(Pixel);
    P.Pixmap = xcb_generate_id(Conn());
    xcb_create_pixmap(Conn(), 32, P.Pixmap, Connection()->Root, W, H);
    const xcb_gcontext_t Gc = xcb_generate_id(Conn());
    xcb_create_gc(Conn(), Gc, P.Pixmap, 0, nullptr);
    // In bands well inside any server's request size.
    const std::uint32_t Band = std::max<std::uint32_t>(1, 16384 / W);
    for (std::uint32_t Y = 0; Y < H; Y += Band) {
        const std::uint32_t Rows = std::min(Band, H - Y);
        xcb_put_image(Conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, P.Pixmap, Gc, W, Rows, 0, Y, 0, 32,
                      Rows * W * 4, reinterpret_cast<const std::uint8_t*>(&Pixels[Y * W]));
    }
    xcb_free_gc(Conn(), Gc);
    P.Width = W;
    P.Height = H;
    P.HotX = R->xhot;
    P.HotY = R->yhot;
}

void HandlePointerEvent(const xcb_ge_generic_event_t* Event) {
    TPointer& P = Mirrors().Pointer;
    switch (Event->event_type) {
    case XCB_INPUT_ENTER:
    case XCB_INPUT_LEAVE: {
        const auto* E = reinterpret_cast<const xcb_input_enter_event_t*>(Event);
        TSource* S = LiveSource(E->event);
        if (!S || !S->PointerSelected)
            break;
        // Straight into a child of the window, or out of the window into a
        // child of it: the child may take the motion from then on.
        const bool IntoChild = E->event_type == XCB_INPUT_ENTER
                                   ? E->detail == XCB_INPUT_NOTIFY_DETAIL_VIRTUAL ||
                                         E->detail == XCB_INPUT_NOTIFY_DETAIL_NONLINEAR_VIRTUAL
                                   : E->detail == XCB_INPUT_NOTIFY_DETAIL_INFERIOR;
        // A grab that takes the pointer's events where it stands leaves the
        // pointer over the window.
        const bool Grab =
            E->mode == XCB_INPUT_NOTIFY_MODE_GRAB || E->mode == XCB_INPUT_NOTIFY_MODE_PASSIVE_GRAB;
        if (E->event_type == XCB_INPUT_ENTER || IntoChild) {
            PointerAt(*S, PixelOf(E->event_x), PixelOf(E->event_y));
            if (!Grab)
                P.InChild = IntoChild;
        } else if (!Grab)
            PointerLeft(S->Handle);
        break;
    }
    case XCB_INPUT_MOTION: {
        const auto* E = reinterpret_cast<const xcb_input_motion_event_t*>(Event);
        if (TSource* S = LiveSource(E->event); S && S->PointerSelected)
            PointerAt(*S, PixelOf(E->event_x), PixelOf(E->event_y));
        break;
    }
    case XCB_INPUT_RAW_MOTION:
        P.NeedQuery = P.Source != 0;
        break;
    default:
        break;
    }
}

TSource* AddSourceUser(NativeUInt Handle) {
    xcb_window_t Window = 0;
    if (!LiveWindow(Handle, Window))
        return nullptr;
    auto& Sources = Mirrors().Sources;
    if (const auto It = Sources.find(Handle); It != Sources.end()) {
        if (It->second.Gone)
            return nullptr;
        ++It->second.Users;
        return &It->second;
    }
    const auto AttributesCookie = xcb_get_window_attributes(Conn(), Window);
    const auto GeometryCookie = xcb_get_geometry(Conn(), Window);
    TReply<xcb_get_window_attributes_reply_t> Attributes(
        xcb_get_window_attributes_reply(Conn(), AttributesCookie, nullptr));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Conn(), GeometryCookie, nullptr));
    if (!Attributes || !Geometry || Attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        return nullptr;
    const auto Format = FormatOfVisual(Attributes->visual);
    if (!Format)
        return nullptr;
    // Watch first: a change after this point arrives as an event.
    const std::uint32_t Since = Watch(Window);
    TReply<xcb_generic_error_t> Error(xcb_request_check(
        Conn(),
        xcb_composite_redirect_window_checked(Conn(), Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (Error)
        return nullptr;
    TSource& S = Sources[Handle];
    S.Window = Window;
    S.Handle = Handle;
    S.Users = 1;
    S.Since = Since;
    S.Format = Format;
    S.Width = Geometry->width;
    S.Height = Geometry->height;
    // Each event carries a rectangle newly changed since the last subtract:
    // no round trip to learn what changed.
    WatchDamage(S, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
    ReadMargins(S);
    NameImage(S);
    return &S;
}

void DropSourceUser(NativeUInt Handle) {
    auto& Sources = Mirrors().Sources;
    const auto It = Sources.find(Handle);
    if (It == Sources.end() || --It->second.Users > 0)
        return;
    TSource& S = It->second;
    FreeImage(S);
    PointerLeft(S.Handle);
    if (!S.Gone) {
        if (S.PointerSelected)
            SelectXInput(Conn(), S.Window, 0);
        xcb_damage_destroy(Conn(), S.Damage);
        xcb_composite_unredirect_window(Conn(), S.Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    if (S.Fetch)
        xcb_discard_reply(Conn(), S.Fetch->sequence);
    if (S.Parts)
        xcb_xfixes_destroy_region(Conn(), S.Parts);
    Sources.erase(It);
}

TThumbnail* Find(NativeUInt Id) {
    auto& Thumbnails = Mirrors().Thumbnails;
    const auto It = Thumbnails.find(Id);
    return It == Thumbnails.end() ? nullptr : &It->second;
}

} // namespace

bool ThumbnailsHandleEvent(const xcb_generic_event_t* Event) {
    auto& M = Mirrors();
    if (M.Thumbnails.empty())
        return false;
    // Damage and exposures only change pixels; the rest may change a clone's
    // size or notice, which the program reads at its next refresh.
    bool Changed = false;
    const std::uint8_t Type = Event->response_type & 0x7f;
    const TConnection* C = Connection();
    if (Type == XCB_GE_GENERIC) {
        if (const auto* E = reinterpret_cast<const xcb_ge_generic_event_t*>(Event);
            C->HaveXInput && E->extension == C->XInputOpcode)
            HandlePointerEvent(E);
        return false;
    }
    if (C->HaveXFixes && Type == C->XFixesEventBase + XCB_XFIXES_CURSOR_NOTIFY) {
        const auto* E = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(Event);
        TPointer& P = M.Pointer;
        P.NeedCursor = P.NeedCursor || (P.Watched && E->cursor_serial != P.CursorSerial);
        return false;
    }
    if (C->HaveDamage && Type == C->DamageEventBase + XCB_DAMAGE_NOTIFY) {
        const auto* E = reinterpret_cast<const xcb_damage_notify_event_t*>(Event);
        if (TSource* S = LiveSource(E->drawable); S && E->damage == S->Damage) {
            if (S->Pieces) {
                if (S->Fetch)
                    S->DamagedSinceFetch = true;
                else
                    FetchParts(*S);
                return false;
            }
            ++S->PieceEvents;
            S->NeedSubtract = true;
            if (E->area.width > 0 && E->area.height > 0)
                MarkSourceChanged(S->Handle,
                                  {E->area.x + S->ImageBorder, E->area.y + S->ImageBorder,
                                   E->area.width, E->area.height});
        }
        return false;
    }
    switch (Type) {
    case XCB_EXPOSE: {
        const auto* E = reinterpret_cast<const xcb_expose_event_t*>(Event);
        for (auto& [Id, T] : M.Thumbnails)
            if (T.Child == E->window)
                T.Dirty = T.Whole = true;
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_map_notify_event_t*>(Event);
        if (TSource* S = LiveSource(E->window); S && E->event == E->window)
            S->NeedName = Changed = true;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_configure_notify_event_t*>(Event);
        if (E->event != E->window)
            break;
        if (TSource* Live = LiveSource(E->window)) {
            TSource& S = *Live;
            if (S.Width != E->width || S.Height != E->height || S.ImageBorder != E->border_width)
                S.NeedName = Changed = true;
            S.Width = E->width;
            S.Height = E->height;
        }
        for (auto& [Id, T] : M.Thumbnails)
            if (T.Destination == E->window && (T.Width != E->width || T.Height != E->height)) {
                T.Width = E->width;
                T.Height = E->height;
                const std::uint32_t Size[] = {E->width, E->height};
                xcb_configure_window(Conn(), T.Child,
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, Size);
                T.Dirty = T.Whole = Changed = true;
            }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_property_notify_event_t*>(Event);
        if (TSource* S = LiveSource(E->window); S && E->atom == Atom(A_GTK_FRAME_EXTENTS))
            S->NeedMargins = Changed = true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_destroy_notify_event_t*>(Event);
        if (E->event != E->window)
            break;
        if (TSource* S = LiveSource(E->window); S && !Older(Event, S->Since)) {
            // The server freed the damage and ended the redirection with it.
            S->Gone = Changed = true;
            FreeImage(*S);
            PointerLeft(S->Handle);
            MarkSourceDirty(S->Handle);
        }
        for (auto& [Id, T] : M.Thumbnails)
            if (T.Destination == E->window && !Older(Event, T.Since)) {
                // Our child and its picture went with the destination.
                T.Child = 0;
                T.ChildPicture = 0;
                Changed = true;
            }
        break;
    }
    default:
        break;
    }
    return Changed;
}

void ThumbnailsPaintPending() {
    auto& M = Mirrors();
    TPointer& P = M.Pointer;
    if (P.NeedQuery && !P.Moved && P.Source)
        QueryPointer();
    P.NeedQuery = P.Moved = false;
    WatchPointer();
    if (P.NeedCursor && P.Watched)
        ReadCursor();
    for (auto& [Window, S] : M.Sources) {
        if (S.Fetch)
            TakeParts(S);
        if (S.PieceEvents >= PiecesOfABurst && !S.Pieces && !S.Gone)
            WatchPieces(S);
        S.PieceEvents = 0;
        if (S.NeedMargins)
            ReadMargins(S);
        if (S.NeedName)
            NameImage(S);
    }
    const auto Now = std::chrono::steady_clock::now();
    const bool PointerDue = Now >= P.Drawn + PointerGap;
    bool PointerWaits = false;
    for (auto& [Id, T] : M.Thumbnails)
        if (T.Dirty || (T.PointerMoved && PointerDue)) {
            if (T.PointerMoved)
                P.Drawn = Now;
            Paint(T);
        } else if (T.PointerMoved)
            PointerWaits = true;
    if (!PointerWaits)
        CancelWake();
    else if (!WakeAt(P.Drawn + PointerFrame))
        for (auto& [Id, T] : M.Thumbnails)
            if (T.PointerMoved)
                Paint(T);
}

} // namespace Platform::X11

namespace Platform::X11 {

NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) {
    if (!LiveMirroringAvailable() || Destination == 0 || Source == 0 || Destination > 0xffffffffu ||
        Destination == Source)
        return 0;
    const auto Dest = static_cast<xcb_window_t>(Destination);
    // Watched before its size is asked, so that no resize slips by.
    const std::uint32_t Since = Watch(Dest);
    const auto AttributesCookie = xcb_get_window_attributes(Conn(), Dest);
    const auto GeometryCookie = xcb_get_geometry(Conn(), Dest);
    TReply<xcb_get_window_attributes_reply_t> Attributes(
        xcb_get_window_attributes_reply(Conn(), AttributesCookie, nullptr));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Conn(), GeometryCookie, nullptr));
    if (!Attributes || !Geometry)
        return 0;
    const auto ChildFormat = FormatOfVisual(Attributes->visual);
    if (!ChildFormat)
        return 0;
    TSource* S = AddSourceUser(Source);
    if (!S)
        return 0;
    TThumbnail T;
    T.Since = Since;
    T.Destination = Dest;
    T.Source = S->Handle;
    T.Width = Geometry->width;
    T.Height = Geometry->height;
    T.Child = xcb_generate_id(Conn());
    // No input events: clicks go on to the destination.
    const std::uint32_t Values[] = {0 /* black */, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(Conn(), XCB_COPY_FROM_PARENT, T.Child, Dest, 0, 0,
                      std::max<std::uint16_t>(T.Width, 1), std::max<std::uint16_t>(T.Height, 1), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, Values);
    T.ChildPicture = xcb_generate_id(Conn());
    xcb_render_create_picture(Conn(), T.ChildPicture, T.Child, ChildFormat, 0, nullptr);
    xcb_flush(Conn());
    const NativeUInt Id = Mirrors().NextId++;
    Mirrors().Thumbnails[Id] = T;
    return Id;
}

bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width, std::int32_t& Height) {
    const TThumbnail* T = Find(Thumbnail);
    if (!T)
        return false;
    const auto It = Mirrors().Sources.find(T->Source);
    if (It == Mirrors().Sources.end() || It->second.Gone)
        return false;
    const TSource& S = It->second;
    Width = std::max<std::int32_t>(0, S.Width - S.Margins[0] - S.Margins[1]);
    Height = std::max<std::int32_t>(0, S.Height - S.Margins[2] - S.Margins[3]);
    return true;
}

void UpdateThumbnailProperties(NativeUInt Thumbnail, const TThumbnailProperties& Properties) {
    TThumbnail* T = Find(Thumbnail);
    if (!T || !T->Child)
        return;
    T->Properties = Properties;
    T->Whole = true;
    if (const auto It = Mirrors().Sources.find(T->Source); It != Mirrors().Sources.end())
        SelectPointerEvents(It->second);
    if (Properties.Visible != T->Mapped) {
        T->Mapped = Properties.Visible;
        if (T->Mapped)
            xcb_map_window(Conn(), T->Child);
        else
            xcb_unmap_window(Conn(), T->Child);
    }
    Paint(*T);
    xcb_flush(Conn());
}

void UnregisterThumbnail(NativeUInt Thumbnail) {
    TThumbnail* T = Find(Thumbnail);
    if (!T)
        return;
    FreeThumbnailImage(*T);
    FreeCursor(*T);
    if (T->Child) {
        xcb_render_free_picture(Conn(), T->ChildPicture);
        xcb_destroy_window(Conn(), T->Child);
    }
    const NativeUInt Source = T->Source;
    Mirrors().Thumbnails.erase(Thumbnail);
    if (const auto It = Mirrors().Sources.find(Source); It != Mirrors().Sources.end())
        SelectPointerEvents(It->second);
    DropSourceUser(Source);
    xcb_flush(Conn());
}

} // namespace Platform::X11

namespace Platform::X11Diagnostics {

bool DrawsInPieces(std::uintptr_t Source) {
    const auto& Sources = X11::Mirrors().Sources;
    const auto It = Sources.find(Source);
    return It != Sources.end() && It->second.Pieces;
}

} // namespace Platform::X11Diagnostics

// The pointer over mirrored sources and its image.
#include "X11Pointer.h"
#include "X11Thumbnails.h"

#include <algorithm>
#include <bit>
#include <vector>
#include <xcb/xcb_renderutil.h>
#include <xcb/xinput.h>

namespace Platform::X11 {

namespace {

bool ShowsPointer(const TThumbnail& T) {
    return T.Properties.ShowPointer && T.Properties.State == TThumbnailState::Live;
}

void MarkPointerChanged(NativeUInt Source) {
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == Source && ShowsPointer(T))
            T.PointerMoved = true;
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
        if (T.Source == S.Handle && ShowsPointer(T))
            return true;
    return false;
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

} // namespace

void PointerLeft(NativeUInt Source) {
    TPointer& P = Mirrors().Pointer;
    if (P.Source != Source || Source == 0)
        return;
    P.Source = 0;
    P.InChild = P.NeedQuery = false;
    MarkPointerChanged(Source);
}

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

void HandleCursorNotify(const xcb_xfixes_cursor_notify_event_t* Event) {
    TPointer& P = Mirrors().Pointer;
    P.NeedCursor = P.NeedCursor || (P.Watched && Event->cursor_serial != P.CursorSerial);
}

void TakePointer() {
    TPointer& P = Mirrors().Pointer;
    if (P.NeedQuery && !P.Moved && P.Source)
        QueryPointer();
    P.NeedQuery = P.Moved = false;
    WatchPointer();
    if (P.NeedCursor && P.Watched)
        ReadCursor();
}

TArea PointerTarget(const TThumbnail& T, const TLayout& L) {
    const TPointer& P = Mirrors().Pointer;
    if (!ShowsPointer(T) || P.Source != T.Source || !P.Pixmap)
        return {};
    // Its hotspot outside the region, the pointer is not over what is shown.
    if (!Contains(L.Region, {P.X, P.Y, 1, 1}))
        return {};
    return TargetOf({P.X - P.HotX, P.Y - P.HotY, P.Width, P.Height}, L);
}

} // namespace Platform::X11

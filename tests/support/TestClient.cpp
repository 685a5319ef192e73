/*
 * Acts as an X11 client of its own: it creates windows with chosen properties, paints them, moves
 * the pointer and reads the screen back. Requests in xcb are queued and answered later, so most
 * methods end in Sync, and a test can rely on the server having handled them when the call
 * returns. FWindows records the size and pixel kind of the windows made by Create, and the drawing
 * methods look them up there. That record follows Resize and Destroy calls made here, not changes
 * that others make to a window.
 */
#include "TestClient.h"
#include "BlockColours.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <xcb/render.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xtest.h>

namespace TestX11 {

namespace {

// Frees a reply that xcb allocated with malloc; a null reply is fine, since free accepts it. Do
// not copy one, or both copies would free the same memory.
template <typename T> struct TOwned {
    T* P;
    ~TOwned() { std::free(P); }
};

} // namespace

TTestClient::TTestClient() {
    FConn = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so failure has to be asked for. The null
    // display name makes it use DISPLAY.
    if (xcb_connection_has_error(FConn))
        throw std::runtime_error("no X server");
    FScreen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
    FRoot = FScreen->root;
    for (auto Depths = xcb_screen_allowed_depths_iterator(FScreen); Depths.rem;
         xcb_depth_next(&Depths)) {
        // A 32-bit depth leaves room for alpha beside three 8-bit colours. The first TrueColor
        // visual of that depth is kept; if there is none, FArgbVisual stays unset and Create falls
        // back to ordinary windows.
        if (Depths.data->depth != 32)
            continue;
        for (auto V = xcb_depth_visuals_iterator(Depths.data); V.rem; xcb_visualtype_next(&V))
            if (V.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && !FArgbVisual)
                FArgbVisual = V.data->visual_id;
    }
    if (FArgbVisual) {
        // A window whose visual differs from its parent's cannot inherit the parent's colormap, so
        // one is made here for the ARGB windows to share.
        FArgbColormap = xcb_generate_id(FConn);
        xcb_create_colormap(FConn, XCB_COLORMAP_ALLOC_NONE, FArgbColormap, FRoot, FArgbVisual);
    }
}

TTestClient::~TTestClient() {
    xcb_disconnect(FConn);
}

// Creates the atom if the server does not know it yet. Each call waits for the server's answer; a
// failed request gives XCB_ATOM_NONE.
xcb_atom_t TTestClient::Atom(const std::string& Name) {
    TOwned<xcb_intern_atom_reply_t> R{xcb_intern_atom_reply(
        FConn, xcb_intern_atom(FConn, 0, Name.size(), Name.c_str()), nullptr)};
    return R.P ? R.P->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Builds the window unmapped, sets the properties the recipe asks for and maps it last, so that a
// window manager finds them in place when the window appears. Properties left empty in the recipe
// are not set at all, which lets a test make a window without a title or class.
xcb_window_t TTestClient::Create(const TWindowRecipe& Wanted) {
    // A recipe may bring its own id, which must belong to this connection and be free; otherwise a
    // new one is generated.
    const xcb_window_t W = Wanted.Id ? Wanted.Id : xcb_generate_id(FConn);
    const bool Argb = Wanted.Argb && FArgbVisual;
    if (Argb) {
        // X reads the values in the order of the mask's bits, from the lowest: background, border,
        // override-redirect, colormap. The border pixel must be given even with a border width of
        // 0, because the default is copied from the parent and fails when the depths differ.
        const std::uint32_t Values[] = {0, 0, Wanted.OverrideRedirect, FArgbColormap};
        xcb_create_window(FConn, 32, W, FRoot, Wanted.Left, Wanted.Top, Wanted.Width, Wanted.Height,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, FArgbVisual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                              XCB_CW_COLORMAP,
                          Values);
    } else {
        const std::uint32_t Values[] = {FScreen->black_pixel, Wanted.OverrideRedirect};
        xcb_create_window(FConn, XCB_COPY_FROM_PARENT, W, FRoot, Wanted.Left, Wanted.Top,
                          Wanted.Width, Wanted.Height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          Values);
    }
    FWindows.push_back({W, Wanted.Width, Wanted.Height, Argb});
    if (!Wanted.NetTitle.empty())
        SetNetTitle(W, Wanted.NetTitle);
    if (!Wanted.Latin1Title.empty())
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            Wanted.Latin1Title.size(), Wanted.Latin1Title.data());
    if (!Wanted.ClassName.empty()) {
        // WM_CLASS is two strings, instance and class, each ended by a zero byte, so Value carries
        // both zeros and its size counts them.
        const std::string Value = std::string("test") + '\0' + Wanted.ClassName + '\0';
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            Value.size(), Value.data());
    }
    if (Wanted.TransientFor)
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &Wanted.TransientFor);
    if (!Wanted.WindowType.empty()) {
        const xcb_atom_t Type = Atom(Wanted.WindowType);
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W, Atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &Type);
    }
    if (Wanted.Iconic) {
        // WM_HINTS: flags StateHint, initial_state IconicState.
        const std::uint32_t Hints[9] = {2, 0, 3, 0, 0, 0, 0, 0, 0};
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                            32, 9, Hints);
    }
    if (!Wanted.GtkFrameExtents.empty())
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W, Atom("_GTK_FRAME_EXTENTS"),
                            XCB_ATOM_CARDINAL, 32, Wanted.GtkFrameExtents.size(),
                            Wanted.GtkFrameExtents.data());
    if (Wanted.Map)
        xcb_map_window(FConn, W);
    Sync();
    return W;
}

void TTestClient::SetNetTitle(xcb_window_t Window, const std::string& Title) {
    xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, Window, Atom("_NET_WM_NAME"),
                        Atom("UTF8_STRING"), 8, Title.size(), Title.data());
    Sync();
}

TColour TTestClient::BlockColour(int Index) {
    return TestSupport::BlockColour(Index);
}

// Finds the record by window id, or nullptr for a window that Create did not make or that Destroy
// removed. The result points into FWindows, so do not keep it across Create or Destroy.
TTestClient::TWindowInfo* TTestClient::Info(xcb_window_t Window) {
    for (auto& W : FWindows)
        if (W.Window == Window)
            return &W;
    return nullptr;
}

// Window must be one that Create made and that is not destroyed, since its recorded size sets the
// grid. Shift moves the pattern along: with Shift 1, each block takes the colour that the next
// index had.
void TTestClient::DrawBlocks(xcb_window_t Window, int Columns, int Rows, int Shift) {
    const TWindowInfo* W = Info(Window);
    const xcb_gcontext_t Gc = xcb_generate_id(FConn);
    xcb_create_gc(FConn, Gc, Window, 0, nullptr);
    for (int R = 0; R < Rows; ++R)
        for (int C = 0; C < Columns; ++C) {
            std::uint32_t Pixel = BlockColour(R * Columns + C + Shift);
            // On an ARGB window the top byte is alpha; left at 0, a compositor would show the
            // block as transparent.
            if (W->Argb)
                Pixel |= 0xff000000;
            xcb_change_gc(FConn, Gc, XCB_GC_FOREGROUND, &Pixel);
            // Each block ends where the next begins, both rounded the same way, so there are no
            // gaps or overlaps: width 100 in 3 columns gives the edges 0, 33, 66 and 100.
            const int X0 = C * W->Width / Columns, X1 = (C + 1) * W->Width / Columns;
            const int Y0 = R * W->Height / Rows, Y1 = (R + 1) * W->Height / Rows;
            const xcb_rectangle_t Rect{static_cast<std::int16_t>(X0), static_cast<std::int16_t>(Y0),
                                       static_cast<std::uint16_t>(X1 - X0),
                                       static_cast<std::uint16_t>(Y1 - Y0)};
            xcb_poly_fill_rectangle(FConn, Window, Gc, 1, &Rect);
        }
    xcb_free_gc(FConn, Gc);
    Sync();
}

void TTestClient::FillRect(xcb_window_t Window, int Left, int Top, int Width, int Height,
                           TColour Colour) {
    const TWindowInfo* W = Info(Window);
    // Unlike DrawBlocks, this also takes a window without a record, which is painted without
    // alpha.
    std::uint32_t Pixel = Colour | (W && W->Argb ? 0xff000000 : 0);
    const xcb_gcontext_t Gc = xcb_generate_id(FConn);
    xcb_create_gc(FConn, Gc, Window, XCB_GC_FOREGROUND, &Pixel);
    const xcb_rectangle_t Rect{static_cast<std::int16_t>(Left), static_cast<std::int16_t>(Top),
                               static_cast<std::uint16_t>(Width),
                               static_cast<std::uint16_t>(Height)};
    xcb_poly_fill_rectangle(FConn, Window, Gc, 1, &Rect);
    xcb_free_gc(FConn, Gc);
    // Sends the requests without waiting for the server, so the rectangle may not be drawn yet on
    // return; call Sync when that matters.
    xcb_flush(FConn);
}

void TTestClient::Resize(xcb_window_t Window, int Width, int Height) {
    // The record is updated too, so that the next DrawBlocks spreads its grid over the new size.
    if (TWindowInfo* W = Info(Window)) {
        W->Width = Width;
        W->Height = Height;
    }
    const std::uint32_t Size[] = {static_cast<std::uint32_t>(Width),
                                  static_cast<std::uint32_t>(Height)};
    xcb_configure_window(FConn, Window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, Size);
    Sync();
}

void TTestClient::Destroy(xcb_window_t Window) {
    xcb_destroy_window(FConn, Window);
    std::erase_if(FWindows, [&](const TWindowInfo& W) { return W.Window == Window; });
    Sync();
}

// Asks for something harmless and waits for the reply. The server handles one connection's
// requests in order, so once the answer is here, everything sent before has been processed. Other
// clients, such as a window manager, may still be reacting.
void TTestClient::Sync() {
    std::free(xcb_get_input_focus_reply(FConn, xcb_get_input_focus(FConn), nullptr));
}

void TTestClient::MovePointer(int X, int Y) {
    // Detail 0 makes this an absolute move, in the root window's coordinates.
    xcb_test_fake_input(FConn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, FRoot,
                        static_cast<std::int16_t>(X), static_cast<std::int16_t>(Y), 0);
    Sync();
}

void TTestClient::NudgePointer(int Dx, int Dy) {
    // Detail 1 makes the two numbers an offset from the pointer's present place, so no root window
    // is named.
    xcb_test_fake_input(FConn, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE,
                        static_cast<std::int16_t>(Dx), static_cast<std::int16_t>(Dy), 0);
    Sync();
}

// A cursor in colour needs the RENDER extension: a pixmap is filled through a picture, turned into
// a cursor and set on the window. The hotspot counts from the square's top left corner and must
// lie within it.
void TTestClient::SetSolidCursor(xcb_window_t Window, int Size, int HotX, int HotY,
                                 TColour Colour) {
    // The library keeps this reply for the connection, so it is not freed here.
    const auto* Formats = xcb_render_util_query_formats(FConn);
    const auto* Argb = xcb_render_util_find_standard_format(Formats, XCB_PICT_STANDARD_ARGB_32);
    if (!Argb)
        throw std::runtime_error("no ARGB picture format");
    const xcb_pixmap_t Pixmap = xcb_generate_id(FConn);
    xcb_create_pixmap(FConn, 32, Pixmap, FRoot, Size, Size);
    const xcb_render_picture_t Picture = xcb_generate_id(FConn);
    xcb_render_create_picture(FConn, Picture, Pixmap, Argb->id, 0, nullptr);
    const auto Channel = [&](int Shift) {
        // RENDER colours have 16 bits per channel; times 0x101 repeats the byte, so 0x80 becomes
        // 0x8080 and 0xff becomes the full 0xffff.
        return static_cast<std::uint16_t>(((Colour >> Shift) & 0xff) * 0x101);
    };
    const xcb_render_color_t Fill{Channel(16), Channel(8), Channel(0), 0xffff};
    const xcb_rectangle_t All{0, 0, static_cast<std::uint16_t>(Size),
                              static_cast<std::uint16_t>(Size)};
    xcb_render_fill_rectangles(FConn, XCB_RENDER_PICT_OP_SRC, Picture, Fill, 1, &All);
    const xcb_cursor_t Cursor = xcb_generate_id(FConn);
    xcb_render_create_cursor(FConn, Cursor, Picture, static_cast<std::uint16_t>(HotX),
                             static_cast<std::uint16_t>(HotY));
    xcb_change_window_attributes(FConn, Window, XCB_CW_CURSOR, &Cursor);
    // The window keeps using the cursor after its id is freed; the server drops it when nothing
    // refers to it any more. The picture and pixmap are no longer needed either.
    xcb_free_cursor(FConn, Cursor);
    xcb_render_free_picture(FConn, Picture);
    xcb_free_pixmap(FConn, Pixmap);
    Sync();
}

// Returns the pixels row by row from the top, so (X, Y) within the area is at Y * Width + X. If
// the server refuses, as for an area reaching off the screen, every pixel is 0, which looks the
// same as a black screen.
std::vector<TColour> TTestClient::Screen(int Left, int Top, int Width, int Height) {
    TOwned<xcb_get_image_reply_t> R{xcb_get_image_reply(
        FConn,
        xcb_get_image(FConn, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, Left, Top, Width, Height, ~0u),
        nullptr)};
    std::vector<TColour> Pixels(static_cast<std::size_t>(Width) * Height);
    if (!R.P)
        return Pixels;
    // Depth 24 at 32 bits per pixel, in the server's (little-endian) order.
    const auto* Data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(R.P));
    for (std::size_t I = 0; I < Pixels.size(); ++I)
        Pixels[I] = Data[I] & 0xffffff;
    return Pixels;
}

} // namespace TestX11

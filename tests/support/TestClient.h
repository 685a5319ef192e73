// Windows of our own on a second connection, with chosen properties and
// known pictures, for the X11 tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace TestX11 {

struct TWindowRecipe {
    xcb_window_t Id = 0; // one of this client's that is free again; 0: a new one
    int Left = 0, Top = 0, Width = 200, Height = 100;
    std::string NetTitle;    // _NET_WM_NAME, UTF-8
    std::string Latin1Title; // WM_NAME as STRING
    std::string ClassName;   // WM_CLASS, instance "test"
    xcb_window_t TransientFor = 0;
    std::string WindowType; // e.g. "_NET_WM_WINDOW_TYPE_DOCK"
    bool OverrideRedirect = false;
    bool Map = true;
    bool Iconic = false;                        // WM_HINTS initial state
    bool Argb = false;                          // depth 32
    std::vector<std::uint32_t> GtkFrameExtents; // left, right, top, bottom
};

// 0xRRGGBB
using TColour = std::uint32_t;

class TTestClient {
public:
    TTestClient();
    ~TTestClient();
    TTestClient(const TTestClient&) = delete;
    TTestClient& operator=(const TTestClient&) = delete;

    xcb_connection_t* Conn() const { return FConn; }
    xcb_window_t Root() const { return FRoot; }
    xcb_atom_t Atom(const std::string& Name);
    xcb_window_t Create(const TWindowRecipe& Recipe);
    void SetNetTitle(xcb_window_t Window, const std::string& Title);
    // Columns x Rows blocks, colours from the palette in reading order,
    // rotated by Shift.
    void DrawBlocks(xcb_window_t Window, int Columns, int Rows, int Shift = 0);
    void FillRect(xcb_window_t Window, int Left, int Top, int Width, int Height, TColour Colour);
    void Resize(xcb_window_t Window, int Width, int Height);
    void Destroy(xcb_window_t Window);
    void Sync();
    // The pointer, moved as a mouse moves it: to a place on the screen, or by
    // an amount, which the server also reports as raw motion.
    void MovePointer(int X, int Y);
    void NudgePointer(int Dx, int Dy);
    // Window's cursor becomes a Size x Size square of one opaque colour, its
    // hotspot at (HotX, HotY).
    void SetSolidCursor(xcb_window_t Window, int Size, int HotX, int HotY, TColour Colour);
    // The screen as it is shown, 0xRRGGBB per pixel.
    std::vector<TColour> Screen(int Left, int Top, int Width, int Height);

    static TColour BlockColour(int Index);

private:
    struct TWindowInfo {
        xcb_window_t Window;
        int Width, Height;
        bool Argb;
    };
    TWindowInfo* Info(xcb_window_t Window);

    xcb_connection_t* FConn = nullptr;
    xcb_screen_t* FScreen = nullptr;
    xcb_window_t FRoot = 0;
    xcb_visualid_t FArgbVisual = 0;
    xcb_colormap_t FArgbColormap = 0;
    std::vector<TWindowInfo> FWindows;
};

} // namespace TestX11

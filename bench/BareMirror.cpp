// The mirroring technique with nothing around it, for the mirror benchmark's
// floor: the source window redirected, a Damage object on it, and at every
// damage one Render composite of its image, fitted with the program's filter,
// onto a borderless window covering the given rectangle. What Twinpane costs
// beyond this is the program's own. With a shape, the composite shows a
// region of the window, turned clockwise, fitted or filling the window, with
// the smooth or the sharp filter, through one transform. --redirect-only
// redirects the window and does nothing more: what redirection alone costs
// the server.
// Usage: bench_bare_mirror WINDOW LEFT TOP WIDTH HEIGHT [--region X,Y,W,H]
//        [--rotation 0|90|180|270] [--fill] [--sharp] [--redirect-only]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xcb_renderutil.h>

namespace {

// Render takes 16.16 fixed point, so 1.0 becomes 65536 and 1.5 becomes 98304; the cast drops
// whatever is finer than 1/65536.
xcb_render_fixed_t Fixed(double Value) {
    return static_cast<xcb_render_fixed_t>(Value * 65536.0);
}

} // namespace

int main(int Argc, char** Argv) {
    if (Argc < 6)
        return 2;
    const auto Source = static_cast<xcb_window_t>(std::strtoul(Argv[1], nullptr, 0));
    const int Left = std::atoi(Argv[2]), Top = std::atoi(Argv[3]);
    const auto Width = static_cast<std::uint16_t>(std::atoi(Argv[4]));
    const auto Height = static_cast<std::uint16_t>(std::atoi(Argv[5]));
    int RegionX = 0, RegionY = 0, RegionW = 0, RegionH = 0, Rotation = 0;
    bool Fill = false, Sharp = false, RedirectOnly = false;
    for (int I = 6; I < Argc; ++I) {
        const std::string Option = Argv[I];
        if (Option == "--region" && I + 1 < Argc)
            std::sscanf(Argv[++I], "%d,%d,%d,%d", &RegionX, &RegionY, &RegionW, &RegionH);
        else if (Option == "--rotation" && I + 1 < Argc)
            Rotation = std::atoi(Argv[++I]);
        else if (Option == "--fill")
            Fill = true;
        else if (Option == "--sharp")
            Sharp = true;
        else if (Option == "--redirect-only")
            RedirectOnly = true;
        else
            return 2;
    }
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(C))
        return 1;
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    std::free(xcb_composite_query_version_reply(C, xcb_composite_query_version(C, 0, 4), nullptr));
    std::free(xcb_damage_query_version_reply(C, xcb_damage_query_version(C, 1, 1), nullptr));
    std::free(xcb_render_query_version_reply(C, xcb_render_query_version(C, 0, 11), nullptr));
    const std::uint8_t DamageNotify = xcb_get_extension_data(C, &xcb_damage_id)->first_event;
    auto* Geometry = xcb_get_geometry_reply(C, xcb_get_geometry(C, Source), nullptr);
    auto* Attributes =
        xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Source), nullptr);
    if (!Geometry || !Attributes)
        return 1;
    const auto* Formats = xcb_render_util_query_formats(C);
    const auto SourceFormat =
        xcb_render_util_find_visual_format(Formats, Attributes->visual)->format;
    const auto ScreenFormat =
        xcb_render_util_find_visual_format(Formats, Screen->root_visual)->format;

    const xcb_window_t Mirror = xcb_generate_id(C);
    const std::uint32_t Values[] = {Screen->black_pixel, 1};
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Mirror, Screen->root, Left, Top, Width, Height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, Values);
    if (RedirectOnly) {
        xcb_composite_redirect_window(C, Source, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(C);
        std::printf("mirroring\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    xcb_map_window(C, Mirror);
    xcb_composite_redirect_window(C, Source, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const xcb_pixmap_t Pixmap = xcb_generate_id(C);
    xcb_composite_name_window_pixmap(C, Source, Pixmap);
    const xcb_render_picture_t From = xcb_generate_id(C), To = xcb_generate_id(C);
    const std::uint32_t PictureValues[] = {XCB_RENDER_REPEAT_PAD};
    xcb_render_create_picture(C, From, Pixmap, SourceFormat, XCB_RENDER_CP_REPEAT, PictureValues);
    xcb_render_create_picture(C, To, Mirror, ScreenFormat, 0, nullptr);
    if (RegionW <= 0 || RegionH <= 0)
        RegionX = RegionY = 0, RegionW = Geometry->width, RegionH = Geometry->height;
    // The region turned, fitted or filling, centred: where the turned image's
    // corner lies, and its size.
    const bool Sideways = Rotation == 90 || Rotation == 270;
    const double TurnedW = Sideways ? RegionH : RegionW, TurnedH = Sideways ? RegionW : RegionH;
    const double Scale = Fill ? std::max(Width / TurnedW, Height / TurnedH)
                              : std::min(Width / TurnedW, Height / TurnedH);
    const int ImageW = int(TurnedW * Scale + 0.5), ImageH = int(TurnedH * Scale + 0.5);
    const double X0 = (Width - ImageW) / 2, Y0 = (Height - ImageH) / 2;
    // From the mirror's pixel (x, y) back to the window's: into the turned
    // image (u, v), then turned back counterclockwise into the region.
    const double K = 1 / Scale;
    double A, B, C0, D, E, F0;               // window x = A x + B y + C0, window y = D x + E y + F0
    const double U0 = -X0 * K, V0 = -Y0 * K; // u = K x + U0, v = K y + V0
    switch (Rotation) {
    case 90: // region (v, H - u)
        A = 0, B = K, C0 = V0, D = -K, E = 0, F0 = RegionH - U0;
        break;
    case 180: // region (W - u, H - v)
        A = -K, B = 0, C0 = RegionW - U0, D = 0, E = -K, F0 = RegionH - V0;
        break;
    case 270: // region (W - v, u)
        A = 0, B = -K, C0 = RegionW - V0, D = K, E = 0, F0 = U0;
        break;
    default:
        A = K, B = 0, C0 = U0, D = 0, E = K, F0 = V0;
        break;
    }
    const xcb_render_transform_t Transform{Fixed(A), Fixed(B), Fixed(C0 + RegionX),
                                           Fixed(D), Fixed(E), Fixed(F0 + RegionY),
                                           0,        0,        Fixed(1)};
    xcb_render_set_picture_transform(C, From, Transform);
    const std::string Filter = Sharp ? "nearest" : "good";
    xcb_render_set_picture_filter(C, From, Filter.size(), Filter.data(), 0, nullptr);
    // What of the image lies inside the mirror.
    const int X = std::max(0, int(X0)), Y = std::max(0, int(Y0));
    const int ShownW = std::min<int>(Width, int(X0) + ImageW) - X,
              ShownH = std::min<int>(Height, int(Y0) + ImageH) - Y;
    const xcb_damage_damage_t Damage = xcb_generate_id(C);
    xcb_damage_create(C, Damage, Source, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(C);
    std::printf("mirroring\n");
    std::fflush(stdout);

    for (;;) {
        pollfd Wait{xcb_get_file_descriptor(C), POLLIN, 0};
        ::poll(&Wait, 1, -1);
        bool Damaged = false;
        while (xcb_generic_event_t* Event = xcb_poll_for_event(C)) {
            Damaged |= (Event->response_type & 0x7f) == DamageNotify + XCB_DAMAGE_NOTIFY;
            std::free(Event);
        }
        if (xcb_connection_has_error(C))
            return 0;
        if (Damaged) {
            xcb_damage_subtract(C, Damage, XCB_NONE, XCB_NONE);
            xcb_render_composite(C, XCB_RENDER_PICT_OP_SRC, From, XCB_NONE, To, X, Y, 0, 0, X, Y,
                                 ShownW, ShownH);
            xcb_flush(C);
        }
    }
}

// The mirroring technique with nothing around it, for the mirror benchmark's
// floor: the source window redirected, a Damage object on it, and at every
// damage one Render composite of its image, fitted with the program's filter,
// onto a borderless window covering the given rectangle. What Twinpane costs
// beyond this is the program's own.
// Usage: bench_bare_mirror WINDOW LEFT TOP WIDTH HEIGHT
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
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
    if (Argc != 6)
        return 2;
    const auto Source = static_cast<xcb_window_t>(std::strtoul(Argv[1], nullptr, 0));
    const int Left = std::atoi(Argv[2]), Top = std::atoi(Argv[3]);
    const auto Width = static_cast<std::uint16_t>(std::atoi(Argv[4]));
    const auto Height = static_cast<std::uint16_t>(std::atoi(Argv[5]));
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(C))
        return 1;
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    // Each extension is told the version this client speaks before it is used otherwise; only the
    // round trip matters, so the replies are freed unread.
    std::free(xcb_composite_query_version_reply(C, xcb_composite_query_version(C, 0, 4), nullptr));
    std::free(xcb_damage_query_version_reply(C, xcb_damage_query_version(C, 1, 1), nullptr));
    std::free(xcb_render_query_version_reply(C, xcb_render_query_version(C, 0, 11), nullptr));
    // The server assigns extension event codes at run time, so Damage's events are recognised by
    // their offset from this base.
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
    // The values must follow the order of the mask bits: background pixel first, then
    // override-redirect, which keeps the window manager from framing or moving the mirror.
    const std::uint32_t Values[] = {Screen->black_pixel, 1};
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Mirror, Screen->root, Left, Top, Width, Height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, Values);
    xcb_map_window(C, Mirror);
    // Redirection has to come before the pixmap is named, since only a redirected window has an
    // off-screen pixmap. In automatic mode the server still paints the source on the screen
    // itself.
    xcb_composite_redirect_window(C, Source, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const xcb_pixmap_t Pixmap = xcb_generate_id(C);
    xcb_composite_name_window_pixmap(C, Source, Pixmap);
    const xcb_render_picture_t From = xcb_generate_id(C), To = xcb_generate_id(C);
    const std::uint32_t PictureValues[] = {XCB_RENDER_REPEAT_PAD};
    xcb_render_create_picture(C, From, Pixmap, SourceFormat, XCB_RENDER_CP_REPEAT, PictureValues);
    xcb_render_create_picture(C, To, Mirror, ScreenFormat, 0, nullptr);
    // Fitted, keeping the proportions, centred.
    const double Scale =
        std::min(double(Width) / Geometry->width, double(Height) / Geometry->height);
    // A 1280 x 720 source in a 640 x 480 rectangle gets Scale = min(0.5, 0.667) = 0.5, so 640 x
    // 360 is shown at X = 0, Y = 60.
    const int ShownW = int(Geometry->width * Scale + 0.5), ShownH = int(Geometry->height * Scale + 0.5);
    const int X = (Width - ShownW) / 2, Y = (Height - ShownH) / 2;
    // The transform maps destination pixels back to source pixels, hence the inverse: at Scale 0.5
    // each step right reads 2 source pixels further.
    const xcb_render_transform_t Transform{Fixed(1 / Scale), 0, 0, 0, Fixed(1 / Scale), 0, 0, 0,
                                           Fixed(1)};
    xcb_render_set_picture_transform(C, From, Transform);
    constexpr char Filter[] = "good";
    xcb_render_set_picture_filter(C, From, sizeof Filter - 1, Filter, 0, nullptr);
    const xcb_damage_damage_t Damage = xcb_generate_id(C);
    // At this level an event comes only when the damage goes from empty to non-empty, so the loop
    // must subtract it to hear of the next change.
    xcb_damage_create(C, Damage, Source, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(C);
    std::printf("mirroring\n");
    std::fflush(stdout);

    for (;;) {
        pollfd Wait{xcb_get_file_descriptor(C), POLLIN, 0};
        ::poll(&Wait, 1, -1);
        bool Damaged = false;
        // The queue is emptied before the next poll, because events xcb has already read no longer
        // wake the descriptor. Several damage events also collapse into one composite.
        while (xcb_generic_event_t* Event = xcb_poll_for_event(C)) {
            Damaged |= (Event->response_type & 0x7f) == DamageNotify + XCB_DAMAGE_NOTIFY;
            std::free(Event);
        }
        if (xcb_connection_has_error(C))
            return 0;
        if (Damaged) {
            // Subtracting first means a change that lands after it raises a new event; after the
            // composite, it could be cleared without ever being shown.
            xcb_damage_subtract(C, Damage, XCB_NONE, XCB_NONE);
            xcb_render_composite(C, XCB_RENDER_PICT_OP_SRC, From, XCB_NONE, To, 0, 0, 0, 0, X, Y,
                                 ShownW, ShownH);
            xcb_flush(C);
        }
    }
}

// A clone as the program makes it, at the layer's level: a borderless window
// over the given rectangle, one X11 thumbnail of WINDOW in it with the shape
// the options give (the destination rectangle worked out as the program's
// Fit and Fill do), the layer's events taken in Qt's event loop as the
// program takes them. For the figures of shaped, frozen and blank clones
// until the program sets those itself.
// Usage: bench_layer_mirror WINDOW LEFT TOP WIDTH HEIGHT [--region X,Y,W,H]
//        [--rotation 0|90|180|270] [--mirrored] [--sharp] [--fill]
//        [--state live|frozen|blank]
#include "../src/platform/Platform.h"
#include "../src/platform/ThumbnailShape.h"
#include "../src/platform/x11/X11Layer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <xcb/xcb.h>

namespace {

using Platform::TThumbnailProperties;
using Platform::TThumbnailState;

struct TOptions {
    xcb_window_t Source = 0;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    TThumbnailProperties Shape;
    bool Fill = false;
    TThumbnailState State = TThumbnailState::Live;
};

bool ReadOptions(int Argc, char** Argv, TOptions& O) {
    if (Argc < 6)
        return false;
    O.Source = static_cast<xcb_window_t>(std::strtoul(Argv[1], nullptr, 0));
    O.Left = std::atoi(Argv[2]), O.Top = std::atoi(Argv[3]);
    O.Width = std::atoi(Argv[4]), O.Height = std::atoi(Argv[5]);
    O.Shape.Visible = O.Shape.SourceClientAreaOnly = true;
    for (int I = 6; I < Argc; ++I) {
        const std::string Option = Argv[I];
        const char* Value = I + 1 < Argc ? Argv[I + 1] : "";
        if (Option == "--region") {
            auto& S = O.Shape;
            if (std::sscanf(Value, "%d,%d,%d,%d", &S.RegionLeft, &S.RegionTop, &S.RegionWidth,
                            &S.RegionHeight) != 4)
                return false;
            ++I;
        } else if (Option == "--rotation")
            O.Shape.Rotation = std::atoi(Value), ++I;
        else if (Option == "--mirrored")
            O.Shape.Mirrored = true;
        else if (Option == "--sharp")
            O.Shape.Sharp = true;
        else if (Option == "--fill")
            O.Fill = true;
        else if (Option == "--state") {
            const std::string State = Value;
            O.State = State == "frozen"  ? TThumbnailState::Frozen
                      : State == "blank" ? TThumbnailState::Blank
                                         : TThumbnailState::Live;
            ++I;
        } else
            return false;
    }
    return true;
}

// Fit keeps all of the turned region inside, Fill covers the window with it;
// centred either way.
void Place(TThumbnailProperties& P, const TOptions& O, std::int32_t SourceW, std::int32_t SourceH) {
    const auto Region = Platform::ShownRegion(P, SourceW, SourceH);
    const bool Sideways = Platform::TurnsSideways(P.Rotation);
    const double W = Sideways ? Region.H : Region.W, H = Sideways ? Region.W : Region.H;
    const double Scale =
        O.Fill ? std::max(O.Width / W, O.Height / H) : std::min(O.Width / W, O.Height / H);
    const int ShownW = static_cast<int>(std::lround(W * Scale)),
              ShownH = static_cast<int>(std::lround(H * Scale));
    P.Left = (O.Width - ShownW) / 2;
    P.Top = (O.Height - ShownH) / 2;
    P.Right = P.Left + ShownW;
    P.Bottom = P.Top + ShownH;
}

} // namespace

int main(int Argc, char** Argv) {
    TOptions O;
    if (!ReadOptions(Argc, Argv, O)) {
        std::fprintf(stderr, "usage: bench_layer_mirror WINDOW LEFT TOP WIDTH HEIGHT [options]\n");
        return 2;
    }
    std::string WhyNot;
    auto Layer = Platform::MakeX11Layer(WhyNot);
    if (!Layer) {
        std::fprintf(stderr, "%s\n", WhyNot.c_str());
        return 1;
    }
    Platform::UseDesktopLayer(std::move(Layer));
    QCoreApplication App(Argc, Argv);

    // The clone's window, on a connection of its own as Qt's would be.
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(C))
        return 1;
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    const xcb_window_t Dest = xcb_generate_id(C);
    const std::uint32_t Values[] = {Screen->black_pixel, 1};
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Dest, Screen->root, O.Left, O.Top, O.Width, O.Height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, Values);
    xcb_map_window(C, Dest);
    std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));

    const auto Id = Platform::RegisterThumbnail(Dest, O.Source);
    std::int32_t SourceW = 0, SourceH = 0;
    if (!Id || !Platform::QueryThumbnailSourceSize(Id, SourceW, SourceH))
        return 1;
    TThumbnailProperties P = O.Shape;
    Place(P, O, SourceW, SourceH);
    Platform::UpdateThumbnailProperties(Id, P);

    QSocketNotifier Events(Platform::EventDescriptor(), QSocketNotifier::Read);
    QObject::connect(&Events, &QSocketNotifier::activated, [] { Platform::DispatchEvents(); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [] {
                         if (Platform::FlushEvents())
                             QTimer::singleShot(0, [] {});
                     });
    // Frozen and blank clones were live first, as the program's are.
    QTimer::singleShot(500, [&] {
        if (O.State != TThumbnailState::Live) {
            P.State = O.State;
            Platform::UpdateThumbnailProperties(Id, P);
        }
        std::printf("mirroring\n");
        std::fflush(stdout);
    });
    const int Result = App.exec();
    Platform::UnregisterThumbnail(Id);
    xcb_disconnect(C);
    return Result;
}

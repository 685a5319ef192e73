#include "WlrootsLayer.h"

#include "../Logging.h"
#include "../TextCodec.h"
#include "../wayland/CompositorFacts.h"
#include "../wayland/DisplayRelay.h"
#include "../wayland/MirrorSurface.h"
#include "../wayland/QtScreens.h"
#include "../wayland/WaylandLayer.h"
#include "../wayland/WindowHandles.h"
#include "PointerCapture.h"
#include "Toplevels.h"
#include "WindowCapture.h"
#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <wayland-client.h>

namespace Platform::Wlroots {

namespace {

constexpr const char* ConnectionName = "the compositor's window list";

struct TGlobals {
    TCaptureGlobals Capture;
    ext_foreign_toplevel_list_v1* List = nullptr;
    zwlr_foreign_toplevel_manager_v1* Manager = nullptr;
    wl_seat* Seat = nullptr;
    // What the seat has, as it last said, and who wants to know.
    std::uint32_t SeatCapabilities = 0;
    std::function<void()> SeatChanged;
    // The outputs announced before the list exists, by their globals; it
    // takes later ones itself.
    std::vector<std::pair<std::uint32_t, wl_output*>> Outputs;
    TToplevels* Toplevels = nullptr;
};

void Disconnect(TGlobals& G, wl_registry* Registry);

struct TMirror final : Wayland::TMirror {
    // Before the mirror's surface, which may still show the capture's last
    // frame.
    std::unique_ptr<TWindowCapture> Capture;
    std::unique_ptr<TPointerCapture> Pointer;
    // The window's size as a capture last told it, for a frozen image that
    // has no capture.
    std::int32_t Width = 0, Height = 0;
};

// The app id that Qt gives the program's own windows: its desktop file's
// name, else the executable's.
std::u16string OwnAppId() {
    QString Id = QGuiApplication::desktopFileName();
    if (Id.isEmpty())
        Id = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return Id.toStdU16String();
}

class TWlrootsLayer final : public Wayland::TWaylandLayer {
public:
    TWlrootsLayer(wl_registry* Registry, const TGlobals& Globals)
        : FRegistry(Registry), FGlobals(Globals),
          FToplevels(std::make_unique<TToplevels>(Globals.List, Globals.Manager,
                                                  [this] { MarkChanged(); })) {
        // The window list and the outputs are the list's now.
        FGlobals.List = nullptr;
        FGlobals.Manager = nullptr;
        for (const auto& [Name, Output] : FGlobals.Outputs)
            FToplevels->AddOutput(Name, Output);
        FGlobals.Outputs.clear();
        FGlobals.Toplevels = FToplevels.get();
        // Outputs plugged in later come here, and the seat's news.
        wl_registry_set_user_data(FRegistry, &FGlobals);
        FGlobals.SeatChanged = [this] { FollowSeat(); };
        if (FGlobals.Seat)
            wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(FGlobals.Seat), &FGlobals);
        FollowSeat();
        wl_display_roundtrip(FGlobals.Capture.Display);
    }

    ~TWlrootsLayer() override {
        DropMirrors();
        DropPointer();
        FToplevels.reset();
        Disconnect(FGlobals, FRegistry);
    }

    // No stacking order is told: the newest window first.
    std::vector<NativeUInt> EnumTopLevelWindows() override {
        std::vector<NativeUInt> Result;
        const auto All = FToplevels->All();
        // Walks backwards to get the newest first, so All() has to keep its windows in order of
        // arrival. With A, B, C arrived in that order and B the program's own, the result is C, A.
        for (auto It = All.rbegin(); It != All.rend(); ++It)
            if (Listed(**It))
                Result.push_back(FHandles.HandleOf((*It)->Identifier));
        return Result;
    }
    // The compositor tells no process: rules match the app id.
    std::u16string WindowAppId(NativeUInt Wnd) override {
        const TToplevel* W = Find(Wnd);
        return W ? W->AppId : std::u16string();
    }
    // Gives 0 both for a window that is gone and for one without a parent. The parent does not
    // pass through Listed, so the handle may be that of one of the program's own windows.
    NativeUInt WindowOwner(NativeUInt Wnd) override {
        const TToplevel* W = Find(Wnd);
        const TToplevel* Parent = W ? FToplevels->Parent(*W) : nullptr;
        return Parent ? FHandles.HandleOf(Parent->Identifier) : 0;
    }
    // The compositor knows the program's own windows by its app id and their
    // titles.
    void RestoreOwnWindow(NativeUInt Wnd) override {
        const QWindow* Window = Wayland::OwnWindow(Wnd);
        if (!Window)
            return;
        const std::u16string Title = Window->title().toStdU16String();
        // There is no stop at the first match: windows of the program that share a title cannot be
        // told apart here, so each of them is activated.
        for (const TToplevel* W : FToplevels->All())
            if (W->AppId == FOwnAppId && W->Title == Title)
                FToplevels->Activate(*W, FGlobals.Seat);
        // Requests are only buffered until a flush; without it the activation would wait for some
        // later one.
        wl_display_flush(FGlobals.Capture.Display);
    }

    int EventDescriptor() override { return wl_display_get_fd(FGlobals.Capture.Display); }
    // The change mark is taken after dispatching, so what listeners marked meanwhile is reported
    // by this same call. When Dispatch returns false the mark is left alone.
    bool DispatchEvents() override {
        return Dispatch(FGlobals.Capture.Display, true, ConnectionName) && TakeChange();
    }
    bool FlushEvents() override {
        return Dispatch(FGlobals.Capture.Display, false, ConnectionName) && TakeChange();
    }

private:
    // Qt names the program's windows once its application exists.
    bool StartLayer(std::u16string&, TDesktopRefusal&) override {
        FOwnAppId = OwnAppId();
        return true;
    }
    bool UsesPipeWire() const override { return false; }
    // The compositor's cursor session, where it gives one for a window.
    bool StreamsPointer() const override { return true; }
    std::string LayerName() const override { return "standard Wayland protocols"; }
    std::string DescribeImage(const Wayland::TMirror& Base) const override {
        const auto& M = static_cast<const TMirror&>(Base);
        if (!M.Capture)
            return "no capture";
        return "capture of " + std::to_string(M.Capture->Width()) + " x " +
               std::to_string(M.Capture->Height()) + " in shared memory";
    }
    const Wayland::TWindowFacts* FindWindow(NativeUInt Wnd) override { return Find(Wnd); }
    std::unique_ptr<Wayland::TMirror> NewMirror(NativeUInt) override {
        return std::make_unique<TMirror>();
    }
    void StartMirror(Wayland::TMirror& Base) override {
        auto& M = static_cast<TMirror&>(Base);
        const TToplevel* W = Find(M.Source);
        if (!W)
            return;
        M.Capture = std::make_unique<TWindowCapture>(
            FGlobals.Capture, W->Handle, *M.Surface, [this, &M] { MirrorShown(M); },
            [this, &M] {
                M.Width = M.Capture->Width();
                M.Height = M.Capture->Height();
                MarkChanged();
            },
            [this, Id = M.Id] { CaptureEnded(Id); });
        FollowPointer(M, *W);
    }
    void StopMirror(Wayland::TMirror& Base) override {
        auto& M = static_cast<TMirror&>(Base);
        M.Pointer.reset();
        M.Capture.reset();
    }
    // A frozen or blank image asks for no capture: its session ends, and the
    // compositor does nothing for it. A new one, once the image is live
    // again, brings the window as it is now at once.
    void QuietMirror(Wayland::TMirror& M) override {
        if (M.Watch)
            M.Watch->stop();
        if (!M.Requested)
            return;
        qCInfo(WlrootsLog) << "clone" << M.Id << "ends its capture while it takes no frames";
        StopMirror(M);
        M.Requested = false;
    }
    // In the device pixels of the output the window is on, which it draws
    // in: wlroots (0.20) captures a window in its logical pixels, whatever
    // the output's scale, so a window on an output at scale 2 is captured at
    // half its own size and shown at its size at natural size.
    bool ImageSize(const Wayland::TMirror& Base, const Wayland::TWindowFacts& Facts,
                   std::int32_t& Width, std::int32_t& Height) override {
        const auto& M = static_cast<const TMirror&>(Base);
        if (M.Width <= 0)
            return false;
        const double Ratio = Wayland::RatioOf(static_cast<const TToplevel&>(Facts).Output);
        Width = static_cast<std::int32_t>(std::lround(M.Width * Ratio));
        Height = static_cast<std::int32_t>(std::lround(M.Height * Ratio));
        return true;
    }

    // The compositor stopped the capture (its window went, or it cannot go
    // on): it is made anew while the window is listed.
    void CaptureEnded(NativeUInt Id) {
        TMirror* M = Mirror(Id);
        if (!M)
            return;
        // Dropped before the base is told, so that ImageSize gives no size and FollowSeat passes
        // the mirror over until StartMirror makes a new capture.
        M->Capture.reset();
        MirrorStreamEnded(*M);
    }

    TMirror* Mirror(NativeUInt Id) { return static_cast<TMirror*>(FindMirror(Id)); }

    // The pointer's place over a window needs a wl_pointer of the seat,
    // which the seat has only while it has a pointing device.
    void FollowSeat() {
        // Capabilities are a bit set: keyboard and touch alone are 2 | 4 = 6, and 6 & 1 is 0, so
        // no pointer. The branches below compare this with FPointer, so a repeated announcement
        // changes nothing.
        const bool HasPointer = FGlobals.SeatCapabilities & WL_SEAT_CAPABILITY_POINTER;
        if (HasPointer && !FPointer) {
            FPointer = wl_seat_get_pointer(FGlobals.Seat);
            EachMirror([this](Wayland::TMirror& Base) {
                auto& M = static_cast<TMirror&>(Base);
                // A mirror without a capture is skipped, as StartMirror calls FollowPointer itself
                // once it has made one.
                if (const TToplevel* W = M.Capture ? Find(M.Source) : nullptr)
                    FollowPointer(M, *W);
            });
        } else if (!HasPointer && FPointer)
            DropPointer();
        wl_display_flush(FGlobals.Capture.Display);
    }
    void FollowPointer(TMirror& M, const TToplevel& W) {
        // Reached from StartMirror and from FollowSeat, whichever comes second; the last test
        // keeps a mirror from getting two pointer captures.
        if (!M.ShowPointer || !FPointer || M.Pointer)
            return;
        Wayland::TMirrorSurface* Surface = M.Surface.get();
        M.Pointer = std::make_unique<TPointerCapture>(
            FGlobals.Capture, W.Handle, FPointer,
            [Surface](const Wayland::TCursor& Cursor) { Surface->ShowPointer(Cursor); });
    }
    // Ends the pointer captures before the wl_pointer they were made with, and hides the cursor so
    // that its last image does not stay on the mirror.
    void DropPointer() {
        EachMirror([](Wayland::TMirror& Base) {
            auto& M = static_cast<TMirror&>(Base);
            if (M.Pointer) {
                M.Pointer.reset();
                M.Surface->HidePointer();
            }
        });
        // The seat is bound at version 1 and wl_pointer's release request exists only from version
        // 3, so the proxy is merely destroyed on this side.
        if (FPointer)
            wl_pointer_destroy(FPointer);
        // Null again, so that FollowSeat makes a new one when a pointing device returns.
        FPointer = nullptr;
    }

    // Every window but the program's own.
    bool Listed(const TToplevel& W) const { return W.AppId != FOwnAppId; }

    // Every lookup by handle comes through here. A handle whose window has left the list is
    // forgotten on the way; a caller gets null and must expect it. The result belongs to
    // FToplevels.
    const TToplevel* Find(NativeUInt Handle) {
        const std::string* Identifier = FHandles.KeyOf(Handle);
        const TToplevel* W = Identifier ? FToplevels->Find(*Identifier) : nullptr;
        if (!W)
            FHandles.Forget(Handle);
        return W;
    }

    wl_registry* FRegistry;
    // The registry and the seat keep this member's address as their user data, so it has to stay
    // in place until the destructor has destroyed both.
    TGlobals FGlobals;
    std::unique_ptr<TToplevels> FToplevels;
    Wayland::TWindowHandles<std::string> FHandles{0x57};
    std::u16string FOwnAppId;
    wl_pointer* FPointer = nullptr;
};

void Global(void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
            std::uint32_t Version) {
    auto& G = *static_cast<TGlobals*>(Data);
    const std::string_view I(Interface);
    const auto Bind = [&](const wl_interface* Wanted, std::uint32_t Highest) {
        return wl_registry_bind(Registry, Name, Wanted, std::min(Version, Highest));
    };
    if (I == ext_foreign_toplevel_list_v1_interface.name && !G.List)
        G.List = static_cast<ext_foreign_toplevel_list_v1*>(
            Bind(&ext_foreign_toplevel_list_v1_interface, 1));
    else if (I == zwlr_foreign_toplevel_manager_v1_interface.name && !G.Manager)
        G.Manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            Bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    else if (I == ext_foreign_toplevel_image_capture_source_manager_v1_interface.name &&
             !G.Capture.Sources)
        G.Capture.Sources = static_cast<ext_foreign_toplevel_image_capture_source_manager_v1*>(
            Bind(&ext_foreign_toplevel_image_capture_source_manager_v1_interface, 1));
    else if (I == ext_image_copy_capture_manager_v1_interface.name && !G.Capture.Captures)
        G.Capture.Captures = static_cast<ext_image_copy_capture_manager_v1*>(
            Bind(&ext_image_copy_capture_manager_v1_interface, 1));
    else if (I == wl_shm_interface.name && !G.Capture.Shm)
        G.Capture.Shm = static_cast<wl_shm*>(Bind(&wl_shm_interface, 1));
    else if (I == wl_seat_interface.name && !G.Seat) {
        G.Seat = static_cast<wl_seat*>(Bind(&wl_seat_interface, 1));
        static const wl_seat_listener Seat = {
            .capabilities =
                [](void* Data, wl_seat*, std::uint32_t Capabilities) {
                    auto& G = *static_cast<TGlobals*>(Data);
                    G.SeatCapabilities = Capabilities;
                    if (G.SeatChanged)
                        G.SeatChanged();
                },
            .name = [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(G.Seat, &Seat, &G);
    }
    // Version 4 names them, as Qt names its screens.
    else if (I == wl_output_interface.name && Version >= 4) {
        auto* Output = static_cast<wl_output*>(Bind(&wl_output_interface, 4));
        if (G.Toplevels)
            G.Toplevels->AddOutput(Name, Output);
        else
            G.Outputs.emplace_back(Name, Output);
    }
}

// A monitor unplugged: its output goes.
void GlobalRemoved(void* Data, wl_registry*, std::uint32_t Name) {
    auto& G = *static_cast<TGlobals*>(Data);
    if (G.Toplevels) {
        G.Toplevels->RemoveOutput(Name);
        return;
    }
    std::erase_if(G.Outputs, [&](const auto& Output) {
        if (Output.first != Name)
            return false;
        wl_output_release(Output.second);
        return true;
    });
}

// What the layer bound, then its registry and its connection.
void Disconnect(TGlobals& G, wl_registry* Registry) {
    if (G.List)
        ext_foreign_toplevel_list_v1_destroy(G.List);
    if (G.Manager)
        zwlr_foreign_toplevel_manager_v1_destroy(G.Manager);
    if (G.Capture.Sources)
        ext_foreign_toplevel_image_capture_source_manager_v1_destroy(G.Capture.Sources);
    if (G.Capture.Captures)
        ext_image_copy_capture_manager_v1_destroy(G.Capture.Captures);
    if (G.Capture.Shm)
        wl_shm_destroy(G.Capture.Shm);
    if (G.Seat)
        wl_seat_destroy(G.Seat);
    for (const auto& [Name, Output] : G.Outputs)
        wl_output_release(Output);
    wl_registry_destroy(Registry);
    wl_display_disconnect(G.Capture.Display);
}

} // namespace

} // namespace Platform::Wlroots

namespace Platform {

std::unique_ptr<TDesktopLayer> MakeWlrootsLayer(std::string& WhyNot) {
    using namespace Wlroots;
    wl_display* Display = Wayland::ConnectDirectly(WhyNot);
    if (!Display)
        return nullptr;
    TGlobals Globals;
    Globals.Capture.Display = Display;
    wl_registry* Registry = wl_display_get_registry(Display);
    static const wl_registry_listener Listener = {
        .global = Global,
        .global_remove = GlobalRemoved,
    };
    wl_registry_add_listener(Registry, &Listener, &Globals);
    wl_display_roundtrip(Display);
    if (Globals.List && Globals.Capture.Sources && Globals.Capture.Captures &&
        Globals.Capture.Shm) {
        Wayland::LogCompositor(WlrootsLog());
        return std::make_unique<TWlrootsLayer>(Registry, Globals);
    }
    WhyNot = Globals.List ? "the Wayland compositor does not capture windows "
                            "(ext_image_copy_capture_v1 of toplevels)"
                          : "the Wayland compositor offers no standard window list "
                            "(ext_foreign_toplevel_list_v1)";
    Disconnect(Globals, Registry);
    return nullptr;
}

} // namespace Platform

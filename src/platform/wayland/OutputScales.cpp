/*
 * Divides the pixel width of an output's current mode by the logical width Qt gives the screen,
 * and answers with Qt's own ratio wherever a part of that is missing. The first call that gets as
 * far as needing outputs opens a second registry on Qt's connection. From then on listeners fill
 * one record per output, and each lookup first dispatches the events queued since the last. The
 * records hang off one file-wide pointer that a Qt post routine clears. Nothing here locks, so
 * calls must come from one thread.
 */
#include "OutputScales.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QRect>
#include <QScreen>
#include <QVersionNumber>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformscreen.h>
#include <set>
#include <string>
#include <vector>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// The listener writes straight into this through a raw pointer, so a record must keep its address
// while its proxy lives. An empty Name means that none was told, and a ModeWidth of 0 that no
// current mode was heard yet.
struct TOutput {
    std::uint32_t Global = 0;
    std::uint32_t Version = 1;
    wl_output* Proxy = nullptr;
    std::string Name;
    std::int32_t X = 0, Y = 0;
    std::int32_t Transform = WL_OUTPUT_TRANSFORM_NORMAL;
    std::int32_t ModeWidth = 0, ModeHeight = 0;
};

// Qt's display's outputs, bound on a queue of their own, which only this
// dispatches.
class TOutputs {
public:
    explicit TOutputs(wl_display* Display);
    ~TOutputs();
    TOutputs(const TOutputs&) = delete;
    TOutputs& operator=(const TOutputs&) = delete;

    // The compositor offers what Qt draws fractional scales with.
    bool Fractional() const { return FFractionalScale && FViewporter; }
    // The output of the screen, by its name, or by its place where the
    // compositor names no outputs; a screen that is new here is waited for
    // once.
    const TOutput* Find(const QScreen* Screen);

private:
    static void Global(void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
                       std::uint32_t Version);
    static void GlobalRemoved(void* Data, wl_registry*, std::uint32_t Name);
    static void Release(TOutput& Output);
    // The result points into FOutputs and holds only until the queue is next dispatched, which may
    // remove the output.
    const TOutput* Match(const QScreen* Screen) const;

    // Borrowed from Qt; it must outlive this object, whose destructor still sends requests on it.
    wl_display* FDisplay;
    wl_event_queue* FQueue = nullptr;
    wl_registry* FRegistry = nullptr;
    bool FFractionalScale = false;
    bool FViewporter = false;
    std::vector<std::unique_ptr<TOutput>> FOutputs;
    // Screen names that already had their round trips, so that a screen without a match does not
    // block each call.
    std::set<std::string> FWaitedFor;
};

// libwayland aborts on an event whose handler is null, so the events of no interest get empty
// handlers.
const wl_output_listener OutputListener = {
    .geometry =
        [](void* Data, wl_output*, std::int32_t X, std::int32_t Y, std::int32_t, std::int32_t,
           std::int32_t, const char*, const char*, std::int32_t Transform) {
            auto* O = static_cast<TOutput*>(Data);
            O->X = X;
            O->Y = Y;
            O->Transform = Transform;
        },
    .mode =
        [](void* Data, wl_output*, std::uint32_t Flags, std::int32_t Width, std::int32_t Height,
           std::int32_t) {
            // Other modes may be listed too, and would overwrite the current one.
            if (!(Flags & WL_OUTPUT_MODE_CURRENT))
                return;
            auto* O = static_cast<TOutput*>(Data);
            O->ModeWidth = Width;
            O->ModeHeight = Height;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void*, wl_output*, std::int32_t) {},
    .name = [](void* Data, wl_output*,
               const char* Name) { static_cast<TOutput*>(Data)->Name = Name ? Name : ""; },
    .description = [](void*, wl_output*, const char*) {},
};

TOutputs::TOutputs(wl_display* Display) : FDisplay(Display) {
    FQueue = wl_display_create_queue(FDisplay);
    // The registry is created through a wrapper that is already on FQueue, so none of its events
    // can land on Qt's default queue. The outputs bound from it inherit the queue.
    auto* Wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(FDisplay));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(Wrapper), FQueue);
    FRegistry = wl_display_get_registry(Wrapper);
    wl_proxy_wrapper_destroy(Wrapper);
    static const wl_registry_listener Listener = {
        .global = Global,
        .global_remove = GlobalRemoved,
    };
    wl_registry_add_listener(FRegistry, &Listener, this);
    // The globals, then what the outputs tell.
    wl_display_roundtrip_queue(FDisplay, FQueue);
    // The outputs are bound while the first round trip dispatches, so their events need a second
    // one.
    wl_display_roundtrip_queue(FDisplay, FQueue);
}

TOutputs::~TOutputs() {
    for (auto& O : FOutputs)
        Release(*O);
    // Proxies go before the queue they are attached to; the flush sends the release requests out.
    wl_registry_destroy(FRegistry);
    wl_display_flush(FDisplay);
    wl_event_queue_destroy(FQueue);
}

void TOutputs::Global(void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
                      std::uint32_t Version) {
    auto* Self = static_cast<TOutputs*>(Data);
    if (std::strcmp(Interface, "wp_fractional_scale_manager_v1") == 0)
        Self->FFractionalScale = true;
    else if (std::strcmp(Interface, "wp_viewporter") == 0)
        Self->FViewporter = true;
    if (std::strcmp(Interface, wl_output_interface.name) != 0)
        return;
    auto O = std::make_unique<TOutput>();
    O->Global = Name;
    // The listener knows the events up to version 4: a compositor offering 5 is bound at 4, one
    // offering 2 at 2, and then tells no name.
    O->Version = std::min<std::uint32_t>(Version, 4);
    O->Proxy =
        static_cast<wl_output*>(wl_registry_bind(Registry, Name, &wl_output_interface, O->Version));
    wl_output_add_listener(O->Proxy, &OutputListener, O.get());
    Self->FOutputs.push_back(std::move(O));
}

// A monitor unplugged.
void TOutputs::GlobalRemoved(void* Data, wl_registry*, std::uint32_t Name) {
    auto* Self = static_cast<TOutputs*>(Data);
    // Called for globals of every kind; one that is no output matches no record.
    std::erase_if(Self->FOutputs, [Name](const std::unique_ptr<TOutput>& O) {
        if (O->Global != Name)
            return false;
        Release(*O);
        return true;
    });
}

void TOutputs::Release(TOutput& Output) {
    // The release request exists from version 3 on; before that only the client's side can be
    // destroyed.
    if (Output.Version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(Output.Proxy);
    else
        wl_output_destroy(Output.Proxy);
    Output.Proxy = nullptr;
}

const TOutput* TOutputs::Match(const QScreen* Screen) const {
    const std::string Name = Screen->name().toStdString();
    for (const auto& O : FOutputs)
        if (!O->Name.empty() && O->Name == Name)
            return O.get();
    const QPlatformScreen* Platform = Screen->handle();
    if (!Platform)
        return nullptr;
    const QPoint Place = Platform->geometry().topLeft();
    // Only nameless outputs are compared by place; of two at the same place the first bound wins.
    for (const auto& O : FOutputs)
        if (O->Name.empty() && O->X == Place.x() && O->Y == Place.y())
            return O.get();
    return nullptr;
}

const TOutput* TOutputs::Find(const QScreen* Screen) {
    // Does not block or read the socket: it only handles events already read into the queue.
    wl_display_dispatch_queue_pending(FDisplay, FQueue);
    const TOutput* Found = Match(Screen);
    if ((!Found || Found->ModeWidth <= 0) &&
        FWaitedFor.insert(Screen->name().toStdString()).second) {
        // Qt may know an output before this has heard all it tells.
        wl_display_roundtrip_queue(FDisplay, FQueue);
        wl_display_roundtrip_queue(FDisplay, FQueue);
        // Matched again, since the round trips may have removed the output Found pointed to.
        Found = Match(Screen);
    }
    return Found;
}

// One for Qt's display while Qt's application runs: it goes before Qt
// disconnects.
std::unique_ptr<TOutputs> QtOutputs;
// Only compared, never dereferenced: it keeps Outputs() from building a new set for an application
// whose post routine has already run.
const QCoreApplication* ForgottenFor = nullptr;

void ForgetQtOutputs() {
    QtOutputs.reset();
    ForgottenFor = QCoreApplication::instance();
}

TOutputs* Outputs() {
    if (QtOutputs)
        return QtOutputs.get();
    if (!qGuiApp || qGuiApp == ForgottenFor ||
        QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    auto* Native = QGuiApplication::platformNativeInterface();
    auto* Display = Native ? static_cast<wl_display*>(Native->nativeResourceForIntegration(
                                 QByteArrayLiteral("wl_display")))
                           : nullptr;
    if (!Display)
        return nullptr;
    QtOutputs = std::make_unique<TOutputs>(Display);
    qAddPostRoutine(ForgetQtOutputs);
    return QtOutputs.get();
}

} // namespace

double ScreenRatio(const QScreen* Screen) {
    if (!Screen)
        return 1.0;
    const double QtRatio = Screen->devicePixelRatio();
    // Qt 6.5 and later draw at fractional scales, unless told to round them.
    if (QLibraryInfo::version() < QVersionNumber(6, 5) ||
        QGuiApplication::highDpiScaleFactorRoundingPolicy() !=
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough)
        return QtRatio;
    TOutputs* All = Outputs();
    if (!All || !All->Fractional())
        return QtRatio;
    const TOutput* O = All->Find(Screen);
    const int Width = Screen->geometry().width();
    if (!O || O->ModeWidth <= 0 || O->ModeHeight <= 0 || Width <= 0)
        return QtRatio;
    // A turned output's mode is as the monitor stands.
    const bool Turned = O->Transform & 1;
    // Odd transforms are the quarter turns, which swap the sides. A 2560 x 1440 mode turned by 90
    // degrees with a logical width of 960 gives 1440 / 960 = 1.5. Unturned at a logical width of
    // 1707 it gives about 1.4997, as logical sizes are whole numbers.
    return static_cast<double>(Turned ? O->ModeHeight : O->ModeWidth) / Width;
}

} // namespace Platform::Wayland

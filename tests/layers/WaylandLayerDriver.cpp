#include "WaylandLayerDriver.h"

#include "../../src/platform/TextCodec.h"

#include <cstdlib>
#include <poll.h>
#include <stdexcept>

namespace LayerCases {

TWaylandLayerDriver::TWaylandLayerDriver(std::unique_ptr<TestWayland::TWaylandDesktop> Desktop,
                                         const TLayerMaker& MakeLayer, std::string NoProcessIds)
    : FDesktop(std::move(Desktop)), FNoProcessIds(std::move(NoProcessIds)) {
    FDesktop->UseInThisProcess();
    // The test's own window needs no frame. Qt would otherwise start EGL to
    // draw one where the compositor draws none (GNOME), and Mesa's driver
    // module, unloaded at the end, leaves behind an allocation of its own that
    // LeakSanitizer can no longer trace to a library.
    ::setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 1);
    FApp = std::make_unique<QGuiApplication>(FArgc, FArgv);
    std::string WhyNot;
    auto Layer = MakeLayer(WhyNot);
    if (!Layer)
        throw std::runtime_error("no layer: " + WhyNot + "\n" + FDesktop->LogTail());
    std::u16string Message;
    Platform::TDesktopRefusal Refusal = Platform::TDesktopRefusal::None;
    if (!Layer->Start(Message, Refusal))
        throw std::runtime_error("the layer did not start: " + Platform::Utf16ToUtf8(Message) +
                                 " (refusal " + std::to_string(int(Refusal)) + ")\n" +
                                 FDesktop->LogTail());
    Platform::UseDesktopLayer(std::move(Layer));
    FOwn = std::make_unique<QWindow>();
    FOwn->setTitle("Destination");
    FOwn->resize(320, 240);
    FOwn->show();
    if (!PumpUntil(*this, [&] { return FOwn->isExposed(); }))
        throw std::runtime_error("the test's own window did not show");
    FCurrent = this;
}

TWaylandLayerDriver::~TWaylandLayerDriver() {
    if (FAtEnd)
        FAtEnd();
    FCurrent = nullptr;
    FPictures = nullptr;
    FFocus = nullptr;
    FMovePointer = nullptr;
    FClients.clear();
    Platform::UseDesktopLayer(nullptr);
    FOwn.reset();
    FApp.reset();
}

NativeUInt TWaylandLayerDriver::OpenWindow(const std::string& Title) {
    auto Client = std::make_unique<TestKWin::TKWinTestClient>(
        *FDesktop, TestKWin::TClientRecipe{.Title = Title});
    const std::u16string Wanted = Platform::Utf8ToUtf16(Title);
    NativeUInt Found = 0;
    PumpUntil(*this, [&] {
        // Handles already in the map are skipped, so a second window with the same title is not
        // mistaken for the first.
        for (const NativeUInt W : Platform::EnumTopLevelWindows())
            if (!FClients.contains(W) && Platform::WindowTitle(W) == Wanted)
                Found = W;
        return Found != 0;
    });
    // If the window never showed up, the client is dropped on return.
    if (Found)
        FClients[Found] = std::move(Client);
    return Found;
}

bool TWaylandLayerDriver::SetTitle(NativeUInt Window, const std::string& Title) {
    const auto It = FClients.find(Window);
    return It != FClients.end() && It->second->SetTitle(Title);
}

bool TWaylandLayerDriver::Close(NativeUInt Window) {
    const auto It = FClients.find(Window);
    if (It == FClients.end())
        return false;
    It->second->Quit();
    // Erased before the wait, so CloseAll ends even if the layer goes on listing the window.
    FClients.erase(It);
    return PumpUntil(*this, [&] { return !Listed(Window); });
}

void TWaylandLayerDriver::CloseAll() {
    while (!FClients.empty())
        Close(FClients.begin()->first);
}

std::uint32_t TWaylandLayerDriver::ProcessOf(NativeUInt Window) {
    const auto It = FClients.find(Window);
    return It == FClients.end() ? 0 : static_cast<std::uint32_t>(It->second->Pid());
}

NativeUInt TWaylandLayerDriver::OwnWindow() {
    return Platform::OwnWindowHandle(static_cast<std::uintptr_t>(FOwn->winId()), FOwn.get());
}

// The layer's connection (where it has one of its own) is read only when it
// has something, as the program's event loop does; Qt's own connection, the
// bus and timers run meanwhile.
void TWaylandLayerDriver::Pump() {
    // Requests still in the buffer would get no answer, so they are sent before waiting up to 10
    // ms. A negative descriptor means there is nothing to poll.
    Platform::FlushEvents();
    if (const int Descriptor = Platform::EventDescriptor(); Descriptor >= 0) {
        pollfd Events{Descriptor, POLLIN, 0};
        if (::poll(&Events, 1, 10) > 0)
            Platform::DispatchEvents();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace LayerCases

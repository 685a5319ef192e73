// The KDE Plasma layer on a headless KWin, with the Wayland test client's
// windows and a Qt window of the test's own as the destination of mirrors.
#include "../../src/platform/kde/KdeLayer.h"
#include "../../src/platform/DesktopLayer.h"
#include "../../src/platform/TextCodec.h"
#include "../support/KWinDesktop.h"
#include "../support/KWinTestClient.h"
#include "LayerCases.h"

#include <QGuiApplication>
#include <QWindow>
#include <filesystem>
#include <map>
#include <poll.h>
#include <stdexcept>

namespace {

using Platform::NativeUInt;

class TKdeDriver final : public LayerCases::TLayerDriver {
public:
    TKdeDriver() {
        FDesktop.UseInThisProcess();
        // KWin looks the grant up when a client connects: before the layer does.
        FDesktop.GrantWindowAccess("twinpane-layer-tests",
                                   std::filesystem::read_symlink("/proc/self/exe").string());
        FApp = std::make_unique<QGuiApplication>(FArgc, FArgv);
        Platform::TDesktopRefusal Refusal = Platform::TDesktopRefusal::None;
        std::string WhyNot;
        auto Layer = Platform::MakeKdeLayer(Refusal, WhyNot);
        if (!Layer)
            throw std::runtime_error("no KDE layer: " +
                                     (Refusal == Platform::TDesktopRefusal::None
                                          ? WhyNot
                                          : std::string("KWin withholds its window list")) +
                                     "\n" + FDesktop.LogTail());
        std::u16string Message;
        if (Platform::TDesktopRefusal Refusal{}; !Layer->Start(Message, Refusal))
            throw std::runtime_error("the KDE layer did not start: " +
                                     Platform::Utf16ToUtf8(Message));
        Platform::UseDesktopLayer(std::move(Layer));
        FOwn = std::make_unique<QWindow>();
        FOwn->setTitle("Destination");
        FOwn->resize(320, 240);
        FOwn->show();
        if (!LayerCases::PumpUntil(*this, [&] { return FOwn->isExposed(); }))
            throw std::runtime_error("the test's own window did not show");
    }
    ~TKdeDriver() override {
        FClients.clear();
        Platform::UseDesktopLayer(nullptr);
        FOwn.reset();
        FApp.reset();
    }

    // The Wayland test client shows one window and no dialog.
    std::string NoOwnedWindows() const override {
        return "the Wayland test client cannot open a window that belongs to another";
    }

    NativeUInt OpenWindow(const std::string& Title) override {
        auto Client = std::make_unique<TestKWin::TKWinTestClient>(
            FDesktop, TestKWin::TClientRecipe{.Title = Title});
        const std::u16string Wanted = Platform::Utf8ToUtf16(Title);
        NativeUInt Found = 0;
        LayerCases::PumpUntil(*this, [&] {
            for (const NativeUInt W : Platform::EnumTopLevelWindows())
                if (!FClients.contains(W) && Platform::WindowTitle(W) == Wanted)
                    Found = W;
            return Found != 0;
        });
        if (Found)
            FClients[Found] = std::move(Client);
        return Found;
    }
    NativeUInt OpenOwnedWindow(NativeUInt, const std::string&) override { return 0; }
    bool SetTitle(NativeUInt Window, const std::string& Title) override {
        const auto It = FClients.find(Window);
        return It != FClients.end() && It->second->SetTitle(Title);
    }
    bool Close(NativeUInt Window) override {
        const auto It = FClients.find(Window);
        if (It == FClients.end())
            return false;
        It->second->Quit();
        FClients.erase(It);
        return LayerCases::PumpUntil(*this, [&] { return !LayerCases::Listed(Window); });
    }
    void CloseAll() override {
        while (!FClients.empty())
            Close(FClients.begin()->first);
    }
    std::uint32_t ProcessOf(NativeUInt Window) override {
        const auto It = FClients.find(Window);
        return It == FClients.end() ? 0 : static_cast<std::uint32_t>(It->second->Pid());
    }
    NativeUInt OwnWindow() override {
        return Platform::OwnWindowHandle(static_cast<std::uintptr_t>(FOwn->winId()), FOwn.get());
    }
    // The layer's connection is read only when it has something, as the
    // program's event loop does; Qt's own connection and timers run meanwhile.
    void Pump() override {
        Platform::FlushEvents();
        pollfd Events{Platform::EventDescriptor(), POLLIN, 0};
        if (::poll(&Events, 1, 10) > 0)
            Platform::DispatchEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

private:
    TestKWin::TKWinDesktop FDesktop;
    int FArgc = 1;
    char FName[16] = "layer_kde_tests";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QGuiApplication> FApp;
    std::unique_ptr<QWindow> FOwn;
    std::map<NativeUInt, std::unique_ptr<TestKWin::TKWinTestClient>> FClients;
};

} // namespace

int main(int Argc, char** Argv) {
    return LayerCases::RunCases(Argc, Argv, [] { return std::make_unique<TKdeDriver>(); });
}

// The layer cases' driver on a headless Wayland desktop (KWin or GNOME): the
// Wayland test client's windows, and a Qt window of the test's own as the
// destination of mirrors.
#pragma once

#include "../../src/platform/DesktopLayer.h"
#include "../support/KWinTestClient.h"
#include "../support/WaylandDesktop.h"
#include "LayerCases.h"

#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace LayerCases {

// Makes the layer under test; null with the reason in WhyNot.
using TLayerMaker = std::function<std::unique_ptr<Platform::TDesktopLayer>(std::string& WhyNot)>;
// What the desktop shows now of a window of the test's own that covers a
// monitor, in logical pixels; null when it could not be read.
using TPictureReader = std::function<QImage(const QWindow& Window)>;

class TWaylandLayerDriver final : public TLayerDriver {
public:
    // Desktop is up and grants this process whatever the layer needs; the
    // layer is made once Qt's application exists, and started.
    // NoProcessIds: why the desktop tells no window's process, if it does not.
    TWaylandLayerDriver(std::unique_ptr<TestWayland::TWaylandDesktop> Desktop,
                        const TLayerMaker& MakeLayer, std::string NoProcessIds = {});
    ~TWaylandLayerDriver() override;

    // The Wayland test client shows one window and no dialog.
    std::string NoOwnedWindows() const override {
        return "the Wayland test client cannot open a window that belongs to another";
    }

    std::string NoProcessIds() const override { return FNoProcessIds; }

    NativeUInt OpenWindow(const std::string& Title) override;
    NativeUInt OpenOwnedWindow(NativeUInt, const std::string&) override { return 0; }
    bool SetTitle(NativeUInt Window, const std::string& Title) override;
    bool Close(NativeUInt Window) override;
    void CloseAll() override;
    std::uint32_t ProcessOf(NativeUInt Window) override;
    NativeUInt OwnWindow() override;
    void Pump() override;

    // The one driver of the executable, for the cases of the Wayland layers
    // alone; null before and after it.
    static TWaylandLayerDriver* Current() { return FCurrent; }
    TestWayland::TWaylandDesktop& Desktop() { return *FDesktop; }
    void ReadPicturesWith(TPictureReader Reader) { FPictures = std::move(Reader); }
    QImage Picture(const QWindow& Window) const { return FPictures ? FPictures(Window) : QImage(); }
    // Why the desktop gives mirrors no image here, where it gives none; the
    // cases that read pictures say so and do not run.
    void ShowsNoPictures(std::string Why) { FNoPictures = std::move(Why); }
    const std::string& NoPictures() const { return FNoPictures; }
    // What makes the desktop open the next window, or show it full screen, on
    // its first monitor (0) or its second (1), where it opens them where the
    // focus or the pointer is (sway, labwc).
    void OpenOnMonitorWith(std::function<void(int Monitor)> Focus) { FFocus = std::move(Focus); }
    void OpenOnMonitor(int Monitor) {
        if (FFocus)
            FFocus(Monitor);
    }
    // How the pointer goes to X, Y of the window titled Title, and why it
    // cannot, where a clone there shows no pointer.
    using TPointerMover = std::function<bool(const std::string& Title, int X, int Y)>;
    void MovePointerWith(TPointerMover Move) { FMovePointer = std::move(Move); }
    bool MovePointer(const std::string& Title, int X, int Y) {
        return FMovePointer && FMovePointer(Title, X, Y);
    }
    void ShowsNoPointer(std::string Why) { FNoPointer = std::move(Why); }
    const std::string& NoPointer() const { return FNoPointer; }
    // Runs before the desktop goes, for what the cases keep for all of them.
    void AtEnd(std::function<void()> Call) { FAtEnd = std::move(Call); }

private:
    static inline TWaylandLayerDriver* FCurrent = nullptr;
    std::unique_ptr<TestWayland::TWaylandDesktop> FDesktop;
    std::string FNoProcessIds;
    int FArgc = 1;
    char FName[16] = "layer_tests";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QGuiApplication> FApp;
    std::unique_ptr<QWindow> FOwn;
    std::map<NativeUInt, std::unique_ptr<TestKWin::TKWinTestClient>> FClients;
    // Go before the desktop they use.
    TPictureReader FPictures;
    std::function<void(int)> FFocus;
    TPointerMover FMovePointer;
    std::string FNoPointer = "the desktop moves no pointer for the tests";
    std::string FNoPictures;
    std::function<void()> FAtEnd;
};

} // namespace LayerCases

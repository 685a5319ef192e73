#include "GnomeGrab.h"

#include "platform/gnome/MutterScreenCast.h"
#include "platform/wayland/PipeWireStream.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace TestGnome {

namespace {

QImage Grab(const Platform::Gnome::TCastTarget& Target, int TimeoutMs) {
    using namespace Platform;
    QImage Image;
    QEventLoop Loop;
    Wayland::TPipeWire PipeWire;
    std::unique_ptr<Wayland::TPipeWireStream> Video;
    Gnome::TWindowCast Cast(
        Target,
        [&](std::uint32_t Node) {
            Video = std::make_unique<Wayland::TPipeWireStream>(
                PipeWire, Node, [&](const Wayland::TFrame& F) {
                    if (!Image.isNull() || F.CropWidth <= 0 || F.CropHeight <= 0)
                        return;
                    // BGRx and BGRA are Qt's 32-bit formats on little-endian machines.
                    const QImage Frame(F.Pixels, F.Width, F.Height, F.Stride, QImage::Format_RGB32);
                    Image = Frame.copy(F.CropLeft, F.CropTop, F.CropWidth, F.CropHeight);
                    Loop.quit();
                });
        },
        [&] { Loop.quit(); });
    // Goes with the call, so that a test that counts the process's wake-ups
    // afterwards meets none of its own.
    QTimer Limit;
    Limit.setSingleShot(true);
    QObject::connect(&Limit, &QTimer::timeout, &Loop, &QEventLoop::quit);
    Limit.start(TimeoutMs);
    if (PipeWire.Connected())
        Loop.exec();
    Video.reset();
    return Image;
}

} // namespace

QImage GrabMonitor(const QString& Connector, int TimeoutMs) {
    return Grab({.Connector = Connector}, TimeoutMs);
}

QImage GrabWindow(std::uint64_t WindowId, int TimeoutMs) {
    return Grab({.WindowId = WindowId, .Connector = {}}, TimeoutMs);
}

} // namespace TestGnome

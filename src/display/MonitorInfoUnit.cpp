#include "MonitorInfoUnit.h"
#include "SharedUnit.h"

#include "platform/Platform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <vector>

namespace {

// Monitors in display order, held by the platform's stable identity, since the
// platform may re-create its own monitor objects at any time.
std::vector<Platform::TMonitorId> OrderedMonitors;

void OrderMonitors() {
    if (!OrderedMonitors.empty())
        return;
    const auto Monitors = Platform::Monitors();
    if (Monitors.empty())
        return;
    size_t First = 0;
    for (size_t I = 0; I < Monitors.size(); ++I)
        if (Monitors[I].Bounds.Left == 0 && Monitors[I].Bounds.Top == 0) {
            First = I;
            break;
        }
    OrderedMonitors.push_back(Monitors[First].Id);
    for (size_t I = 0; I < Monitors.size(); ++I)
        if (I != First)
            OrderedMonitors.push_back(Monitors[I].Id);
}

} // namespace

int MonitorCount() {
    return static_cast<int>(Platform::Monitors().size());
}

void GetMonitorRect(int MonitorNum, std::int32_t& Left, std::int32_t& Top, std::int32_t& Width,
                    std::int32_t& Height) {
    OrderMonitors();
    if (MonitorNum < 0 || static_cast<size_t>(MonitorNum) >= OrderedMonitors.size())
        return;
    Platform::TRect32 Bounds;
    if (!Platform::MonitorBounds(OrderedMonitors[static_cast<size_t>(MonitorNum)], Bounds))
        return;
    Left = Bounds.Left;
    Top = Bounds.Top;
    Width = Bounds.Width;
    Height = Bounds.Height;
}

bool GetMonitorId(int MonitorNum, Platform::TMonitorId& Id) {
    OrderMonitors();
    if (MonitorNum < 0 || static_cast<size_t>(MonitorNum) >= OrderedMonitors.size())
        return false;
    Id = OrderedMonitors[static_cast<size_t>(MonitorNum)];
    return true;
}

QRect DeviceToLogical(const QRect& Device) {
    // Qt keeps each screen's top-left corner where the device pixels have it
    // and scales what lies right of and below it by the screen's ratio.
    // Where scaled screens overlap in these terms (Wayland compositors place
    // them in logical pixels), the one whose corner it is wins.
    const QScreen* Best = QGuiApplication::primaryScreen();
    bool Corner = false;
    for (const QScreen* Screen : QGuiApplication::screens()) {
        const QRect Native(Screen->geometry().topLeft(),
                           Screen->geometry().size() * Screen->devicePixelRatio());
        if (Native.topLeft() == Device.topLeft()) {
            Best = Screen;
            break;
        }
        if (!Corner && Native.contains(Device.topLeft())) {
            Best = Screen;
            Corner = true;
        }
    }
    const qreal Ratio = Best ? Best->devicePixelRatio() : 1.0;
    if (!Best || Ratio == 1.0)
        return Device;
    const QPoint Origin = Best->geometry().topLeft();
    const QPointF TopLeft = QPointF(Origin) + QPointF(Device.topLeft() - Origin) / Ratio;
    return {TopLeft.toPoint(), (QSizeF(Device.size()) / Ratio).toSize()};
}

namespace {

bool MonitorOf(int MonitorNum, QRect& Device, Platform::TMonitorId& Monitor) {
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    GetMonitorRect(MonitorNum, Left, Top, Width, Height);
    Device = QRect(Left, Top, Width, Height);
    return Width > 0 && Height > 0 && GetMonitorId(MonitorNum, Monitor);
}

} // namespace

void MoveOntoMonitor(QWidget* Form, int MonitorNum) {
    QRect Device;
    Platform::TMonitorId Monitor = 0;
    if (MonitorOf(MonitorNum, Device, Monitor))
        Form->setGeometry(DeviceToLogical(Device));
}

void PlaceOnMonitor(QWidget* Form, int MonitorNum) {
    QRect Device;
    Platform::TMonitorId Monitor = 0;
    if (!MonitorOf(MonitorNum, Device, Monitor))
        return;
    Form->setGeometry(DeviceToLogical(Device));
    // Where the ratio does not divide the monitor evenly Qt's rectangle is off
    // by a pixel; the platform sets the exact one.
    Platform::CoverMonitor(OwnWindowHandle(Form), Monitor);
}

void FinalizeMonitorInfoUnit() {
    OrderedMonitors.clear();
}

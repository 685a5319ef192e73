#include "MonitorNumUnit.h"

#include "MonitorInfoUnit.h"

#include <QLabel>
#include <QVBoxLayout>

TMonitorNumForm::TMonitorNumForm(QWidget* Parent)
    // A tool window stays off the taskbar and out of the task switcher.
    : QWidget(Parent, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("MonitorNumForm"));
    setWindowTitle(QStringLiteral("Monitor Number"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setGeometry(192, 124, 653, 550);

    MonitorNumLabel = new QLabel(QStringLiteral("1"), this);
    MonitorNumLabel->setObjectName(QStringLiteral("MonitorNumLabel"));
    MonitorNumLabel->setAlignment(Qt::AlignCenter);
    QFont Font(QStringLiteral("Arial"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(85);
    Font.setBold(true);
    MonitorNumLabel->setFont(Font);
    MonitorNumLabel->setForegroundRole(QPalette::WindowText);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    // No minimum size for the window manager: on a desktop scaled by a
    // fraction Qt asks for sizes in steps of whole logical pixels (2 device
    // pixels at 1.5), counted from the minimum, and a window manager that
    // keeps to them leaves a 1080-pixel monitor a pixel uncovered.
    Layout->setSizeConstraint(QLayout::SetNoConstraint);
    Layout->addWidget(MonitorNumLabel);
}

void TMonitorNumForm::Initialize(int MonitorNum) {
    const QString Number = QString::number(MonitorNum + 1);
    setWindowTitle(QStringLiteral("Monitor ") + Number);
    MonitorNumLabel->setText(Number);
    PlaceOnMonitor(this, MonitorNum);
}

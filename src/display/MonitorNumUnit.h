// The identification overlay: covers one monitor and shows its number.
#pragma once

#include <QWidget>

class QLabel;

class TMonitorNumForm : public QWidget {
    Q_OBJECT
public:
    explicit TMonitorNumForm(QWidget* Parent = nullptr);

    // Shows MonitorNum + 1 and covers that monitor.
    void Initialize(int MonitorNum);

    QLabel* MonitorNumLabel = nullptr;
};

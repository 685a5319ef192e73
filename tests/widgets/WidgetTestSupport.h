// Fixtures of the widget tests: real forms, offscreen, over the fake desktop.
#pragma once

#include "../unit/TestSupport.h"

#include <QApplication>
#include <QWidget>
#include <functional>
#include <sys/stat.h>

// A desktop with two 1920 x 1080 monitors side by side and no windows.
class TWidgetTest : public TDesktopTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string IniPath() const {
        return FTemp.Path() + "/config/Kestrelon/Twinpane/autoclone.ini";
    }
    // Identity of the file as last written (a save replaces the file).
    ino_t IniInode() const {
        struct stat St {};
        return ::stat(IniPath().c_str(), &St) == 0 ? St.st_ino : 0;
    }
    Platform::TMonitorId FLeft = 0, FRight = 0;
};

// Makes Window the active window, as a click on it would; true once it is.
bool Activate(QWidget& Window);

// Runs Action on the next modal dialog that opens, from inside its loop. A
// dialog that does not open within 10 seconds fails the test; an action still
// armed when the test ends is dropped (and fails it), never run in a later one.
void OnNextModal(std::function<void(QWidget*)> Action);
// Drops the actions still waiting for a dialog; returns how many there were.
int CancelPendingModalActions();

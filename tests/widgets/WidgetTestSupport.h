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

// Runs Action on the next modal dialog that opens, from inside its loop.
void OnNextModal(std::function<void(QWidget*)> Action);

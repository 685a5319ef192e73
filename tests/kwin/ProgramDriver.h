// What the tests of the whole program on KWin share: the desktop of the run,
// the program under test, a user's hands (KWin's fake input) and eyes (KWin's
// window list and window streams).
#pragma once

#include "../support/AccessibleTree.h"
#include "../support/KWinDesktop.h"
#include "../support/KWinFakeInput.h"
#include "../support/KWinGrab.h"
#include "../support/KWinTestClient.h"
#include "../support/ProgramList.h"
#include "../support/ProgramPictures.h"
#include "../support/TwinpaneProcess.h"
#include "../support/WaitFor.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestKWinE2E {

using namespace TestKWin;
using namespace std::chrono_literals;

// The desktop every test of the run shares, and the user's input on it.
TKWinDesktop& SharedDesktop();
TKWinFakeInput& Input();
// Lets the program under test and this test program have the window list,
// screencasts and (for this one) fake input on Desktop.
void GrantTheRun(TKWinDesktop& Desktop);

using TestSupport::WaitFor;
using namespace TestSupport;

constexpr const char* MainTitle = "Kestrelon Twinpane";
constexpr const char* CloneTitle = "Window Clone";
// The monitors: Virtual-0, then Virtual-1.
inline const QSize MonitorSize(1280, 720);
inline const QRect FirstMonitor(QPoint(0, 0), MonitorSize);
inline const QRect SecondMonitor(QPoint(1280, 0), MonitorSize);
// Where the pointer rests when a test starts: on the first monitor, which
// KWin then opens new windows on, and away from where they open.
inline const QPoint RestingPoint(10, 700);

// The program under test in a desktop, the shared one unless told.
class TTwinpane : public TestWayland::TTwinpane {
public:
    TTwinpane(const std::filesystem::path& ConfigHome, const std::filesystem::path& Output,
              const TKWinDesktop& Desktop = SharedDesktop(),
              const std::vector<std::string>& Arguments = {})
        : TestWayland::TTwinpane(TWINPANE_PROGRAM, Desktop, ConfigHome, Output, {}, Arguments) {}
};

std::vector<TKWinWindow> WindowsOf(pid_t Pid);
std::vector<TKWinWindow> ClonesOf(pid_t Pid);
std::optional<TKWinWindow> MainWindowOf(pid_t Pid);
QImage Grab(const TKWinWindow& Window);

// Whether KWin streams windows, and so gives pictures of them: without
// OpenGL (KWin 6 on a machine without a GPU) it composites with QPainter and
// refuses every stream.
bool KWinStreamsWindows();

// Minimises a window as a taskbar would, through KWin's window list.
void Minimize(const TKWinWindow& Window);
// Brings it back and activates it, as a click on its taskbar entry would.
void Restore(const TKWinWindow& Window);
// The scale each output tells clients to draw at, in KWin's order.
std::vector<int> OutputScales();

class ProgramTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The desktop the program starts in.
    virtual TKWinDesktop& Desktop() const { return SharedDesktop(); }

    void WriteIni(const std::string& Text) const;
    // Starts the program and waits for its main window; nullopt when none came.
    std::optional<TKWinWindow> Start(const std::vector<std::string>& Arguments = {});
    // What the program wrote to stdout and stderr so far.
    std::string Output() const;
    // The main window's list now.
    TListOfRows List() const;
    // Waits for the list to have Count rows; false when it did not in time.
    bool WaitForRows(int Count, std::chrono::milliseconds Limit = 10s) const;
    // A click on a toggle of the list, which must not be covered there.
    void ClickToggle(int Row, int Monitor);
    // What a failure message needs: the program's and the desktop's logs.
    std::string Logs() const;
    // Whether this desktop gives pictures for the picture checks; when it
    // does not, says once in the test that they are skipped, and why.
    bool Pictures();

    std::filesystem::path FFolder;
    std::unique_ptr<TTwinpane> FProgram;

private:
    bool FSaidNoPictures = false;
    bool FVerbose = false;
};

} // namespace TestKWinE2E

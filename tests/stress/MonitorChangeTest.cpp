// Monitors removed, added and moved under clones that are up.
#include "DesktopTest.h"

#include "../support/TestClient.h"
#include "core/MainUnit.h"
#include "core/StartUnit.h"
#include "display/MonitorInfoUnit.h"
#include "settings/CloneApplicationUnit.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace TestDesktop;
using namespace std::chrono_literals;

namespace {

class MonitorChangeTest : public testing::Test {
protected:
    // XDG_CONFIG_HOME is set before the form is made, so that settings looked up there come from
    // this test's own folder.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", FConfig.Path().c_str(), 1);
        FForm = std::make_unique<TMainForm>();
        FForm->FormLoad(0x0409);
        WatchDesktop(*FForm);
        FForm->show();
        RunFor(300ms);
    }
    void TearDown() override {
        // The form goes first, so it is not there to react while the monitors are put back to the
        // two that the test expects at its start. RIGHT is set again because the test ends with it
        // deleted.
        FForm.reset();
        FreeCloneApplications();
        Server().DeleteMonitor("THIRD");
        Server().SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
        RunFor(200ms);
    }
    // The row of a window once it is listed, or nullptr.
    TWindow* RowOf(xcb_window_t Window) {
        // Found points to a row the form owns, so it is good only while that row stays listed.
        TWindow* Found = nullptr;
        RunUntil([&] {
            for (const auto& Row : FForm->Windows())
                if (Row->FWindow == Window)
                    Found = Row.get();
            return Found != nullptr;
        });
        return Found;
    }
    xcb_window_t Open(const std::string& Title) {
        const auto W =
            FClient.Create({.Left = 100, .Top = 100, .NetTitle = Title, .ClassName = "Monitors"});
        FClient.Sync();
        return W;
    }
    // The counts follow the order of the form's list, which the test expects to be the order of
    // opening.
    static std::vector<size_t> ButtonCounts(const TMainForm& Form) {
        std::vector<size_t> Counts;
        for (const auto& Row : Form.Windows())
            Counts.push_back(Row->FDisplayButtons.size());
        return Counts;
    }

    TFolder FConfig;
    TestX11::TTestClient FClient;
    std::unique_ptr<TMainForm> FForm;
};

TEST_F(MonitorChangeTest, ClonesSurviveAndRowsKeepTheirButtons) {
    const auto First = Open("First");
    TWindow* Row = RowOf(First);
    ASSERT_NE(Row, nullptr);
    ASSERT_EQ(Row->FDisplayButtons.size(), 2u);
    // Button 1 is clicked first and its clone checked last, so the click on button 0 must leave
    // that clone in place.
    QTest::mouseClick(Row->FDisplayButtons[1], Qt::LeftButton);
    QTest::mouseClick(Row->FDisplayButtons[0], Qt::LeftButton);
    ASSERT_NE(Row->FClones[1], nullptr);

    // The monitor under a clone goes away.
    Server().DeleteMonitor("RIGHT");
    ASSERT_TRUE(RunUntil([] { return MonitorCount() == 1; }));
    RunFor(300ms);
    const auto Second = Open("Second");
    ASSERT_NE(RowOf(Second), nullptr);
    // The first row keeps the two buttons it was made with though one monitor is left; the row
    // made now has one.
    EXPECT_EQ(ButtonCounts(*FForm), (std::vector<size_t>{2, 1}));
    EXPECT_NE(Row->FClones[1], nullptr);

    // Two monitors come; the later row gets three buttons.
    Server().SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
    Server().SetMonitor({"THIRD", 3840, 0, 1920, 1080});
    ASSERT_TRUE(RunUntil([] { return MonitorCount() == 3; }));
    const auto Third = Open("Third");
    TWindow* ThirdRow = RowOf(Third);
    ASSERT_NE(ThirdRow, nullptr);
    EXPECT_EQ(ButtonCounts(*FForm), (std::vector<size_t>{2, 1, 3}));
    QTest::mouseClick(ThirdRow->FDisplayButtons[2], Qt::LeftButton);
    QTest::mouseClick(ThirdRow->FDisplayButtons[1], Qt::LeftButton);
    RunFor(300ms);

    // A monitor moves and shrinks under a clone, another one goes.
    Server().SetMonitor({"THIRD", 3840, 100, 1280, 1024});
    // Two monitors are left after this while the third row still has three buttons, so a button's
    // index can lie past the last monitor.
    Server().DeleteMonitor("RIGHT");
    RunFor(500ms);
    EXPECT_EQ(ButtonCounts(*FForm), (std::vector<size_t>{2, 1, 3}));
    EXPECT_NE(ThirdRow->FClones[2], nullptr);

    // Every button still works, and the clones go with their windows.
    for (const auto& R : FForm->Windows())
        for (auto* Button : R->FDisplayButtons) {
            // Two clicks on each of the 2 + 1 + 3 buttons, 12 in all, among them button 2 of the
            // third row, whose index no monitor has now.
            QTest::mouseClick(Button, Qt::LeftButton);
            QTest::mouseClick(Button, Qt::LeftButton);
        }
    RunFor(300ms);
    // Row and ThirdRow must not be used from here on, as the form is expected to drop their rows.
    for (const auto W : {First, Second, Third})
        FClient.Destroy(W);
    FClient.Sync();
    EXPECT_TRUE(RunUntil([&] { return FForm->Windows().empty(); }));
}

} // namespace

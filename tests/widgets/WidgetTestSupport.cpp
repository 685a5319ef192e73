/*
 * Gives widget tests a desktop of two monitors and lets them act on modal dialogs. A dialog's own
 * event loop blocks the code that opened it, so a polling timer armed beforehand does the work
 * from inside that loop. The list of pending polls lets TearDown find those that never fired.
 */
#include "WidgetTestSupport.h"

#include "core/StartUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

void TWidgetTest::SetUp() {
    TDesktopTest::SetUp();
    FLeft = FakeDesktop::AddMonitor({0, 0, 1920, 1080});
    FRight = FakeDesktop::AddMonitor({1920, 0, 1920, 1080});
    UserLocale = 0x0409;
}

bool Activate(QWidget& Window) {
    Window.activateWindow();
    return QTest::qWaitForWindowActive(&Window);
}

namespace {

// Actions armed for a modal dialog that has not opened yet.
std::vector<QTimer*> PendingModalActions;

void Forget(QTimer* Poll) {
    std::erase(PendingModalActions, Poll);
    Poll->stop();
    // Deferred, since the caller may be this timer's own timeout handler, whose captures are still
    // in use.
    Poll->deleteLater();
}

} // namespace

void OnNextModal(std::function<void(QWidget*)> Action) {
    auto* Poll = new QTimer;
    PendingModalActions.push_back(Poll);
    QElapsedTimer Armed;
    Armed.start();
    QObject::connect(Poll, &QTimer::timeout, [Poll, Action, Armed] {
        if (QWidget* Modal = QApplication::activeModalWidget()) {
            // Forgotten before Action runs, so that a nested event loop inside Action cannot fire
            // this poll again.
            Forget(Poll);
            Action(Modal);
        } else if (Armed.hasExpired(10000)) {
            Forget(Poll);
            ADD_FAILURE() << "no modal dialog opened within 10 s";
        }
    });
    Poll->start(10);
}

int CancelPendingModalActions() {
    const int Count = static_cast<int>(PendingModalActions.size());
    while (!PendingModalActions.empty())
        Forget(PendingModalActions.back());
    return Count;
}

void TWidgetTest::TearDown() {
    EXPECT_EQ(CancelPendingModalActions(), 0) << "a modal dialog was awaited but never opened";
    TDesktopTest::TearDown();
}

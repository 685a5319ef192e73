#include "WidgetTestSupport.h"

#include "core/StartUnit.h"

#include <QTimer>

void TWidgetTest::SetUp() {
    TDesktopTest::SetUp();
    FLeft = FakeDesktop::AddMonitor({0, 0, 1920, 1080});
    FRight = FakeDesktop::AddMonitor({1920, 0, 1920, 1080});
    UserLocale = 0x0409;
}

void OnNextModal(std::function<void(QWidget*)> Action) {
    auto* Poll = new QTimer;
    QObject::connect(Poll, &QTimer::timeout, [Poll, Action] {
        if (QWidget* Modal = QApplication::activeModalWidget()) {
            Poll->stop();
            Poll->deleteLater();
            Action(Modal);
        }
    });
    Poll->start(10);
}

// Trays found over the session bus, on a private bus with a stand-in for the
// StatusNotifierItem watcher. Runs in a process of its own (ctest's
// widgets_session_bus): the session bus is chosen once per process.
#include "WidgetTestSupport.h"

#include "core/MainUnit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a panel's watcher publishes.
class TFakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
public:
    bool HostRegistered() const { return FRegistered; }
    void SetHostRegistered(bool Registered) {
        FRegistered = Registered;
        emit Registered ? StatusNotifierHostRegistered() : StatusNotifierHostUnregistered();
    }

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    bool FRegistered = false;
};

class SessionBus : public TWidgetTest {
protected:
    static void SetUpTestSuite() {
        int Pipe[2];
        ASSERT_EQ(::pipe(Pipe), 0);
        Daemon = ::fork();
        if (Daemon == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(Pipe[1], 1);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address",
                     nullptr);
            ::_exit(127);
        }
        ::close(Pipe[1]);
        std::string Address;
        char Ch;
        while (::read(Pipe[0], &Ch, 1) == 1 && Ch != '\n')
            Address += Ch;
        ::close(Pipe[0]);
        ASSERT_FALSE(Address.empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        if (Daemon > 0) {
            ::kill(Daemon, SIGTERM);
            ::waitpid(Daemon, nullptr, 0);
        }
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static inline pid_t Daemon = -1;
};

TEST_F(SessionBus, AStatusNotifierHostIsATrayToHideIn) {
    FakeDesktop::SetSystemTrayAvailable(false); // no XEmbed tray
    TMainForm Form;
    Form.FormLoad(0x0409);
    Form.show();
    QTest::qWait(200);
    EXPECT_FALSE(Form.HideButton->isEnabled());

    // A panel starts its watcher, then a host registers with it.
    QDBusConnection Panel = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("panel"));
    ASSERT_TRUE(Panel.isConnected());
    TFakeWatcher Watcher;
    ASSERT_TRUE(Panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &Watcher,
                                     QDBusConnection::ExportAllProperties |
                                         QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(Panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    QTest::qWait(200);
    EXPECT_FALSE(Form.HideButton->isEnabled()); // a watcher without a host shows nothing
    Watcher.SetHostRegistered(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form.HideButton->isEnabled(); }, 5000));

    // The panel quits: no tray again.
    Watcher.SetHostRegistered(false);
    Panel.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Form.HideButton->isEnabled(); }, 5000));
}

} // namespace

#include "TrayHostsTest.moc"

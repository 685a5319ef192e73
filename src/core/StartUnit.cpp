#include "StartUnit.h"
#include "CommandsUnit.h"

#include "MainUnit.h"
#include "display/MonitorInfoUnit.h"
#include "display/SharedUnit.h"
#include "display/WindowUnit.h"
#include "l10n/Localizer.h"
#include "platform/Platform.h"
#include "settings/CloneApplicationUnit.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmapCache>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

std::uint32_t UserLocale = 0x0409;
bool AlreadyRunning = false;

namespace {

const QString ApplicationTitle = QStringLiteral("Kestrelon Twinpane");
Platform::NativeUInt InstanceMutex = 0;
bool ShowingError = false;

QString CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& E) {
        return QString::fromUtf8(E.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Errors raised inside event handlers end up here and are shown; the program
// carries on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (...) {
            ReportCurrentException();
            return true;
        }
    }
};

// Only fatal messages are shown: Qt's warnings (a missing runtime folder, a
// window manager's odd answer) mean nothing to a user and nothing is logged.
// The program's own categories (twinpane.kde, twinpane.wayland, ...) are
// silent unless turned on, as with QT_LOGGING_RULES='twinpane.*=true', and
// then say on stderr what they were told, by category.
void DropMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
    if (Context.category && std::strncmp(Context.category, "twinpane.", 9) == 0)
        std::fprintf(stderr, "%s: %s\n", Context.category, qPrintable(Message));
    else if (Type == QtFatalMsg)
        std::fputs(qPrintable(Message + QLatin1Char('\n')), stderr);
}

} // namespace

void WatchDesktop(TMainForm& MainForm) {
    const int Descriptor = Platform::EventDescriptor();
    if (Descriptor >= 0) {
        auto* Notifier = new QSocketNotifier(Descriptor, QSocketNotifier::Read, &MainForm);
        MainForm.WatchDesktopEvents(Notifier);
        QObject::connect(Notifier, &QSocketNotifier::activated, &MainForm, [&MainForm] {
            if (Platform::DispatchEvents()) {
                MainForm.DesktopChanged();
                MainForm.TakeShortcutPresses();
            }
        });
    }
    // Connected after the form's idle refresh, so it runs after it.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &MainForm, [&MainForm] {
                         // Events that arrived with replies do not wake the loop; a
                         // change among them needs one more refresh.
                         if (Platform::FlushEvents()) {
                             MainForm.DesktopChanged();
                             MainForm.TakeShortcutPresses();
                             QTimer::singleShot(0, &MainForm, [] {});
                         }
                     });
}

namespace {

void WatchOtherStarts(TMainForm& MainForm) {
    const int Descriptor = Platform::InstanceSignalDescriptor(InstanceMutex);
    if (Descriptor < 0)
        return;
    auto* Notifier = new QSocketNotifier(Descriptor, QSocketNotifier::Read, &MainForm);
    QObject::connect(Notifier, &QSocketNotifier::activated, &MainForm, [&MainForm] {
        const auto Answer = [&MainForm](const std::string& Message) {
            std::string Token;
            const auto Command = RemoteCommands::DecodeCommand(Message, Token);
            return RemoteCommands::EncodeAnswer(
                Command ? PerformCommand(MainForm, *Command)
                        : RemoteCommands::TAnswer{RemoteCommands::NoSuchThing,
                                                  {},
                                                  "twinpane: the running Twinpane does not know "
                                                  "this command\n"});
        };
        if (Platform::ReceiveInstanceSignals(InstanceMutex, Answer))
            MainForm.TrayIconClick();
    });
}

// Qt's plugin must talk to the display server the desktop layer talks to:
// in a Wayland session Qt would pick Wayland while the layer may be the X11
// one (XWayland), and the other way round.
void UseQtPlatformOfTheDesktop(const std::string& Name, std::vector<char*>& Arguments) {
    const auto Matches = [&Name](QByteArrayView Plugin) {
        return Plugin.startsWith(QByteArrayView(Name.data(), static_cast<qsizetype>(Name.size())));
    };
    if (!Matches(qgetenv("QT_QPA_PLATFORM")))
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(Name));
    for (size_t I = 1; I + 1 < Arguments.size(); ++I)
        if (std::strcmp(Arguments[I], "-platform") == 0 && !Matches(Arguments[I + 1])) {
            Arguments.erase(Arguments.begin() + static_cast<std::ptrdiff_t>(I),
                            Arguments.begin() + static_cast<std::ptrdiff_t>(I) + 2);
            --I;
        }
}

QString RefusalMessage(Platform::TDesktopRefusal Refusal) {
    switch (Refusal) {
    case Platform::TDesktopRefusal::KWinWindowAccess:
        return QString::fromStdU16String(FormatMessageByKey(
            UserLocale, u"Start:KWinWindowAccess",
            u"KWin shows the desktop's windows only to programs that are named in a desktop "
            u"entry asking for them, and no entry names this copy of Twinpane (%s1%). Start "
            u"Twinpane as installed, or install it again so that its desktop entry names this "
            u"program, then start it again.",
            QCoreApplication::applicationFilePath().toStdU16String(), {}));
    case Platform::TDesktopRefusal::GnomeExtensionMissing:
        return QString::fromStdU16String(FormatMessageByKey(
            UserLocale, u"Start:GnomeExtensionMissing",
            u"GNOME shows the desktop's windows to Twinpane only through Twinpane's GNOME Shell "
            u"extension, which is not enabled. Enable it with this command, then start Twinpane "
            u"again:<10><10>%s1%<10><10>If GNOME does not know the extension, install Twinpane "
            u"again, "
            u"log out and log in once.",
            u"gnome-extensions enable " TWINPANE_GNOME_EXTENSION_UUID, {}));
    case Platform::TDesktopRefusal::GnomeExtensionRefused:
        return QString::fromStdU16String(FormatMessageByKey(
            UserLocale, u"Start:GnomeExtensionRefused",
            u"Twinpane's GNOME Shell extension shows the desktop's windows only to Twinpane as "
            u"installed, and this copy of Twinpane (%s1%) is another. Start Twinpane as "
            u"installed, or install this copy, then start it again.",
            QCoreApplication::applicationFilePath().toStdU16String(), {}));
    case Platform::TDesktopRefusal::None:
        break;
    }
    return {};
}

} // namespace

void InitializeStartUnit() {
    InstanceMutex = Platform::CreateInstanceMarker(u"Twinpane", AlreadyRunning);
    UserLocale = Platform::UserDefaultLangId();
}

void FinalizeStartUnit() {
    if (InstanceMutex != 0)
        Platform::CloseInstanceMarker(InstanceMutex);
    InstanceMutex = 0;
}

bool IsCompositionEnabled() {
    return Platform::LiveMirroringAvailable();
}

// Message texts come from catalogues and error messages: text, never markup.
void ShowErrorBox(QWidget* Parent, const QString& Text) {
    QMessageBox Box(QMessageBox::Critical, ApplicationTitle, Text, QMessageBox::Ok, Parent);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

void ReportCurrentException() {
    const QString Message = CurrentExceptionMessage();
    QTimer::singleShot(0, qApp, [Message] {
        ShowingError = true;
        ShowErrorBox(QApplication::activeWindow(), Message);
        ShowingError = false;
    });
}

bool IsShowingError() {
    return ShowingError;
}

int RunTwinpane(int Argc, char** Argv, Platform::TDesktopChoice Desktop, bool Hidden) {
    qInstallMessageHandler(DropMessages);
    if (!Desktop.Layer && Desktop.Refusal == Platform::TDesktopRefusal::None) {
        // Without a display server there is nowhere to show a message.
        std::fprintf(stderr, "Twinpane cannot start: %s.\n", Desktop.WhyNot.c_str());
        return 1;
    }
    const bool Refused = !Desktop.Layer;
    Platform::UseDesktopLayer(std::move(Desktop.Layer));
    if (Refused)
        UserLocale = Platform::UserDefaultLangId();
    else
        InitializeStartUnit();
    LoadCloneApplications();
    if (AlreadyRunning) {
        // Starting the program again brings the running one back; a hidden
        // start (at login, say) leaves it as it is.
        if (!Hidden)
            Platform::SignalInstance(u"Twinpane");
    } else {
        std::vector<char*> Arguments(Argv, Argv + Argc);
        UseQtPlatformOfTheDesktop(Desktop.QtPlatformName, Arguments);
        int ArgumentCount = static_cast<int>(Arguments.size());
        Arguments.push_back(nullptr);
        TApplication App(ArgumentCount, Arguments.data());
        App.setApplicationName(QStringLiteral("Twinpane"));
        // The desktop entry, by which Wayland desktops know the program.
        App.setDesktopFileName(QStringLiteral("twinpane"));
        App.setWindowIcon(ProductIcon());
        App.setQuitOnLastWindowClosed(false);
        // Qt's pixmap cache, once it holds anything, runs a timer that wakes the
        // program every 10 to 30 seconds to shrink it. The program repaints
        // only when something changes, so the cache saves nothing worth a
        // wake-up on an idle desktop.
        QPixmapCache::setCacheLimit(0);
        LoadL10NResources(GetMessagesFolder());
        std::u16string StartMessage;
        if (Refused) {
            ShowErrorBox(nullptr, RefusalMessage(Desktop.Refusal));
        } else if (!Platform::DesktopLayer()->Start(StartMessage, Desktop.Refusal)) {
            ShowErrorBox(nullptr, Desktop.Refusal != Platform::TDesktopRefusal::None
                                      ? RefusalMessage(Desktop.Refusal)
                                      : QString::fromStdU16String(StartMessage));
        } else if (!IsCompositionEnabled()) {
            ShowErrorBox(nullptr,
                         QString::fromStdU16String(GetMessageById(
                             UserLocale, 5,
                             u"Twinpane needs a compositing X server: one with the Composite, "
                             u"Damage and Render extensions. Turn them on in the X server's "
                             u"configuration, or start Twinpane in a desktop session that has "
                             u"them.")));
        } else {
            TMainForm MainForm;
            MainForm.FormLoad(UserLocale);
            WatchDesktop(MainForm);
            WatchOtherStarts(MainForm);
            MainForm.ShowAtStart(Hidden);
            App.exec();
        }
    }
    FreeCloneApplications();
    FinalizeWindowUnit();
    FinalizeStartUnit();
    FinalizeMonitorInfoUnit();
    FreeL10NResources();
    Platform::UseDesktopLayer(nullptr);
    return 0;
}

/*
 * Runs the main window: a list of the desktop's windows, each with a toggle per monitor that opens
 * or closes a clone there, along with the tray icon, settings, global shortcuts and monitor
 * numbers. Once FormLoad has run, LoopIdle refreshes the list before the event loop sleeps, if
 * TRefreshDue has noted an event since the last pass. Clicks, saved choices and commands all open
 * clones through DisplayButtonClick. FWindows owns the rows, and FreeWindow must run on a row
 * before it is erased, because its controls and clones are held by plain pointers.
 */
#include "MainUnit.h"

#include "CommandsUnit.h"
#include "StartUnit.h"
#include "TrayHosts.h"
#include "display/MonitorInfoUnit.h"
#include "display/MonitorNumUnit.h"
#include "display/SharedUnit.h"
#include "display/WindowCloneUnit.h"
#include "display/WindowUnit.h"
#include "l10n/Localizer.h"
#include "platform/Logging.h"
#include "platform/TextCodec.h"
#include "settings/AutostartUnit.h"
#include "settings/SettingsUnit.h"
#include "settings/ShortcutsUnit.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <unordered_set>
#include <utility>

namespace {

const QString ApplicationTitle = QStringLiteral("Kestrelon Twinpane");

// The row a control belongs to.
constexpr char RowProperty[] = "TwinpaneRow";

// The control keeps the row's bare address. That holds while FWindows grows or shrinks, since the
// rows sit behind unique_ptr and do not move, and FreeWindow deletes the controls before their row
// goes.
void SetRow(QWidget* Control, TWindow* Row) {
    Control->setProperty(RowProperty, QVariant::fromValue(static_cast<void*>(Row)));
}

TWindow* RowOf(QWidget* Control) {
    return static_cast<TWindow*>(Control->property(RowProperty).value<void*>());
}

bool HasClones(const TWindow& Row) {
    return std::any_of(Row.FClones.begin(), Row.FClones.end(), [](auto* C) { return C; });
}

QString Q(const std::u16string& Text) {
    return QString::fromStdU16String(Text);
}

} // namespace

// Watches every event the program handles: all but the desktop notifier's
// make the next idle pass refresh, so that a wake-up that only mirrored a
// change of a cloned window's image does no list work.
class TRefreshDue final : public QObject {
public:
    explicit TRefreshDue(QObject* Parent) : QObject(Parent) { qApp->installEventFilter(this); }

    const QObject* DesktopNotifier = nullptr;
    // True at the start, so the first idle pass refreshes without waiting for an event.
    bool Due = true;
    bool Refreshing = false; // what the refresh itself sends changes nothing

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // Only socket activity on the notifier itself is passed over. Whoever reads that socket
        // has to call DesktopChanged when the list is affected. While no notifier is set, each
        // event counts.
        if (!Refreshing && (Watched != DesktopNotifier || Event->type() != QEvent::SockAct))
            Due = true;
        return false;
    }
};

// FormCreate comes last because it already fills rows and switches the Hide button, which need the
// controls to exist.
TMainForm::TMainForm(QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    CreateControls();
    CreateTrayMenu();
    FormCreate();
}

// Clones are windows without a parent, so Qt does not delete them along with this form. After a
// normal close the list is already empty and the loop does nothing.
TMainForm::~TMainForm() {
    for (auto& Row : FWindows)
        FreeWindow(*Row);
    FWindows.clear();
}

void TMainForm::CreateControls() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(ApplicationTitle);
    setBackgroundRole(QPalette::Button);
    QFont Design(QStringLiteral("Segoe UI"));
    Design.setPixelSize(12);
    setFont(Design);
    // resizeEvent uses controls that do not exist yet; Qt holds the event back until the window is
    // about to be shown.
    resize(727, 551);
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
        // On a scaled desktop the designed size may not fit the screen; the
        // window manager's frame needs room too.
        const QRect Available = Screen->availableGeometry();
        // With 800 x 500 available the limit is 736 x 460, so the window becomes 727 x 460.
        // Centring comes after, as it uses the new size.
        resize(size().boundedTo(Available.size() * 0.92));
        move(Available.center() - rect().center());
    }

    MonitorsLabel = new QLabel(QStringLiteral("This system has 9 monitors."), this);
    MonitorsLabel->setObjectName(QStringLiteral("MonitorsLabel"));
    MonitorsLabel->setTextFormat(Qt::PlainText); // its text comes from a catalogue
    MonitorsLabel->setWordWrap(true);
    MonitorsLabel->setGeometry(8, 16, 289, 18);

    WindowsScrollBox = new TRowScrollBox(this);
    WindowsScrollBox->setObjectName(QStringLiteral("WindowsScrollBox"));
    WindowsScrollBox->setGeometry(6, 64, 713, 401);

    WindowListLabel = new QLabel(QStringLiteral("Window List:"), this);
    WindowListLabel->setObjectName(QStringLiteral("WindowListLabel"));
    WindowListLabel->setGeometry(8, 43, 201, 15);
    WindowListLabel->setBuddy(WindowsScrollBox);

    HelpLabel = new QLabel(this);
    HelpLabel->setObjectName(QStringLiteral("HelpLabel"));
    HelpLabel->setWordWrap(true);
    HelpLabel->setTextFormat(Qt::PlainText);
    HelpLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HelpLabel->setGeometry(8, 464, 711, 50);

    const auto MakeButton = [this](const char* Name, const char* Caption, QRect Bounds) {
        auto* Button = new QPushButton(QString::fromUtf8(Caption), this);
        Button->setObjectName(QString::fromUtf8(Name));
        Button->setGeometry(Bounds);
        return Button;
    };
    SettingsButton = MakeButton("SettingsButton", "&Settings...", {8, 520, 89, 25});
    IdentifyMonitorsButton =
        MakeButton("IdentifyMonitorsButton", "&Identify Monitors", {103, 520, 122, 25});
    HideButton = MakeButton("HideButton", "&Hide in System Tray", {231, 520, 122, 25});
    ExitButton = MakeButton("ExitButton", "E&xit", {632, 520, 89, 25});
    connect(SettingsButton, &QPushButton::clicked, this, &TMainForm::SettingsButtonClick);
    connect(IdentifyMonitorsButton, &QPushButton::clicked, this,
            &TMainForm::IdentifyMonitorsButtonClick);
    connect(HideButton, &QPushButton::clicked, this, &TMainForm::HideButtonClick);
    connect(ExitButton, &QPushButton::clicked, this, &TMainForm::ExitButtonClick);

    setTabOrder(WindowsScrollBox, SettingsButton);
    setTabOrder(SettingsButton, IdentifyMonitorsButton);
    setTabOrder(IdentifyMonitorsButton, HideButton);
    setTabOrder(HideButton, ExitButton);
}

void TMainForm::CreateTrayMenu() {
    TrayPopupMenu = new QMenu(this);
    TrayPopupMenu->setObjectName(QStringLiteral("TrayPopupMenu"));
    OpenItem = TrayPopupMenu->addAction(QStringLiteral("Open Twinpane"));
    OpenItem->setObjectName(QStringLiteral("OpenItem"));
    QFont Bold = OpenItem->font();
    Bold.setBold(true);
    OpenItem->setFont(Bold);
    TrayPopupMenu->setDefaultAction(OpenItem);
    AboutItem = TrayPopupMenu->addAction(QStringLiteral("About..."));
    AboutItem->setObjectName(QStringLiteral("AboutItem"));
    TrayPopupMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    ExitItem = TrayPopupMenu->addAction(QStringLiteral("Exit"));
    ExitItem->setObjectName(QStringLiteral("ExitItem"));
    connect(OpenItem, &QAction::triggered, this, &TMainForm::TrayIconClick);
    connect(AboutItem, &QAction::triggered, this, &TMainForm::SettingsButtonClick);
    connect(ExitItem, &QAction::triggered, this, &TMainForm::ExitButtonClick);
}

// The icon is made the first time the window goes to the tray: asking the
// desktop for a tray (over D-Bus, then X11) would otherwise delay every start.
void TMainForm::CreateTrayIcon() {
    // One icon serves for the rest of the run; elsewhere TrayIcon may still be null and has to be
    // tested.
    if (TrayIcon)
        return;
    TrayIcon = new QSystemTrayIcon(ProductIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(ApplicationTitle);
    TrayIcon->setContextMenu(TrayPopupMenu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason Reason) {
                // Other kinds of activation are ignored; the context menu needs no handling, since
                // Qt opens it by itself.
                if (Reason == QSystemTrayIcon::Trigger)
                    TrayIconClick();
            });
}

void TMainForm::FormCreate() {
    HelpLabel->setText(QStringLiteral(
        "Locate the window that you want to clone and click the display number button on its "
        "left to clone on that display. Click the button again to remove the clone of the "
        "window."));
    // Before UpdateWindows, whose new rows copy the saved choices and may open clones at once.
    WidenAutoDisplays();
    UpdateTrayCommand();
    FWindows.clear();
    // An exception that left here would end the constructor and with it the form. Reported
    // instead, it leaves a window with the rows made so far.
    try {
        UpdateWindows();
    } catch (...) {
        ReportCurrentException();
    }
    ArrangeWindows();
}

// The buttons are arranged last, as both the font and the translated captions change the width
// they need.
void TMainForm::SetUILocale(std::uint32_t Locale) {
    QFont Font = font();
    SetIconTitleFont(Font);
    setFont(Font);
    LocalizeForm(this, Locale);
    ArrangeCommands();
}

void TMainForm::FormLoad(std::uint32_t Locale) {
    SetUILocale(Locale);
    // Asking the session bus for trays costs a connection: not before the
    // window is up.
    QTimer::singleShot(0, this, [this] {
        FTrayHosts = new TStatusNotifierHosts(this);
        connect(FTrayHosts, &TStatusNotifierHosts::Changed, this, &TMainForm::UpdateTrayCommand);
        connect(FTrayHosts, &TStatusNotifierHosts::Answered, this, [this] {
            // exchange reads and clears the flag in one step. ShowAtStart's timer does the same,
            // so only the first of the two acts.
            if (std::exchange(FHiddenUntilTrayKnown, false))
                ShowAtStart(true);
        });
    });
    BindGlobalShortcuts();
    // LoopIdle uses this object without a test, so it must exist before the connection below is
    // made.
    if (!FRefreshDue)
        FRefreshDue = new TRefreshDue(this);
    // aboutToBlock comes when the queued events are done and the loop is about to sleep, so a
    // burst of events leads to one refresh.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TMainForm::LoopIdle);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState State) {
                if (State == Qt::ApplicationActive)
                    ApplicationActivate();
            });
}

NativeUInt TMainForm::ApplicationWindow() {
    return OwnWindowHandle(this);
}

// ---------------------------------------------------------------------------
// The window list.

void TMainForm::WatchDesktopEvents(const QObject* Notifier) {
    if (FRefreshDue)
        FRefreshDue->DesktopNotifier = Notifier;
}

// Only leaves a note: the work waits for LoopIdle, so several changes in a row cost one refresh.
void TMainForm::DesktopChanged() {
    if (FRefreshDue)
        FRefreshDue->Due = true;
}

void TMainForm::LoopIdle() {
    // Due is left as it is here, so a refresh held back by the monitor numbers or an error box is
    // made up for later.
    if (!FRefreshDue->Due || FIdentifying || IsShowingError())
        return;
    // Cleared before the work and not after: a DesktopChanged that arrives during the refresh sets
    // it again and is not lost.
    FRefreshDue->Due = false;
    // ApplicationIdle reports the exceptions of its steps itself, so the flag is set back below.
    // If it stayed set, events would no longer lead to a refresh.
    FRefreshDue->Refreshing = true;
    ApplicationIdle();
    FRefreshDue->Refreshing = false;
}

void TMainForm::ApplicationIdle() {
    if (FIdentifying || IsShowingError())
        return;
    // No redraw suspension is needed: Qt paints once, after the refresh, and
    // toggling it would post a repaint and wake the loop at every refresh.
    try {
        // UpdateWindows drops and adds rows, then ArrangeWindows closes the gaps. An exception in
        // one step skips the rest of this pass.
        UpdateTrayCommand();
        UpdateWindows();
        ArrangeWindows();
        ShowListTrouble();
        for (const auto& Row : FWindows)
            for (TCloneForm* Clone : Row->FClones)
                if (Clone) {
                    Clone->UpdateTrouble();
                    Clone->FollowSourceSize();
                }
    } catch (...) {
        ReportCurrentException();
    }
}

// The enumeration counts from 1. A candidate carries just its handle; name, controls and saved
// choices follow in UpdateWindows once it is sure to become a row.
void TMainForm::GetWindows(std::vector<std::unique_ptr<TWindow>>& List) {
    List.clear();
    EnumerateWindows(ApplicationWindow());
    for (int I = 1; I <= WindowCount(); ++I) {
        auto Candidate = std::make_unique<TWindow>();
        Candidate->FWindow = GetEnumeratedWindow(I);
        List.push_back(std::move(Candidate));
    }
}

// Brings FWindows in line with the desktop and keeps the rows that stay, with their clones. With
// rows A, B, C and a desktop of B, C, D, row A is freed, B and C get their current titles and D is
// added at the end, once it has a title.
void TMainForm::UpdateWindows() {
    std::vector<std::unique_ptr<TWindow>> Candidates;
    GetWindows(Candidates);
    // Looked up by handle: a desktop may list thousands of windows.
    std::unordered_set<NativeUInt> Listed;
    for (const auto& C : Candidates)
        Listed.insert(C->FWindow);

    // Rows whose window is still there follow its title; the others go.
    std::unordered_set<NativeUInt> Shown;
    std::erase_if(FWindows, [&](const std::unique_ptr<TWindow>& Row) {
        if (Listed.contains(Row->FWindow)) {
            UpdateWindowLabel(*Row);
            Shown.insert(Row->FWindow);
            return false;
        }
        FreeWindow(*Row);
        return true;
    });
    std::erase_if(Candidates, [&](const auto& C) { return Shown.contains(C->FWindow); });

    bool Added = false;
    // Asking the server for the monitors costs a round trip: once per refresh
    // that adds rows, not once per row and step.
    int Monitors = -1;
    for (auto& Candidate : Candidates) {
        // A window without a title is tried again at the next refresh.
        if (GetWindowTitle(Candidate->FWindow).empty())
            continue;
        if (Monitors < 0)
            Monitors = MonitorCount();
        FWindows.push_back(std::move(Candidate));
        TWindow& Row = *FWindows.back();
        Row.FExeName = GetWindowExeName(Row.FWindow);
        bool Found = false;
        // The three steps depend on each other: the saved choices are looked up, the buttons are
        // made, then the choices press those buttons.
        ResolveAutoDisplays(Row, Monitors, Found);
        // New rows go below the others, where the arrangement puts them.
        CreateWindowControls(Row, Monitors,
                             RowFirstTop + RowHeight * static_cast<int>(FWindows.size() - 1));
        ApplyAutoDisplays(Row, Monitors);
        // An application seen for the first time is remembered with no monitor chosen, so that a
        // second window of it is found in the list.
        if (!Found)
            AddCloneApplication(Row.FExeName, Row.FAutoDisplays);
        Added = true;
    }
    if (Added) {
        WindowsScrollBox->SetRowCount(static_cast<int>(FWindows.size()));
        SaveCloneApplications();
    }
}

// Where the rows would be: why there are none, and what brings them back.
void TMainForm::ShowListTrouble() {
    // Runs at each refresh, so everything below waits for a change. The label is made when it is
    // first needed and then used again.
    const Platform::TWindowListTrouble Trouble = Platform::WindowListTrouble();
    if (Trouble == FListTrouble)
        return;
    FListTrouble = Trouble;
    if (!FListTroubleLabel) {
        FListTroubleLabel = new QLabel(WindowsScrollBox);
        FListTroubleLabel->setObjectName(QStringLiteral("ListTroubleLabel"));
        FListTroubleLabel->setTextFormat(Qt::PlainText);
        FListTroubleLabel->setWordWrap(true);
        FListTroubleLabel->setAlignment(Qt::AlignCenter);
        FListTroubleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        FListTroubleLabel->setMargin(24);
        FListTroubleLabel->setAutoFillBackground(true);
        FListTroubleLabel->setBackgroundRole(QPalette::Base);
    }
    if (Trouble == Platform::TWindowListTrouble::GnomeExtensionOff)
        FListTroubleLabel->setText(Q(FormatMessageByKey(
            UserLocale, u"MainForm:GnomeExtensionOff",
            u"The window list is unavailable: Twinpane's GNOME Shell extension was turned off. "
            u"Turn it on again with this command, or in GNOME's Extensions application, and "
            u"the list comes back by itself:<10><10>%s1%",
            u"gnome-extensions enable " TWINPANE_GNOME_EXTENSION_UUID, {})));
    // It covers the whole list, and its filled background hides any rows beneath it. Back at None
    // it is only hidden, not deleted.
    FListTroubleLabel->setGeometry(WindowsScrollBox->rect());
    FListTroubleLabel->setVisible(Trouble != Platform::TWindowListTrouble::None);
}

void TMainForm::ArrangeWindows() {
    int Y = RowFirstTop;
    for (const auto& Row : FWindows) {
        PlaceRow(Row->FLabel, Row->FDisplayButtons, Y);
        Y += RowHeight;
    }
    WindowsScrollBox->SetRowCount(static_cast<int>(FWindows.size()));
}

QString TMainForm::DisplayButtonHint(int Monitor) {
    return QStringLiteral("Clone/unclone on display %1").arg(Monitor + 1);
}

void TMainForm::CreateWindowControls(TWindow& Row, int N, int Top) {
    QWidget* Parent = WindowsScrollBox->Rows();
    Row.FDisplayButtons.assign(static_cast<size_t>(N), nullptr);
    Row.FClones.assign(static_cast<size_t>(N), nullptr);
    for (int I = 0; I < N; ++I) {
        QToolButton* Button = CreateDisplayButton(Parent, I, Top);
        Button->setToolTip(DisplayButtonHint(I));
        SetRow(Button, &Row);
        connect(Button, &QToolButton::clicked, this,
                [this, Button] { DisplayButtonClick(Button); });
        Row.FDisplayButtons[static_cast<size_t>(I)] = Button;
    }
    auto* Label = new TClickLabel(Parent);
    SetUpRowLabel(Label, N, QString(), Top);
    Label->setToolTip(QStringLiteral("Click to bring clones of this window in the front"));
    SetRow(Label, &Row);
    connect(Label, &TClickLabel::clicked, this, [this, Label] { WindowLabelClick(Label); });
    WindowsScrollBox->AnchorLabel(Label);
    Row.FLabel = Label;
    UpdateWindowLabel(Row);
}

void TMainForm::UpdateWindowLabel(TWindow& Row) {
    // Setting an unchanged text would still cost a relayout at every refresh.
    const QString Title = Q(GetWindowTitle(Row.FWindow));
    if (Row.FLabel->text() != Title)
        Row.FLabel->setText(Title);
}

// Pointers are set to null as they are deleted, so a second call on the same row does no harm.
void TMainForm::FreeWindow(TWindow& Row) {
    delete Row.FLabel;
    Row.FLabel = nullptr;
    for (size_t I = 0; I < Row.FDisplayButtons.size(); ++I) {
        delete Row.FDisplayButtons[I];
        Row.FDisplayButtons[I] = nullptr;
        if (TCloneForm* Clone = Row.FClones[I]) {
            Clone->Shutdown();
            delete Clone;
            Row.FClones[I] = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Clones.

void TMainForm::DisplayButtonClick(QToolButton* Sender) {
    // Acts on the state the button already has: checked opens the clone, unchecked closes it. A
    // user's click has switched the button beforehand; code that calls this has to use setChecked
    // first.
    TWindow* Row = RowOf(Sender);
    if (Row == nullptr)
        return;
    const auto It = std::find(Row->FDisplayButtons.begin(), Row->FDisplayButtons.end(), Sender);
    if (It == Row->FDisplayButtons.end())
        return;
    const auto I = static_cast<size_t>(It - Row->FDisplayButtons.begin());
    if (Sender->isChecked()) {
        if (Row->FClones[I] != nullptr)
            return;
        auto* Clone = new TCloneForm;
        // Stored before the signals are connected, since their handlers look the clone up in the
        // rows.
        Row->FClones[I] = Clone;
        Clone->SetShowPointer(ShowPointer);
        if (const PCloneApplication Application = FindCloneApplication(Row->FExeName))
            Clone->SetShape(Application->FShape);
        // Connected after SetShape, so restoring the saved shape does not count as a choice of the
        // user and is not written back.
        connect(Clone, &TCloneForm::ShapeChanged, this, [this, Clone] { KeepCloneShape(Clone); });
        connect(Clone, &TCloneForm::StateChanged, this, [this, Clone] { MarkCloneState(Clone); });
        connect(Clone, &TCloneForm::CloseRequested, this, [this, Clone] { CloseClone(Clone); });
        MoveOntoMonitor(Clone, static_cast<int>(I));
        Clone->show();
        Clone->Initialize(Row->FWindow, static_cast<int>(I));
        Row->FLabel->setCursor(Qt::PointingHandCursor);
    } else {
        if (TCloneForm* Clone = Row->FClones[I]) {
            Clone->Shutdown();
            delete Clone;
            Row->FClones[I] = nullptr;
        }
        // Takes away a mark that MarkCloneState added: "2‖" becomes "2" again.
        Sender->setText(QString::number(I + 1));
        Sender->setToolTip(DisplayButtonHint(static_cast<int>(I)));
        if (!HasClones(*Row))
            Row->FLabel->unsetCursor();
    }
}

// Monitor is written only when the clone is found. Clone must not be null, as null would match the
// first empty slot.
TWindow* TMainForm::RowOfClone(const TCloneForm* Clone, size_t& Monitor) {
    for (const auto& Row : FWindows)
        for (size_t I = 0; I < Row->FClones.size(); ++I)
            if (Row->FClones[I] == Clone) {
                Monitor = I;
                return Row.get();
            }
    return nullptr;
}

// The application's next clones take the shape its user gave this one.
void TMainForm::KeepCloneShape(TCloneForm* Clone) {
    size_t I = 0;
    TWindow* Row = RowOfClone(Clone, I);
    if (!Row)
        return;
    const PCloneApplication Application = FindCloneApplication(Row->FExeName);
    if (!Application || Application->FShape == Clone->Shape())
        return;
    Application->FShape = Clone->Shape();
    SaveCloneApplications();
}

// The audience sees nothing of a frozen or blank clone: its toggle says it.
void TMainForm::MarkCloneState(TCloneForm* Clone) {
    size_t I = 0;
    TWindow* Row = RowOfClone(Clone, I);
    if (!Row)
        return;
    QToolButton* Button = Row->FDisplayButtons[I];
    // Both texts start afresh from the plain number, so marks do not pile up and a live clone ends
    // with none. On the second monitor a frozen clone gives "2‖" and, untranslated, "Clone/unclone
    // on display 2 (frozen)".
    QString Text = QString::number(I + 1);
    QString Hint = DisplayButtonHint(static_cast<int>(I));
    if (Clone->State() == Platform::TThumbnailState::Frozen) {
        Text += QChar(0x2016); // ‖, as a paused picture
        Hint += QStringLiteral(" (%1)").arg(
            Q(GetMessageByKey(UserLocale, u"MainForm:CloneFrozen", u"frozen")));
    } else if (Clone->State() == Platform::TThumbnailState::Blank) {
        Text += QChar(0x25A0); // ■, a black picture
        Hint += QStringLiteral(" (%1)").arg(
            Q(GetMessageByKey(UserLocale, u"MainForm:CloneBlank", u"blank")));
    }
    Button->setText(Text);
    Button->setToolTip(Hint);
}

void TMainForm::CloseClone(TCloneForm* Clone) {
    size_t I = 0;
    TWindow* Row = RowOfClone(Clone, I);
    if (!Row)
        return;
    QToolButton* Button = Row->FDisplayButtons[I];
    // Goes through the toggle so that button, clone and label cursor change together. It is
    // unchecked first, because the handler closes only for an unchecked button.
    Button->setChecked(false);
    DisplayButtonClick(Button);
}

void TMainForm::WindowLabelClick(QLabel* Sender) {
    TWindow* Row = RowOf(Sender);
    if (Row == nullptr)
        return;
    for (TCloneForm* Clone : Row->FClones)
        if (Clone != nullptr) {
            Clone->raise();
            Clone->activateWindow();
        }
}

void TMainForm::ResolveAutoDisplays(TWindow& Row, int Monitors, bool& Found) {
    if (const PCloneApplication Application = FindCloneApplication(Row.FExeName)) {
        // A copy, whose length may differ from the present number of monitors: it is longer when
        // some have been detached. ApplyAutoDisplays allows for that.
        Row.FAutoDisplays = Application->FAutoDisplays;
        Found = true;
    } else {
        Row.FAutoDisplays.assign(static_cast<size_t>(Monitors), false);
        Found = false;
    }
}

void TMainForm::ApplyAutoDisplays(TWindow& Row, int Monitors) {
    const size_t M = static_cast<size_t>(Monitors);
    // With true, false, true saved and two monitors, only the first opens. The third entry is kept
    // and counts again for a row made when that monitor is back.
    for (size_t I = 0; I < Row.FAutoDisplays.size(); ++I)
        // The row has as many buttons as there were monitors when it was made.
        if (I < M && I < Row.FDisplayButtons.size() && Row.FAutoDisplays[I]) {
            Row.FDisplayButtons[I]->setChecked(true);
            DisplayButtonClick(Row.FDisplayButtons[I]);
        }
}

// Lists are lengthened with false but not cut, so a choice for a detached monitor survives.
void TMainForm::WidenAutoDisplays() {
    const size_t M = static_cast<size_t>(MonitorCount());
    for (const auto& Application : CloneApplications)
        if (Application->FAutoDisplays.size() < M)
            Application->FAutoDisplays.resize(M, false);
}

// ---------------------------------------------------------------------------
// Form events and commands.

void TMainForm::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // Window and tray icon take turns: whichever way the window comes back, the icon goes.
    if (TrayIcon)
        TrayIcon->hide();
    // A window is not always activated as it appears (GNOME opens it behind
    // the overview when it has no activation token), so the count is set now
    // too, not left at the designed text until the first activation.
    ShowMonitorCount();
}

void TMainForm::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TMainForm::FormActivate() {
    ShowMonitorCount();
}

void TMainForm::ShowMonitorCount() {
    const int Count = MonitorCount();
    if (Count == 1)
        MonitorsLabel->setText(Q(GetMessageByKey(UserLocale, u"MainForm:MonitorCountOne",
                                                 u"This system has 1 monitor.")));
    else
        MonitorsLabel->setText(Q(FormatMessageByKey(UserLocale, u"MainForm:MonitorCountMulti",
                                                    u"This system has %s1% monitors.",
                                                    Platform::IntToStr(Count), u"")));
}

void TMainForm::ApplicationActivate() {
    // The program also becomes active through its other windows, such as a clone; a main window
    // that is hidden in the tray then stays there.
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

// Closing the window ends the program. The clones go first, and quit is called outright instead of
// waiting for the last window to close.
void TMainForm::closeEvent(QCloseEvent* Event) {
    FormClose();
    Event->accept();
    QCoreApplication::quit();
}

void TMainForm::FormClose() {
    EndIdentifying();
    for (auto& Row : FWindows)
        FreeWindow(*Row);
    FWindows.clear();
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // Anchors of the designed 727 x 551 client area.
    const int W = width(), H = height();
    // At 727 x 551 this gives 713 x 401, and the help text below lands at 464, as designed. Extra
    // height goes to the list alone.
    WindowsScrollBox->setGeometry(6, 64, W - 14, H - 150);
    if (FListTroubleLabel)
        FListTroubleLabel->setGeometry(WindowsScrollBox->rect());
    HelpLabel->setGeometry(8, H - 87, W - 16, 50);
    ArrangeCommands();
}

// The designed widths, widened where a caption needs more (a font that is
// wider at another scale, a longer translation); the buttons on the left
// keep their designed gaps.
void TMainForm::ArrangeCommands() {
    // With the designed widths Left runs 8, then 8 + 89 + 6 = 103, then 103 + 122 + 6 = 231, and
    // Exit starts at 727 - 6 - 89 = 632.
    const int Top = height() - 31;
    int Left = 8;
    for (const auto& [Button, Designed] :
         {std::pair{SettingsButton, 89}, {IdentifyMonitorsButton, 122}, {HideButton, 122}}) {
        Button->setGeometry(Left, Top, FittedWidth(Button, Designed), 25);
        Left += Button->width() + 6;
    }
    const int ExitWidth = FittedWidth(ExitButton, 89);
    ExitButton->setGeometry(width() - 6 - ExitWidth, Top, ExitWidth, 25);
}

// Leads through closeEvent, so Exit and the title bar's close button end the program the same way.
void TMainForm::ExitButtonClick() {
    close();
}

void TMainForm::TrayIconClick() {
    show();
    raise();
    activateWindow();
    // A Wayland window cannot undo its own minimising; the desktop can.
    Platform::RestoreOwnWindow(OwnWindowHandle(this));
}

// Hiding to a tray that is not there would leave the program out of reach.
bool TMainForm::TrayAvailable() const {
    // FTrayHosts is null until the event loop first runs after FormLoad; until then only the first
    // test counts.
    return Platform::SystemTrayAvailable() || (FTrayHosts && FTrayHosts->Registered());
}

void TMainForm::UpdateTrayCommand() {
    const bool Available = TrayAvailable();
    // The button's enabled state serves as the memory of the last answer, so the texts change only
    // when a tray comes or goes.
    if (Available == HideButton->isEnabled())
        return;
    if (!Available) {
        // The ordinary hint is put aside before it is overwritten and given back when a tray turns
        // up.
        FHideHint = HideButton->toolTip();
        HideButton->setToolTip(Q(GetMessageByKey(
            UserLocale, u"MainForm:NoSystemTray",
            u"This desktop has no system tray to hide in. It becomes available when a tray "
            u"is started.")));
    } else {
        HideButton->setToolTip(FHideHint);
    }
    HideButton->setEnabled(Available);
    // The tray holding the icon went away: the window is the only way back.
    if (!Available && !isVisible() && TrayIcon && TrayIcon->isVisible())
        TrayIconClick();
}

// Without keys now or before, the desktop is not asked at all; keys all
// taken away are let go of.
void TMainForm::BindGlobalShortcuts() {
    std::vector<std::pair<std::string, std::string>> Keys;
    for (const auto& [Action, Combination] : Shortcuts)
        Keys.emplace_back(Platform::Utf16ToUtf8(Action), Platform::Utf16ToUtf8(Combination));
    // Cleared before the early return, so refusals of an earlier binding are not shown for keys
    // that are gone.
    FRefusedShortcuts.clear();
    if (Keys.empty() && !FShortcutsBound)
        return;
    std::vector<std::pair<std::string, std::u16string>> Captions;
    for (const TShortcutAction& Action : ShortcutActions())
        Captions.emplace_back(Platform::Utf16ToUtf8(Action.Key),
                              ShortcutCaption(Action).toStdU16String());
    Platform::NameShortcuts(Captions);
    FRefusedShortcuts = Platform::BindShortcuts(Keys);
    FShortcutsBound = !Keys.empty();
}

void TMainForm::TakeShortcutPresses() {
    for (const std::string& Action : Platform::TakeShortcutPresses())
        ShortcutPressed(Action);
}

namespace {

// Every clone in State becomes live; else every clone takes State.
CommandLine::TCommandKind ToggleAll(const std::vector<std::unique_ptr<TWindow>>& Rows,
                                    Platform::TThumbnailState State,
                                    CommandLine::TCommandKind Command) {
    // Any is needed because All stays true when there are no clones. One frozen and one live clone
    // give Freeze; two frozen ones give Live.
    bool Any = false, All = true;
    for (const auto& Row : Rows)
        for (const TCloneForm* Clone : Row->FClones)
            if (Clone) {
                Any = true;
                All = All && Clone->State() == State;
            }
    return Any && All ? CommandLine::TCommandKind::Live : Command;
}

} // namespace

void TMainForm::ShortcutPressed(const std::string& Action) {
    using K = CommandLine::TCommandKind;
    qCInfo(Platform::CommandsLog).noquote() << "shortcut" << QString::fromStdString(Action);
    CommandLine::TCommand Command;
    // "CloneActive" has 11 characters, so a length of 12 leaves exactly one for the monitor:
    // "CloneActive3" gives '3' - '0' = 3.
    if (Action.starts_with("CloneActive") && Action.size() == 12)
        Command = {K::Clone, "active", Action.back() - '0'};
    else if (Action == "ReleaseActive")
        Command = {K::Release, "active", 0};
    else if (Action == "FreezeAll")
        Command = {ToggleAll(FWindows, Platform::TThumbnailState::Frozen, K::Freeze), "", 0};
    else if (Action == "BlankAll")
        Command = {ToggleAll(FWindows, Platform::TThumbnailState::Blank, K::Blank), "", 0};
    else if (Action == "Show")
        Command = {K::Show, "", 0};
    // An unknown action leaves the kind at None and does nothing. The answer is dropped, as no
    // script waits for it.
    if (Command.Kind != K::None)
        PerformCommand(*this, Command);
}

void TMainForm::ShowAtStart(bool Hidden) {
    if (!Hidden) {
        show();
        return;
    }
    if (TrayAvailable()) {
        CreateTrayIcon();
        TrayIcon->show();
        return;
    }
    // A tray of the session bus answers a moment later; a bus that never
    // does leaves the window shown.
    if (!FTrayHosts || !FTrayHosts->Known()) {
        // Whichever comes first clears the flag: the answer of the trays calls this method again,
        // and three seconds without one show the window. A missing FTrayHosts only means that
        // FormLoad's deferred step has not run yet.
        FHiddenUntilTrayKnown = true;
        QTimer::singleShot(3000, this, [this] {
            if (std::exchange(FHiddenUntilTrayKnown, false))
                show();
        });
        return;
    }
    // The trays are known and none is there, so the request to hide is not followed.
    show();
}

void TMainForm::HideButtonClick() {
    // Asked afresh, since the tray may have gone after the button was last updated.
    if (!TrayAvailable())
        return;
    hide();
    CreateTrayIcon();
    TrayIcon->show();
    TrayIcon->showMessage(ApplicationTitle,
                          QStringLiteral("Access Kestrelon Twinpane using this icon."),
                          QSystemTrayIcon::Information, 10000);
}

void TMainForm::SettingsButtonClick() {
    TSettingsForm Dialog(this);
    Dialog.Initialize(CloneApplications);
    Dialog.RefusedShortcuts = FRefusedShortcuts;
    if (Dialog.exec() == QDialog::Accepted) {
        // GetData comes first, as the shortcuts and ShowPointer used below are read from the
        // global settings. A failed login entry is remembered and reported later, so it does not
        // keep the other settings from being applied and saved.
        const bool AutostartDone = Dialog.GetData();
        BindGlobalShortcuts();
        if (!FRefusedShortcuts.empty())
            ShowErrorBox(this, Q(GetMessageByKey(
                                   UserLocale, u"MainForm:ShortcutsHeld",
                                   u"Another program holds the keys of some of Twinpane's "
                                   u"shortcuts. They are kept, and the settings show which; "
                                   u"choose other keys for them, or free the keys and start "
                                   u"Twinpane again.")));
        for (const auto& Row : FWindows)
            for (TCloneForm* Clone : Row->FClones)
                if (Clone)
                    Clone->SetShowPointer(ShowPointer);
        if (!AutostartDone)
            ShowErrorBox(this, Q(FormatMessageByKey(
                                   UserLocale, u"MainForm:AutostartFailed",
                                   u"Twinpane could not change its entry for starting at login, "
                                   u"%s1%. Check that the folder can be written to.",
                                   AutostartPath(), u"")));
        SaveCloneApplications();
    }
}

void TMainForm::IdentifyMonitorsButtonClick() {
    IdentifyMonitors(5);
}

void TMainForm::IdentifyMonitors(int Seconds) {
    // The monitors may have changed since the numbers last showed.
    FOverlays.clear();
    const int Count = MonitorCount();
    for (int I = 0; I < Count; ++I) {
        FOverlays.push_back(std::make_unique<TMonitorNumForm>());
        MoveOntoMonitor(FOverlays.back().get(), I);
        FOverlays.back()->show();
        FOverlays.back()->Initialize(I);
    }
    // The program keeps answering, but the window list waits.
    FIdentifying = true;
    if (!FIdentifyTimer) {
        FIdentifyTimer = new QTimer(this);
        FIdentifyTimer->setSingleShot(true);
        connect(FIdentifyTimer, &QTimer::timeout, this, &TMainForm::EndIdentifying);
    }
    // Starting a running timer begins its count anew, so a second press shows the numbers for the
    // full 5 * 1000 ms again.
    FIdentifyTimer->start(Seconds * 1000);
}

void TMainForm::EndIdentifying() {
    if (FIdentifyTimer)
        FIdentifyTimer->stop();
    FOverlays.clear();
    if (!FIdentifying)
        return;
    // The flag is down before the refresh is noted, as LoopIdle holds back while it is up.
    FIdentifying = false;
    // What changed meanwhile is listed at the next idle.
    DesktopChanged();
}

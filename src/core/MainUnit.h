// The main window: the live list of the desktop's windows with one clone toggle
// per monitor, the commands, and the tray icon.
#pragma once

#include "display/RowControlsUnit.h"
#include "platform/Platform.h"
#include "settings/CloneApplicationUnit.h"

#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QMenu;
class QPushButton;
class TRowScrollBox;
class QSystemTrayIcon;
class QToolButton;
class TCloneForm;
class TMonitorNumForm;
class QTimer;
class TStatusNotifierHosts;
class TRefreshDue;

using Platform::NativeUInt;

using TCloneForms = std::vector<TCloneForm*>;

// One row of the window list.
struct TWindow {
    NativeUInt FWindow = 0; // the row's identity
    std::u16string FExeName;
    QLabel* FLabel = nullptr;
    TSpeedButtons FDisplayButtons; // per monitor number
    TCloneForms FClones;           // per monitor number; nullptr where none
    TBooleans FAutoDisplays;       // read once, when the row is made
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;

    void SetUILocale(std::uint32_t Locale);
    // Applies the language and starts following the desktop.
    void FormLoad(std::uint32_t Locale);

    // The refresh of the list, the commands and the clones' notices: run when
    // the event queue has been emptied after anything that can change them.
    void ApplicationIdle();
    // The desktop's own descriptor wakes the loop for every damaged area of a
    // cloned window too; its wake-ups refresh only after DesktopChanged. Any
    // other event (input, timers, replies, monitors) refreshes as it always did.
    void WatchDesktopEvents(const QObject* Notifier);
    void DesktopChanged();
    void UpdateWindows();
    void ArrangeWindows();

    // Shows the main window, or with Hidden only the tray icon where a tray
    // is there to hold it: without one the window would be out of reach.
    void ShowAtStart(bool Hidden);

    // Binds the global shortcuts as the settings give them; the actions
    // whose keys another program holds are in RefusedShortcuts.
    void BindGlobalShortcuts();
    const std::vector<std::string>& RefusedShortcuts() const { return FRefusedShortcuts; }
    // Does what the shortcuts pressed since the last call ask for.
    void TakeShortcutPresses();
    void ShortcutPressed(const std::string& Action);

    // Commands, also reachable from the tray.
    void SettingsButtonClick();
    void IdentifyMonitorsButtonClick();
    void HideButtonClick();
    void ExitButtonClick();
    void TrayIconClick();

    void DisplayButtonClick(QToolButton* Sender);
    void WindowLabelClick(QLabel* Sender);

    const std::vector<std::unique_ptr<TWindow>>& Windows() const { return FWindows; }
    // The window the list never shows: the main window itself.
    NativeUInt ApplicationWindow();

    QLabel* MonitorsLabel = nullptr;
    QLabel* WindowListLabel = nullptr;
    TRowScrollBox* WindowsScrollBox = nullptr;
    QLabel* HelpLabel = nullptr;
    QPushButton* SettingsButton = nullptr;
    QPushButton* IdentifyMonitorsButton = nullptr;
    QPushButton* HideButton = nullptr;
    QPushButton* ExitButton = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayPopupMenu = nullptr;
    QAction* OpenItem = nullptr;
    QAction* AboutItem = nullptr;
    QAction* ExitItem = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void CreateControls();
    void CreateTrayMenu();
    void CreateTrayIcon();
    void FormCreate();
    void FormActivate();
    // MonitorsLabel from the monitor count now.
    void ShowMonitorCount();
    void FormClose();
    void ApplicationActivate();
    // Shows each monitor's number over it for Seconds, and returns at once;
    // the window list waits meanwhile. Asked again, the numbers show anew.
    void IdentifyMonitors(int Seconds);
    void EndIdentifying();

    void GetWindows(std::vector<std::unique_ptr<TWindow>>& List);
    void CreateWindowControls(TWindow& Row, int Monitors, int Top);
    void UpdateWindowLabel(TWindow& Row);
    void FreeWindow(TWindow& Row);
    void ResolveAutoDisplays(TWindow& Row, int Monitors, bool& Found);
    static QString DisplayButtonHint(int Monitor);
    // The row that shows Clone on Monitor; null when none does.
    TWindow* RowOfClone(const TCloneForm* Clone, size_t& Monitor);
    void KeepCloneShape(TCloneForm* Clone);
    void MarkCloneState(TCloneForm* Clone);
    void CloseClone(TCloneForm* Clone);
    void ApplyAutoDisplays(TWindow& Row, int Monitors);
    void WidenAutoDisplays();
    void UpdateTrayCommand();
    bool TrayAvailable() const;
    void ArrangeCommands();
    void ShowListTrouble();
    void LoopIdle();

    std::vector<std::unique_ptr<TWindow>> FWindows;
    bool FIdentifying = false;
    std::vector<std::unique_ptr<TMonitorNumForm>> FOverlays;
    QTimer* FIdentifyTimer = nullptr; // made when first needed
    Platform::TWindowListTrouble FListTrouble = Platform::TWindowListTrouble::None;
    QLabel* FListTroubleLabel = nullptr;        // made when first needed
    TStatusNotifierHosts* FTrayHosts = nullptr; // made once the window is up
    QString FHideHint; // the command's own hint, while a missing tray's replaces it
    TRefreshDue* FRefreshDue = nullptr; // made by FormLoad
    // Started hidden, and the session bus has yet to say whether it has a
    // tray.
    bool FHiddenUntilTrayKnown = false;
    std::vector<std::string> FRefusedShortcuts;
    // Some were bound, and are to be let go of once none is set.
    bool FShortcutsBound = false;
};

// The settings dialog: per application, the monitors its new windows are
// cloned onto. It edits nothing until OK; the caller then calls GetData.
#pragma once

#include "CloneApplicationUnit.h"
#include "display/RowControlsUnit.h"

#include <QDialog>
#include <memory>
#include <vector>

class QCheckBox;
class QPushButton;

struct TApp {
    PCloneApplication FApplication = nullptr;
    QLabel* FLabel = nullptr;
    TSpeedButtons FDisplayButtons; // per monitor number
    // Where its clones' shape is kept: what it is, and the way to forget it
    // (at OK, as everything else here).
    QLabel* FShapeLabel = nullptr;
    QToolButton* FForgetButton = nullptr;
    bool FForgetShape = false;
};

// What a kept shape is, in a few words ("rotated 90°, region"); empty for
// the default.
QString DescribeCloneShape(const TCloneShape& Shape);

class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSettingsForm(QWidget* Owner = nullptr);
    ~TSettingsForm() override;

    // One row per entry, toggles of set flags pressed; the pointer box as
    // ShowPointer says.
    void Initialize(const TCloneApplications& Applications);
    // Writes every toggle back into its entry's flag of the same monitor, the
    // pointer box into ShowPointer, forgets the shapes asked to, and writes
    // or removes the autostart entry as its box says (false when that
    // failed; the rest is done all the same).
    bool GetData();

    const std::vector<std::unique_ptr<TApp>>& Apps() const { return FApps; }

    QLabel* MonitorsLabel = nullptr;
    QLabel* TitleLabel = nullptr;
    TRowScrollBox* ApplicationsScrollBox = nullptr;
    QPushButton* AboutButton = nullptr;
    QCheckBox* ShowPointerCheckBox = nullptr;
    QCheckBox* AutostartCheckBox = nullptr;
    QPushButton* ShortcutsButton = nullptr;
    // The actions whose keys another program holds, to say so beside them.
    std::vector<std::string> RefusedShortcuts;
    // The shortcuts as edited, written to Shortcuts at OK.
    std::vector<std::pair<std::u16string, std::u16string>> EditedShortcuts;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void FormCreate();
    void FitButtons();
    void FormDestroy();
    void AboutButtonClick();
    void ShortcutsButtonClick();
    void ArrangeApps();
    void CreateAppControls(TApp& Row, const QString& Caption, int Top);
    void CreateShapeControls(TApp& Row);
    void PlaceShapeControls(TApp& Row);

    const TCloneApplications* FApplications = nullptr;
    std::vector<std::unique_ptr<TApp>> FApps;
};

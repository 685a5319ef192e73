/*
 * Holds the settings in widgets and in EditedShortcuts, a working copy, so that nothing outside
 * the dialog changes before GetData. The constructor builds the fixed controls and has them
 * translated and fitted. Initialize must follow once: it adds a row per application and loads the
 * present state. GetData reads the same rows back into the application entries and the global
 * settings. Rows point straight at the caller's entries, which therefore have to outlive the
 * dialog's use of them.
 */
#include "SettingsUnit.h"

#include "AboutUnit.h"
#include "AutostartUnit.h"
#include "ShortcutsUnit.h"
#include "core/StartUnit.h"
#include "display/MonitorInfoUnit.h"
#include "display/SharedUnit.h"
#include "l10n/Localizer.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <algorithm>

namespace {

QString Text(const char16_t* Key, const char16_t* Default) {
    return QString::fromStdU16String(GetMessageByKey(UserLocale, Key, Default));
}

} // namespace

// Words are added in a fixed order: scaling, sharpness, rotation, mirroring, region. With Fill and
// a Rotation of 90 the default texts give "filled, rotated 90°". CreateShapeControls takes an
// empty result to mean that there is nothing to forget, so a new shape property needs a word here,
// or a row that has only that property gets no Forget button.
QString DescribeCloneShape(const TCloneShape& Shape) {
    QStringList Parts;
    switch (Shape.Scaling) {
    // Fit adds no word because it is the default; a word here would give every untouched
    // application a shape note.
    case TScaling::Fit:
        break;
    case TScaling::Fill:
        Parts << Text(u"SettingsForm:ShapeFill", u"filled");
        break;
    case TScaling::Stretch:
        Parts << Text(u"SettingsForm:ShapeStretch", u"stretched");
        break;
    case TScaling::Natural:
        Parts << Text(u"SettingsForm:ShapeNatural", u"natural size");
        break;
    case TScaling::Multiple:
        Parts << Text(u"SettingsForm:ShapeMultiple", u"whole multiple");
        break;
    }
    if (Shape.Sharp)
        Parts << Text(u"SettingsForm:ShapeSharp", u"sharp pixels");
    if (Shape.Rotation != 0)
        Parts << QString::fromStdU16String(
            FormatMessageByKey(UserLocale, u"SettingsForm:ShapeRotated", u"rotated %s1%°",
                               Platform::IntToStr(Shape.Rotation), u""));
    if (Shape.Mirrored)
        Parts << Text(u"SettingsForm:ShapeMirrored", u"mirrored");
    if (!Shape.Region.Empty())
        Parts << Text(u"SettingsForm:ShapeRegion", u"region");
    return Parts.join(QStringLiteral(", "));
}

// The geometry here is only the design for short captions. FormCreate comes last because it
// translates, measures and moves the controls made before it.
TSettingsForm::TSettingsForm(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("Twinpane Settings"));
    setFixedSize(641, 401);

    MonitorsLabel = new QLabel(this);
    MonitorsLabel->setObjectName(QStringLiteral("MonitorsLabel"));
    MonitorsLabel->setTextFormat(Qt::PlainText); // its text comes from a catalogue
    MonitorsLabel->setWordWrap(true);
    MonitorsLabel->setGeometry(8, 16, 289, 18);

    TitleLabel = new QLabel(
        QStringLiteral("Automatically clone windows of the following applications:"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setGeometry(8, 48, 625, 15);

    ApplicationsScrollBox = new TRowScrollBox(this);
    ApplicationsScrollBox->setObjectName(QStringLiteral("ApplicationsScrollBox"));
    ApplicationsScrollBox->setGeometry(8, 64, 625, 274);

    AutostartCheckBox = new QCheckBox(QStringLiteral("Start Twinpane when I log in"), this);
    AutostartCheckBox->setObjectName(QStringLiteral("AutostartCheckBox"));
    AutostartCheckBox->setGeometry(8, 345, 400, 17);

    // Auto-default is off so that Enter presses OK, the dialog's default button, even while
    // another of these buttons has the focus.
    const auto MakeButton = [this](const char* Name, const char* Caption, int Left) {
        auto* Button = new QPushButton(QString::fromUtf8(Caption), this);
        Button->setObjectName(QString::fromUtf8(Name));
        Button->setGeometry(Left, 368, 73, 25);
        Button->setAutoDefault(false);
        return Button;
    };
    AboutButton = MakeButton("AboutButton", "&About...", 8);
    ShortcutsButton = MakeButton("ShortcutsButton", "&Keyboard shortcuts...", 480);
    // MakeButton puts everything in the bottom row, so this one is lifted beside the autostart
    // box. FitButtons gives it its real width of at least 153.
    ShortcutsButton->move(ShortcutsButton->x(), 341);
    OKButton = MakeButton("OKButton", "&OK", 480);
    CancelButton = MakeButton("CancelButton", "&Cancel", 560);
    OKButton->setDefault(true);
    ShowPointerCheckBox = new QCheckBox(QStringLiteral("Show the mouse pointer in clones"), this);
    ShowPointerCheckBox->setObjectName(QStringLiteral("ShowPointerCheckBox"));
    ShowPointerCheckBox->setGeometry(97, 372, 367, 17);
    connect(AboutButton, &QPushButton::clicked, this, &TSettingsForm::AboutButtonClick);
    connect(ShortcutsButton, &QPushButton::clicked, this, &TSettingsForm::ShortcutsButtonClick);
    // OK and Cancel only close the dialog with a result; accepting writes no setting by itself.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Each call puts its second widget right after its first, so the chain has to be built from
    // front to back.
    setTabOrder(AutostartCheckBox, ShortcutsButton);
    setTabOrder(ShortcutsButton, AboutButton);
    setTabOrder(AboutButton, ShowPointerCheckBox);
    setTabOrder(ShowPointerCheckBox, OKButton);
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, ApplicationsScrollBox);

    FormCreate();
}

// The rows go while the scroll box that parents their widgets still exists; the base class deletes
// the remaining children afterwards.
TSettingsForm::~TSettingsForm() {
    FormDestroy();
}

void TSettingsForm::FormCreate() {
    // Font first, then translation, then fitting: the button widths depend on both the final font
    // and the final captions.
    QFont Font = font();
    SetIconTitleFont(Font);
    setFont(Font);
    LocalizeForm(this, UserLocale);
    FitButtons();
    FApps.clear();
    const int Count = MonitorCount();
    if (Count == 1)
        MonitorsLabel->setText(QString::fromStdU16String(GetMessageByKey(
            UserLocale, u"MainForm:MonitorCountOne", u"This system has 1 monitor.")));
    else
        MonitorsLabel->setText(QString::fromStdU16String(
            FormatMessageByKey(UserLocale, u"MainForm:MonitorCountMulti",
                               u"This system has %s1% monitors.", Platform::IntToStr(Count), u"")));
}

// Captions that need more than the designed 73 pixels widen their button; OK
// and Cancel stay flush with the list's right edge.
void TSettingsForm::FitButtons() {
    AboutButton->resize(FittedWidth(AboutButton, 73), AboutButton->height());
    // QRect::right() is the last pixel inside, hence the 1: 8 + 625 gives an edge of 633.
    const int Right = ApplicationsScrollBox->geometry().right() + 1;
    // Cancel is placed before OK, whose position is counted from it. At the designed widths Cancel
    // starts at 633 - 73 = 560 and OK at 560 - 7 - 73 = 480.
    CancelButton->resize(FittedWidth(CancelButton, 73), CancelButton->height());
    CancelButton->move(Right - CancelButton->width(), CancelButton->y());
    ShortcutsButton->resize(FittedWidth(ShortcutsButton, 153), ShortcutsButton->height());
    ShortcutsButton->move(Right - ShortcutsButton->width(), ShortcutsButton->y());
    OKButton->resize(FittedWidth(OKButton, 73), OKButton->height());
    OKButton->move(CancelButton->x() - 7 - OKButton->width(), OKButton->y());
    // The box takes the room between About and OK.
    const int Left = AboutButton->geometry().right() + 1 + 16;
    // With the designed widths the box starts at 8 + 73 + 16 = 97 and is 480 - 16 - 97 = 367 wide.
    // Long captions can use up that room, and the lower bound of 0 then prevents a negative width.
    ShowPointerCheckBox->setGeometry(Left, ShowPointerCheckBox->y(),
                                     std::max(0, OKButton->x() - 16 - Left),
                                     ShowPointerCheckBox->height());
}

// Rows are appended to FApps, so this is for one call per dialog. All controls have to exist
// before ArrangeApps places them.
void TSettingsForm::Initialize(const TCloneApplications& Applications) {
    FApplications = &Applications;
    for (const auto& Application : Applications) {
        auto Row = std::make_unique<TApp>();
        Row->FApplication = Application.get();
        // The top of 32 is provisional; ArrangeApps gives each row its own.
        CreateAppControls(*Row, QString::fromStdU16String(Application->FExeName), 32);
        FApps.push_back(std::move(Row));
    }
    for (const auto& Row : FApps)
        CreateShapeControls(*Row);
    ArrangeApps();
    ShowPointerCheckBox->setChecked(ShowPointer);
    AutostartCheckBox->setChecked(AutostartEnabled());
    // The shortcuts dialog works on this copy, so cancelling the settings also drops shortcuts
    // already accepted there.
    EditedShortcuts = Shortcuts;
    for (const auto& Row : FApps) {
        const TBooleans& Flags = Row->FApplication->FAutoDisplays;
        // Flags and buttons can differ in number. With three flags and two monitors the third flag
        // has no button to show it, and GetData leaves it as it was.
        for (size_t I = 0; I < Flags.size() && I < Row->FDisplayButtons.size(); ++I)
            if (Flags[I])
                Row->FDisplayButtons[I]->setChecked(true);
    }
}

// Buttons are added in monitor order, and their index is the index into FAutoDisplays that
// Initialize and GetData use.
void TSettingsForm::CreateAppControls(TApp& Row, const QString& Caption, int Top) {
    const int N = MonitorCount();
    QWidget* Parent = ApplicationsScrollBox->Rows();
    for (int I = 0; I < N; ++I)
        Row.FDisplayButtons.push_back(CreateDisplayButton(Parent, I, Top));
    Row.FLabel = new QLabel(Parent);
    SetUpRowLabel(Row.FLabel, N, Caption, Top);
    ApplicationsScrollBox->AnchorLabel(Row.FLabel);
}

// The shape's words and its Forget button stand at the row's right end, the
// application's name before them.
void TSettingsForm::CreateShapeControls(TApp& Row) {
    // For a default shape FShapeLabel and FForgetButton stay null, which PlaceShapeControls and
    // FormDestroy allow for.
    const QString Shape = DescribeCloneShape(Row.FApplication->FShape);
    if (Shape.isEmpty())
        return;
    QWidget* Parent = ApplicationsScrollBox->Rows();
    Row.FShapeLabel = new QLabel(Shape, Parent);
    Row.FShapeLabel->setObjectName(QStringLiteral("ShapeLabel"));
    Row.FShapeLabel->setTextFormat(Qt::PlainText);
    Row.FShapeLabel->setEnabled(false); // read as a note beside the name
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    Row.FShapeLabel->show();
    Row.FForgetButton = new QToolButton(Parent);
    Row.FForgetButton->setObjectName(QStringLiteral("ForgetShapeButton"));
    Row.FForgetButton->setText(Text(u"SettingsForm:ForgetShape", u"Forget"));
    Row.FForgetButton->setToolTip(Text(u"SettingsForm:ForgetShapeHint",
                                       u"New clones of this application show the whole window "
                                       u"fitted again"));
    Row.FForgetButton->show();
    // FApps holds each row through a unique_ptr, so this address stays valid when the vector
    // grows. FormDestroy deletes the button before the row, so no click can arrive later.
    TApp* R = &Row;
    connect(Row.FForgetButton, &QToolButton::clicked, this, [R] {
        // Only the wish is noted; the entry keeps its shape until GetData, and Cancel therefore
        // loses nothing.
        R->FForgetShape = true;
        R->FShapeLabel->hide();
        R->FForgetButton->hide();
    });
}

void TSettingsForm::PlaceShapeControls(TApp& Row) {
    if (!Row.FShapeLabel)
        return;
    // Placement runs from right to left. If Right is 600, the button 60 wide and the words 100,
    // the button starts at 540 and the words at 540 - 8 - 100 = 432, and 600 - 432 + 8 = 176
    // pixels are reserved beside the name.
    const int Right = ApplicationsScrollBox->width() - RowLabelRightMargin;
    const int ButtonWidth = Row.FForgetButton->sizeHint().width();
    Row.FForgetButton->setGeometry(Right - ButtonWidth, Row.FLabel->y() - 4, ButtonWidth, 25);
    const int ShapeWidth = Row.FShapeLabel->sizeHint().width();
    Row.FShapeLabel->setGeometry(Row.FForgetButton->x() - 8 - ShapeWidth, Row.FLabel->y(),
                                 ShapeWidth, Row.FLabel->height());
    // The name gives way.
    ApplicationsScrollBox->ReserveRightOf(Row.FLabel, Right - Row.FShapeLabel->x() + 8);
}

void TSettingsForm::ArrangeApps() {
    int Y = RowFirstTop;
    for (const auto& Row : FApps) {
        PlaceRow(Row->FLabel, Row->FDisplayButtons, Y);
        PlaceShapeControls(*Row);
        Y += RowHeight;
    }
    ApplicationsScrollBox->SetRowCount(static_cast<int>(FApps.size()));
}

bool TSettingsForm::GetData() {
    ShowPointer = ShowPointerCheckBox->isChecked();
    for (const auto& Row : FApps) {
        TBooleans& Flags = Row->FApplication->FAutoDisplays;
        // Monitors added since the list was widened get flags of their own.
        if (Flags.size() < Row->FDisplayButtons.size())
            Flags.resize(Row->FDisplayButtons.size(), false);
        // The loop runs over the buttons, not the flags, so choices for monitors not present now
        // survive.
        for (size_t I = 0; I < Row->FDisplayButtons.size(); ++I)
            Flags[I] = Row->FDisplayButtons[I]->isChecked();
        if (Row->FForgetShape)
            Row->FApplication->FShape = {};
    }
    Shortcuts = EditedShortcuts;
    // Only a change touches the file: a box left as shown keeps an entry
    // that runs another copy of the program as it is.
    const bool Autostart = AutostartCheckBox->isChecked();
    // The present state is asked for again, not remembered from Initialize. If it already matches,
    // the result is true without a write; otherwise SetAutostart decides the result.
    return Autostart == AutostartEnabled() || SetAutostart(Autostart);
}

// The dialog starts from the edited list, so opening it twice shows the first round's changes.
// Only acceptance replaces that list, and Shortcuts itself waits for GetData.
void TSettingsForm::ShortcutsButtonClick() {
    TShortcutsForm Dialog(EditedShortcuts, RefusedShortcuts, this);
    LocalizeForm(&Dialog, UserLocale);
    if (Dialog.exec() == QDialog::Accepted)
        EditedShortcuts = Dialog.Keys();
}

void TSettingsForm::AboutButtonClick() {
    ShowAboutBox(UserLocale, this);
}

// Deleting a widget also takes it out of its parent, so the scroll box won't delete it a second
// time. Rows without a shape hold null pointers, for which delete does nothing.
void TSettingsForm::FormDestroy() {
    for (const auto& Row : FApps) {
        delete Row->FLabel;
        delete Row->FShapeLabel;
        delete Row->FForgetButton;
        for (QToolButton* Button : Row->FDisplayButtons)
            delete Button;
    }
    FApps.clear();
}

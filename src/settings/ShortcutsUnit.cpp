/*
 * Lets the user edit one key combination per entry of ShortcutActions() and words the actions for
 * people and for a compositor's configuration. The constructor fills a row per action from the
 * given pairs of action key and combination, and Keys() turns the rows back into such pairs. Edits
 * and ShortcutActions() are matched by index alone, so that list must keep its order and length
 * while the dialog exists.
 */
#include "ShortcutsUnit.h"

#include "CloneApplicationUnit.h"
#include "core/StartUnit.h"
#include "l10n/Localizer.h"
#include "platform/Platform.h"
#include "platform/TextCodec.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString Text(const char16_t* Key, const char16_t* Default) {
    return QString::fromStdU16String(GetMessageByKey(UserLocale, Key, Default));
}

} // namespace

// A nonzero Monitor marks a clone action and supplies the number in its caption, so 2 gives "Clone
// the active window onto monitor 2" by default. The others are told apart by key, and a key not
// tested here gets the caption for showing the program, so a new action needs its own branch.
QString ShortcutCaption(const TShortcutAction& Action) {
    if (Action.Monitor)
        return QString::fromStdU16String(FormatMessageByKey(
            UserLocale, u"ShortcutsForm:CloneActive", u"Clone the active window onto monitor %s1%",
            Platform::IntToStr(Action.Monitor), u""));
    const std::u16string Key = Action.Key;
    if (Key == u"ReleaseActive")
        return Text(u"ShortcutsForm:ReleaseActive", u"Remove the active window's clones");
    if (Key == u"FreezeAll")
        return Text(u"ShortcutsForm:FreezeAll", u"Freeze or unfreeze all clones");
    if (Key == u"BlankAll")
        return Text(u"ShortcutsForm:BlankAll", u"Blank or unblank all clones");
    return Text(u"ShortcutsForm:Show", u"Show Twinpane");
}

namespace {

// What a script does for the action.
std::u16string CommandOf(const std::u16string& Action) {
    // The monitor number comes from the matching entry, not from digits in the key: an entry
    // CloneActive2 with Monitor 2 gives "--clone active --on 2". Keys that match no clone action
    // go on to the comparisons below.
    for (const TShortcutAction& A : ShortcutActions())
        if (A.Monitor && Action == A.Key)
            return u"--clone active --on " + Platform::IntToStr(A.Monitor);
    if (Action == u"ReleaseActive")
        return u"--release active";
    if (Action == u"FreezeAll")
        return u"--freeze";
    if (Action == u"BlankAll")
        return u"--blank";
    // Every remaining key ends here, an unknown one included, just as in ShortcutCaption.
    return u"--show";
}

} // namespace

// Keys goes in exactly as given. ReleaseActive with Ctrl+Alt+R becomes "bindsym Ctrl+Alt+R exec
// twinpane --release active".
std::u16string CompositorBinding(const std::u16string& Action, const std::u16string& Keys) {
    return u"bindsym " + Keys + u" exec twinpane " + CommandOf(Action);
}

TShortcutsForm::TShortcutsForm(const TShortcutList& Keys, const std::vector<std::string>& Refused,
                               QWidget* Owner)
    : QDialog(Owner) {
    setObjectName(QStringLiteral("ShortcutsForm"));
    setWindowTitle(Text(u"ShortcutsForm:Title", u"Keyboard shortcuts"));
    auto* Layout = new QVBoxLayout(this);
    auto* Grid = new QGridLayout;
    Layout->addLayout(Grid);
    int Row = 0;
    for (const TShortcutAction& Action : ShortcutActions()) {
        auto* Label = new QLabel(ShortcutCaption(Action), this);
        auto* Edit = new QKeySequenceEdit(this);
        Edit->setObjectName(QString::fromStdU16String(Action.Key));
        // One combination per action.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        Edit->setMaximumSequenceLength(1);
#else
        // Without a length limit the field can record several combinations in a row, so the first
        // is kept once editing ends: "Ctrl+K, Ctrl+B" becomes Ctrl+K.
        connect(Edit, &QKeySequenceEdit::editingFinished, Edit, [Edit] {
            if (Edit->keySequence().count() > 1)
                Edit->setKeySequence(QKeySequence(Edit->keySequence()[0]));
        });
#endif
        // Clearing the field is how a shortcut is removed, as Keys() leaves empty fields out.
        Edit->setClearButtonEnabled(true);
        Label->setBuddy(Edit);
        // An action without a pair starts empty; if a key occurs twice, the first pair counts.
        const auto Found = std::find_if(Keys.begin(), Keys.end(),
                                        [&](const auto& K) { return K.first == Action.Key; });
        // The portable form reads the same under any interface language. Keys() has to write that
        // same form, or saved combinations would not load again.
        if (Found != Keys.end())
            Edit->setKeySequence(QKeySequence::fromString(QString::fromStdU16String(Found->second),
                                                          QKeySequence::PortableText));
        Grid->addWidget(Label, Row, 0);
        Grid->addWidget(Edit, Row, 1);
        // Refused holds UTF-8 names while the action keys are UTF-16, hence the conversion before
        // comparing.
        if (std::find(Refused.begin(), Refused.end(), Platform::Utf16ToUtf8(Action.Key)) !=
            Refused.end()) {
            auto* Held = new QLabel(
                Text(u"ShortcutsForm:Held", u"Another program holds these keys"), this);
            Held->setObjectName(QStringLiteral("HeldLabel"));
            Grid->addWidget(Held, Row, 2);
        }
        // Every action adds exactly one field, even when nothing is bound to it; skipping one
        // would shift the indexes Keys() relies on.
        Edits.push_back(Edit);
        ++Row;
    }
    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName(QStringLiteral("NoteLabel"));
    NoteLabel->setWordWrap(true);
    NoteLabel->setTextFormat(Qt::PlainText);
    // Selectable text lets the user copy the sample binding out of the note.
    NoteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    switch (Platform::ShortcutService()) {
    case Platform::TShortcutService::None:
        NoteLabel->setText(QString::fromStdU16String(FormatMessageByKey(
            UserLocale, u"ShortcutsForm:NoService",
            u"This desktop gives programs no global shortcuts. Bind the keys in the "
            u"compositor's own configuration instead, with lines such as this one for "
            u"sway:<10><10>%s1%",
            CompositorBinding(u"CloneActive2", u"Ctrl+Alt+2"), u"")));
        break;
    case Platform::TShortcutService::Desktop:
        NoteLabel->setText(Text(u"ShortcutsForm:DesktopService",
                                u"The desktop's own shortcut settings can change these keys too."));
        break;
    case Platform::TShortcutService::Program:
        // A hidden label takes no room in the layout, so it can be added below in every case.
        NoteLabel->hide();
        break;
    }
    Layout->addWidget(NoteLabel);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Layout->addWidget(Buttons);
}

// Pairs come out in the order of ShortcutActions(), with unbound actions missing. If only the
// second field is filled, the result is a single pair with the second action's key.
TShortcutList TShortcutsForm::Keys() const {
    TShortcutList Result;
    for (size_t I = 0; I < Edits.size(); ++I)
        if (const QKeySequence Keys = Edits[I]->keySequence(); !Keys.isEmpty())
            Result.emplace_back(ShortcutActions()[I].Key,
                                Keys.toString(QKeySequence::PortableText).toStdU16String());
    return Result;
}

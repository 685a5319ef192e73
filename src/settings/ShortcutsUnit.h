// The keyboard shortcuts part of the settings: one key combination per
// action, none by default, and what the desktop does with them.
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

class QKeySequenceEdit;
class QLabel;
struct TShortcutAction;

using TShortcutList = std::vector<std::pair<std::u16string, std::u16string>>;

// What the action does, in the user's language, as the settings and the
// desktop's own shortcut settings show it.
QString ShortcutCaption(const TShortcutAction& Action);

// The line a compositor without global shortcuts for clients is given, for
// an action and a combination: sway's bindsym.
std::u16string CompositorBinding(const std::u16string& Action, const std::u16string& Keys);

class TShortcutsForm : public QDialog {
    Q_OBJECT
public:
    // Edits Keys; Refused names the actions whose keys another program holds.
    TShortcutsForm(const TShortcutList& Keys, const std::vector<std::string>& Refused,
                   QWidget* Owner = nullptr);
    TShortcutList Keys() const;

    std::vector<QKeySequenceEdit*> Edits; // in the order of ShortcutActions()
    QLabel* NoteLabel = nullptr;
};

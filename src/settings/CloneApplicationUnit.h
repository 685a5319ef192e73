// The auto-clone application list: for every application (by executable file
// name) ever listed, the monitors onto which its new windows are cloned. Kept
// in <application-data folder>/Kestrelon/Twinpane/autoclone.ini.
#pragma once

#include "display/CloneShape.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIniFile;

// One flag per monitor number.
using TBooleans = std::vector<bool>;

struct TCloneApplication {
    std::u16string FExeName;
    TBooleans FAutoDisplays;
    // How its clones were last shaped, for its next ones. Kept after
    // AutoDisplay, each key only where it is not the default, so that the
    // file of a user who never shapes a clone stays as it always was.
    TCloneShape FShape{};
};
using PCloneApplication = TCloneApplication*;

// Entries live at stable addresses from load to shutdown: rows and dialogs hold
// plain pointers to them. Loaded entries come first in section order, then the
// ones added during the run, in order of adding.
using TCloneApplications = std::vector<std::unique_ptr<TCloneApplication>>;
extern TCloneApplications CloneApplications;

// Whether clones draw the mouse pointer where it is over their window. Kept
// in the same file, as "ShowPointer=0" only while it is off, so that the file
// of everyone who keeps the default stays as it always was.
extern bool ShowPointer;

// The global shortcuts: per action, its key combination in Qt's portable
// text ("Ctrl+Alt+2"). Kept in a [Shortcuts] section, written only while one
// is set, one key per action that has a combination.
struct TShortcutAction {
    const char16_t* Key; // in the file
    int Monitor;         // of a CloneActive action; 0 for the others
};
// CloneActive1 ... CloneActive9, ReleaseActive, FreezeAll, BlankAll, Show.
const std::vector<TShortcutAction>& ShortcutActions();
// Action key to combination; actions without one are absent.
extern std::vector<std::pair<std::u16string, std::u16string>> Shortcuts;
std::u16string ShortcutOf(const std::u16string& Action);

// The path of autoclone.ini; creates its folder when missing. Empty when the
// system reports no application-data folder.
std::u16string GetCloneApplicationsPath();

// Reads the file into the empty list, and ShowPointer; a missing file leaves
// the list empty and ShowPointer on.
void LoadCloneApplications();
// Appends the entries that the bytes of such a file give, by the same rules,
// and takes ShowPointer from them.
void LoadCloneApplicationsFromBytes(std::string_view Bytes);
// Replaces the file with the whole list. Raises EIniFileError ("Unable to
// write to <path>") on failure; the previous file then stays as it was.
void SaveCloneApplications();
// The bytes a save writes for the whole list.
std::string CloneApplicationsToBytes();
// The first entry named exactly ExeName (case-sensitive), or nullptr. Names
// are compared in the form autoclone.ini gives them back (blanks at the ends
// dropped, line breaks replaced).
PCloneApplication FindCloneApplication(const std::u16string& ExeName);
// Appends an entry unless FindCloneApplication finds one; the entry holds the
// name in the file's form.
void AddCloneApplication(const std::u16string& ExeName, const TBooleans& AutoDisplays);
// Empties the list and turns ShowPointer back on.
void FreeCloneApplications();

// The shape's keys as the file holds them, and back. A value that cannot be
// read is the default for its key.
void ReadCloneShape(const TIniFile& Ini, const std::u16string& Section, TCloneShape& Shape);
void WriteCloneShape(TIniFile& Ini, const std::u16string& Section, const TCloneShape& Shape);

// "1" per set flag, "0" per clear one, monitor 0 first.
std::u16string BooleansToString(const TBooleans& Flags);
// One flag per character: "0" is false, anything else true.
TBooleans StringToBooleans(const std::u16string& Text);

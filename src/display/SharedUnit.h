// Facts about one window and about the user's system.
#pragma once

#include "platform/Platform.h"

#include <string>

using Platform::NativeUInt;

// The longest title the window list shows.
constexpr size_t MaxWindowTitleLength = 511;

// The window's title, cut to its first 511 characters; empty for a window
// without title or one that has vanished.
std::u16string GetWindowTitle(NativeUInt Wnd);
// The name an automatic clone's rule matches: the executable file name (no
// folder) of the process that made the window; where the desktop tells no
// process, the application's id; empty when neither can be found.
std::u16string GetWindowExeName(NativeUInt Wnd);

// Shell folder ids that this program asks for.
constexpr int CSIDL_APPDATA = 26;

// The file-system path of a special folder, no trailing separator; empty for
// a folder this platform does not know.
std::u16string GetSpecialFolderPath(int CSIDL);
// The per-user application-data folder.
std::u16string GetAppDataPath();

class QFont;
class QWidget;

// The handle by which the platform knows one of the program's own windows;
// makes the native window when it has none yet.
NativeUInt OwnWindowHandle(QWidget* Form);

// Gives Font the system's interface font, else the default GUI font.
void SetIconTitleFont(QFont& Font);
// Gives Font the platform's default interface font.
void SetDefaultGuiFont(QFont& Font);
class QIcon;
class QPushButton;

// The designed width, or more where the caption needs it (a longer
// translation, a font that is wider at another scale).
int FittedWidth(const QPushButton* Button, int DesignedWidth);

// The program's icon, for windows, the tray and the About box.
QIcon ProductIcon();

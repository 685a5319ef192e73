// Start-up and shutdown of the program, the single-instance rule, the user's
// language, and how errors that reach the event loop are shown.
#pragma once

#include "platform/ChooseDesktop.h"

#include <cstdint>

// The user's language (a Windows language id), read once at start-up.
extern std::uint32_t UserLocale;
// Another instance was running when this one started.
extern bool AlreadyRunning;

// Takes the instance marker and the user's language.
void InitializeStartUnit();
// Gives the instance marker back.
void FinalizeStartUnit();

class TMainForm;
// Wakes the event loop when the desktop changes, and sends what is queued
// before the loop sleeps.
void WatchDesktop(TMainForm& MainForm);

// Whether live window images can be shown on this desktop.
bool IsCompositionEnabled();

class QWidget;
class QString;
// An error box with Text shown as plain text; returns once it is closed.
void ShowErrorBox(QWidget* Parent, const QString& Text);

// Shows the exception being handled in an error box, once the event loop is
// free to, and lets the program carry on.
void ReportCurrentException();
// An error box is up: the window list waits until it is dismissed.
bool IsShowingError();

// The whole program on the desktop layer chosen for this session: start-up
// order, event loop, shutdown. Hidden: the main window starts in the tray,
// where there is one. Returns the exit code: 0, or 1 when no display server
// could be reached at all.
int RunTwinpane(int Argc, char** Argv, Platform::TDesktopChoice Desktop, bool Hidden = false);

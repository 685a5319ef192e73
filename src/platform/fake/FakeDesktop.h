// The test-facing side of the in-memory desktop: tests build the desktop that
// the program then sees through Platform.h.
#pragma once

#include "../Platform.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace FakeDesktop {

using Platform::NativeUInt;
using Platform::TMonitorId;
using Platform::TRect32;

struct TFakeWindow {
    NativeUInt Handle = 0; // assigned by AddWindow when 0
    bool Visible = true;
    NativeUInt Parent = 0;
    NativeUInt Owner = 0;
    std::u16string ClassName = u"Window";
    std::u16string Title{};
    std::uint32_t ProcessId = 0;
    // What a desktop that tells no process names the application by.
    std::u16string AppId{};
    std::int32_t Width = 640; // the client area, what a thumbnail mirrors
    std::int32_t Height = 480;
};

struct TThumbnail {
    NativeUInt Id = 0;
    NativeUInt Destination = 0;
    NativeUInt Source = 0;
    bool Registered = false; // false once unregistered
    int UpdateCount = 0;
    Platform::TThumbnailProperties Properties; // the last ones sent
    Platform::TThumbnailTrouble Trouble = Platform::TThumbnailTrouble::None;
};

// Forgets everything: no windows, processes, monitors, thumbnails or markers;
// live mirroring available; language 0x0409; folders empty.
void Reset();

// Adds a window below all others (the enumeration lists windows topmost first)
// and returns its handle.
NativeUInt AddWindow(TFakeWindow Window);
// Closes a window: it leaves the enumeration, and its handle reads as vanished.
void CloseWindow(NativeUInt Handle);
// The window's record, to change any fact in place; nullptr when closed.
TFakeWindow* FindWindow(NativeUInt Handle);
void SetTitle(NativeUInt Handle, const std::u16string& Title);
void SetVisible(NativeUInt Handle, bool Visible);
// Puts a window on top of all others.
void RaiseWindow(NativeUInt Handle);
// Every window, topmost first.
std::vector<NativeUInt> Windows();

// Starts a process running the given executable (file name, no folder) and
// returns its id; EndProcess makes its executable name unreadable.
std::uint32_t StartProcess(const std::u16string& ExeName);
void EndProcess(std::uint32_t ProcessId);
// Shorthand: a visible top-level window of a new process.
NativeUInt AddAppWindow(const std::u16string& Title, const std::u16string& ExeName);

// Monitors, listed in the order in which they were added unless reordered.
TMonitorId AddMonitor(TRect32 Bounds);
void RemoveMonitor(TMonitorId Id);
void MoveMonitor(TMonitorId Id, TRect32 Bounds);
void SetMonitorOrder(const std::vector<TMonitorId>& Order);
// The class name the program gave one of its own windows.
std::u16string OwnClassName(NativeUInt Wnd);
// The monitor each window was asked to cover (CoverMonitor), if any.
TMonitorId CoveredMonitor(NativeUInt Wnd);

void SetAppDataFolder(const std::u16string& Folder);
void SetInstallFolder(const std::u16string& Folder);
// The program's executable (/usr/bin/twinpane after Reset).
void SetExecutablePath(const std::u16string& Path);
void SetUserLangId(std::uint16_t LangId);
void SetLiveMirroringAvailable(bool Available);
// How the desktop offers global shortcuts (the program's own after Reset);
// a combination held elsewhere is refused; the combinations bound now; a
// press of one, false when it is not bound.
void SetShortcutService(Platform::TShortcutService Service);
void HoldShortcutElsewhere(const std::string& Keys);
std::vector<std::pair<std::string, std::string>> BoundShortcuts();
bool PressShortcut(const std::string& Keys);
// The window the desktop says has the focus (0 after Reset).
void SetActiveWindow(NativeUInt Handle);
// Whether thumbnails offer the sharp filter (they do after Reset).
void SetMirrorFilterChoosable(bool Choosable);
// Whether a system tray is there (it is after Reset); call NotifyChange to
// have the program look.
void SetSystemTrayAvailable(bool Available);
// The device-pixel size the platform reports for one of the program's own
// windows; without one it cannot tell.
void SetClientSize(NativeUInt Wnd, std::int32_t Width, std::int32_t Height);

// Every thumbnail registered since Reset, in order of registration.
const std::vector<TThumbnail>& Thumbnails();
// The thumbnails currently registered.
std::vector<TThumbnail> ActiveThumbnails();

// The desktop gives up on a thumbnail's image (or takes it up again), and
// says so at the next event.
void SetThumbnailTrouble(NativeUInt Thumbnail, Platform::TThumbnailTrouble Trouble);

// The window list cannot be known (or can again): the enumeration reads
// empty meanwhile, and the change is said at the next event.
void SetWindowListTrouble(Platform::TWindowListTrouble Trouble);

// Names of the instance markers currently held.
std::vector<std::u16string> InstanceMarkers();

// How often the program enumerated the desktop's windows.
int EnumerationCount();
// How often the program handled the desktop's events when its descriptor woke
// it; a write to Platform::EventDescriptor() alone wakes it with no change, as
// a damaged window does.
int DispatchCount();
// Makes the next DispatchEvents/FlushEvents report a change, and the event
// descriptor readable.
void NotifyChange();

} // namespace FakeDesktop

// The operating-system seam. Everything the program asks of the desktop, the
// processes, the monitors and the file system goes through these functions.
// The desktop's windows, monitors, mirrors and events are asked of the desktop
// layer chosen at start-up (DesktopLayer.h); the rest is the operating
// system's (platform/posix). The unit and widget tests link platform/fake in
// place of both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// A window handle, thumbnail id or marker handle; 0 means none. A window's
// handle names one life of the window: where the display server hands the
// same id to a new window after the old one closed, the new one gets a new
// handle and the old handle reads as vanished.
using NativeUInt = std::uintptr_t;

// Separator of the paths this platform hands out and accepts.
constexpr char16_t PathDelimiter = u'/';

// ---------------------------------------------------------------------------
// Top-level windows. A window that has vanished reads as not visible, with no
// parent or owner, an empty class and title and process id 0; none of these
// calls ever fails for a stale handle.

// Every top-level window of the desktop, topmost first.
std::vector<NativeUInt> EnumTopLevelWindows();
// Shown on the desktop; a minimised window counts as visible.
bool WindowIsVisible(NativeUInt Wnd);
// The window this one is a child of, where the platform lists child windows
// among the top-level ones (on Windows, a child window). On X11 the listed
// windows are client windows, which have none: always 0.
NativeUInt WindowParent(NativeUInt Wnd);
// The window this one belongs to, such as a dialog's main window (on X11,
// WM_TRANSIENT_FOR); 0 for none.
NativeUInt WindowOwner(NativeUInt Wnd);
std::u16string WindowClassName(NativeUInt Wnd);
// The whole title; callers cut it to their own limit.
std::u16string WindowTitle(NativeUInt Wnd);
// Id of the process that created the window; 0 when unknown.
std::uint32_t WindowProcessId(NativeUInt Wnd);
// File name (no folder) of the executable of a running process; empty when
// the process has ended or cannot be inspected.
std::u16string ProcessExeName(std::uint32_t ProcessId);
// The name the desktop gives the window's application where it tells no
// process (a Wayland app id, on compositors that keep processes to
// themselves); empty where it tells them.
std::u16string WindowAppId(NativeUInt Wnd);

// The handle by which the platform knows one of the program's own windows:
// WinId is Qt's native id of the window, QtWindow its QWindow. (Qt's Wayland
// windows all have the id 1.)
NativeUInt OwnWindowHandle(std::uintptr_t WinId, const void* QtWindow);

// Brings one of the program's own windows back from minimised and makes it
// the active one, where the toolkit cannot (Wayland).
void RestoreOwnWindow(NativeUInt Wnd);

// Gives one of the program's own windows a class name by which the window list
// recognises it (clones).
void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName);

// The client area of one of the program's own windows in the display's device
// pixels (which differ from Qt's logical pixels on a scaled desktop); false
// when the platform cannot tell.
bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height);

// Why the desktop's window list cannot be known now; the list reads empty
// meanwhile, and comes back by itself once the cause has gone.
enum class TWindowListTrouble {
    None,
    // GNOME Shell lists windows only through the program's shell extension,
    // which was turned off while the program ran.
    GnomeExtensionOff,
};
TWindowListTrouble WindowListTrouble();

// ---------------------------------------------------------------------------
// Monitors. Rectangles are in the display's device pixels.

struct TRect32 {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend bool operator==(const TRect32&, const TRect32&) = default;
};

// A monitor's identity for the whole run: it survives the platform re-creating
// its monitor objects and is never reused for another monitor.
using TMonitorId = std::uint64_t;

struct TMonitor {
    TMonitorId Id = 0;
    TRect32 Bounds; // full area, not the work area
};

// The monitors known now, in the platform's own order, read anew each call.
std::vector<TMonitor> Monitors();
// The current full area of one monitor; false when it is gone.
bool MonitorBounds(TMonitorId Id, TRect32& Bounds);
// Asks the window manager to let Wnd cover the monitor, above panels and
// docks (a clone, the identification overlay).
void CoverMonitor(NativeUInt Wnd, TMonitorId Id);

// ---------------------------------------------------------------------------
// Session facts.

// Creates the named marker of a running instance for this user and session.
// AlreadyExists tells whether another live process holds it. Returns 0 when
// no marker could be made; the caller then runs as the only instance.
// The marker is per user and per display, however the display is spelled.
NativeUInt CreateInstanceMarker(const std::u16string& Name, bool& AlreadyExists);
void CloseInstanceMarker(NativeUInt Marker);
// Asks the instance that holds the named marker to show itself, handing on
// the activation token this start was launched with (XDG_ACTIVATION_TOKEN),
// with which a Wayland compositor lets that instance take the focus; false
// when it could not be reached.
bool SignalInstance(const std::u16string& Name);
// A descriptor of a marker of ours that becomes readable when another start
// signalled; -1 when there is none.
int InstanceSignalDescriptor(NativeUInt Marker);
// Takes the signals that have arrived; true when at least one came from a
// process of this user and asked the instance to show itself. A command
// (SendInstanceCommand) of this user is given to Answer, whose reply goes
// back; another user's connection is closed unread.
bool ReceiveInstanceSignals(NativeUInt Marker,
                            const std::function<std::string(const std::string&)>& Answer = {});
// Hands Command to the instance that holds the named marker and waits for
// its reply; false when no instance listens, or it did not answer in time.
bool SendInstanceCommand(const std::u16string& Name, const std::string& Command,
                         std::string& Reply);
// The activation token that the last signal handed on, once; empty when it
// had none.
std::string TakeActivationToken();

// Whether a system tray is there to take the program's icon now (an XEmbed
// tray manager on X11). A tray that comes or goes is reported through
// DispatchEvents like a change of windows.
bool SystemTrayAvailable();

// The user's language as a Windows language id (LANGID); 0x0409 when unknown.
std::uint16_t UserDefaultLangId();

// The per-user application-data folder, without a trailing separator.
std::u16string AppDataFolder();
// The folder that holds the program's shipped data (its "Messages" folder).
std::u16string InstallFolder();
// The running program's executable, by its full path; empty when unknown.
std::u16string ExecutablePath();

// What a bug report needs to know of this session, as plain text, a fact a
// line: the desktop layer in use, the display server or compositor and what it
// offers, and each clone's image (its stream's format and buffers, the frames
// shown).
std::u16string DetailsForReport();

// ---------------------------------------------------------------------------
// Live mirroring of one window into another ("thumbnails").

// True exactly when thumbnails can be shown.
bool LiveMirroringAvailable();
// The window with the focus; never one of the program's own, for which the
// one that had the focus before it. 0 when the desktop tells none.
NativeUInt ActiveWindow();
// Whether a thumbnail paints its whole destination window, black bars
// included (X11); where not, the window paints itself black around it.
bool MirrorPaintsWholeWindow();

// What a thumbnail shows while it is registered.
enum class TThumbnailState : std::uint8_t {
    Live,   // the source as it is now
    Frozen, // the image it showed when frozen; no frame of the source is taken meanwhile
    Blank,  // black; no frame of the source is taken meanwhile
};

struct TThumbnailProperties {
    // Destination rectangle in the destination's client coordinates, for the
    // image as it is shown: of the region, turned and mirrored. It may reach
    // beyond the destination, which then shows the part inside.
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool Visible = false;
    // Mirror only the source's client area, without frame or invisible borders.
    bool SourceClientAreaOnly = false;
    // Draw the mouse pointer where it is over the source (over the region).
    bool ShowPointer = false;
    // The part of the source that is shown, in the source's pixels (those of
    // QueryThumbnailSourceSize) from the top left of its client area; all of
    // it while RegionWidth or RegionHeight is 0. A source found smaller than
    // the region shows the part of the region that it still has.
    std::int32_t RegionLeft = 0;
    std::int32_t RegionTop = 0;
    std::int32_t RegionWidth = 0;
    std::int32_t RegionHeight = 0;
    // The region turned clockwise by 0, 90, 180 or 270 degrees, and then,
    // when Mirrored, with left and right swapped as the viewer sees it.
    std::int32_t Rotation = 0;
    bool Mirrored = false;
    // Nearest-neighbour scaling, where the desktop lets the program choose
    // (MirrorFilterChoosable); else the desktop's own smooth scaling.
    bool Sharp = false;
    TThumbnailState State = TThumbnailState::Live;
    friend bool operator==(const TThumbnailProperties&, const TThumbnailProperties&) = default;
};

// Whether a thumbnail scales with the filter that Sharp chooses; where not,
// the desktop always smooths a scaled image.
bool MirrorFilterChoosable();

// Starts mirroring Source into Destination. Returns the thumbnail's id, or 0
// when refused (the source is gone, no live mirroring).
NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source);
bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width, std::int32_t& Height);
void UpdateThumbnailProperties(NativeUInt Thumbnail, const TThumbnailProperties& Properties);
// Stops the mirror and frees everything it holds.
void UnregisterThumbnail(NativeUInt Thumbnail);

// Why a thumbnail shows nothing new: its image stopped, or the desktop has
// given up on it.
enum class TThumbnailTrouble {
    None,
    NotLive,             // the image stopped a while ago; a new one is being asked for
    NoStream,            // the desktop refused or ended the window's image
    SoftwareCompositing, // KWin composites without OpenGL, and then streams no window
};
TThumbnailTrouble QueryThumbnailTrouble(NativeUInt Thumbnail);
// Shows a notice over the thumbnail's image, or none for an empty text; false
// when the platform does not, and the destination window shows it itself
// (where the image is not drawn over the window's own content).
bool ShowThumbnailNotice(NativeUInt Thumbnail, const std::u16string& Text);
// Outlines Area of the destination (device pixels) over the thumbnail's
// image, or nothing for an empty area; false when the platform does not, and
// the destination window draws the outline itself.
bool ShowThumbnailOutline(NativeUInt Thumbnail, const TRect32& Area);

// ---------------------------------------------------------------------------
// Global shortcuts: key combinations that reach the program wherever the
// focus is. Combinations are in Qt's portable text ("Ctrl+Alt+2").

enum class TShortcutService {
    None,    // the desktop offers clients none (the standard protocols)
    Program, // the layer takes the keys itself (a grab on X11)
    Desktop, // the desktop's own service, where the user may change them too
};
TShortcutService ShortcutService();
// What each action is called in the user's language, where the desktop's own
// shortcut settings list the program's actions; for the next BindShortcuts.
void NameShortcuts(const std::vector<std::pair<std::string, std::u16string>>& Captions);
// Binds each action's combination, replacing those bound before; returns the
// actions whose combination could not be had (another client holds it).
std::vector<std::string> BindShortcuts(
    const std::vector<std::pair<std::string, std::string>>& ActionKeys);
// The actions whose keys were pressed since the last call; a press is also
// reported through DispatchEvents as a change.
std::vector<std::string> TakeShortcutPresses();

// ---------------------------------------------------------------------------
// Desktop events. The program's event loop watches the descriptor and calls
// DispatchEvents when it is readable, and FlushEvents before it sleeps.

// A file descriptor that becomes readable when the desktop changed; -1 when the
// platform has none to offer.
int EventDescriptor();
// Handles everything that has arrived. True when windows or monitors may have
// changed since the last call.
bool DispatchEvents();
// Sends what is still queued and handles events that arrived with replies, so
// that the loop may sleep. True when windows or monitors may have changed.
bool FlushEvents();

// ---------------------------------------------------------------------------
// Files. Paths are UTF-16; the platform converts them to its own encoding.

bool FileExists(const std::u16string& Path);
// Creates a folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::u16string& Folder);
// Reads a whole file; false when it cannot be read.
bool ReadFileBytes(const std::u16string& Path, std::string& Bytes);
// Replaces a file's content as a whole: the file holds either its old content
// or all of Bytes, never a mixture, even if the process dies meanwhile. On
// failure the old file is left as it was and nothing else is left behind.
bool ReplaceFileBytes(const std::u16string& Path, const std::string& Bytes);
// Removes a file; true when it is gone afterwards (also when it never was).
bool RemoveFile(const std::u16string& Path);
// Names of the regular files (or links to them) in Folder, sorted by name.
std::vector<std::u16string> ListFiles(const std::u16string& Folder);

} // namespace Platform

/*
 * Plays the user of a wlroots desktop through two separate ways in. Pointer input goes over a
 * Wayland connection of its own, set up in the constructor and kept until destruction; after each
 * move or click a roundtrip waits until the compositor has handled the requests. Window lists and
 * pictures come from swaymsg and grim, run anew for each call in the desktop's environment. When
 * the pointer can't be had, MoveTo and Click do nothing, but Windows and Output don't depend on
 * it.
 */
#include "WlrootsUser.h"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstring>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace TestWlroots {

namespace {

// Starts from an empty environment, so the variables of the tester's own session, such as DISPLAY,
// don't reach the tools. PATH comes last and replaces one set by the desktop.
QProcessEnvironment EnvironmentOf(const TWlrootsDesktop& Desktop) {
    QProcessEnvironment Env;
    for (const auto& [Name, Value] : Desktop.Environment())
        Env.insert(QString::fromStdString(Name), QString::fromStdString(Value));
    Env.insert("PATH", qEnvironmentVariable("PATH"));
    return Env;
}

// The program's output, or nothing when it failed.
std::optional<QByteArray> StandardOutput(const TWlrootsDesktop& Desktop, const QString& Program,
                                         const QStringList& Args) {
    QProcess Process;
    Process.setProcessEnvironment(EnvironmentOf(Desktop));
    Process.start(Program, Args);
    // Also false when the program could not be started. One still running after 10 seconds is
    // killed as Process goes out of scope.
    if (!Process.waitForFinished(10000) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0)
        return std::nullopt;
    return Process.readAllStandardOutput();
}

// Walks the tree depth first and hands the output's name down: for output HEADLESS-2, workspace,
// window, the name set at the first level reaches the window unchanged.
void Collect(const QJsonObject& Node, const std::string& Output,
             std::vector<TSwayWindow>& Windows) {
    const QString Type = Node["type"].toString();
    const std::string Here = Type == "output" ? Node["name"].toString().toStdString() : Output;
    // Containers that only arrange others are of type "con" too, but have no pid; they are not
    // listed, though their children are still visited.
    if ((Type == "con" || Type == "floating_con") && Node.contains("pid")) {
        const QJsonObject Rect = Node["rect"].toObject();
        // A key that is missing or null reads as an empty string, zero or false. Both of sway's
        // fullscreen modes, 1 and 2, count as fullscreen.
        Windows.push_back({Node["name"].toString().toStdString(),
                           Node["app_id"].toString().toStdString(),
                           static_cast<pid_t>(Node["pid"].toInt()),
                           QRect(Rect["x"].toInt(), Rect["y"].toInt(), Rect["width"].toInt(),
                                 Rect["height"].toInt()),
                           Node["fullscreen_mode"].toInt() != 0, Node["focused"].toBool(), Here});
    }
    // Floating windows hang in a list of their own; without it, those the desktop's configuration
    // makes float would be missed.
    for (const char* Children : {"nodes", "floating_nodes"})
        for (const QJsonValue Child : Node[Children].toArray())
            Collect(Child.toObject(), Here, Windows);
}

} // namespace

TWlrootsUser::TWlrootsUser(const TWlrootsDesktop& Desktop) : FDesktop(Desktop) {
    FDisplay = wl_display_connect(Desktop.Socket().c_str());
    if (!FDisplay)
        return;
    FRegistry = wl_display_get_registry(FDisplay);
    // Static because libwayland keeps the pointer to the listener. The data it is given is the
    // address of FManager, so the object must stay where it is.
    static const wl_registry_listener Listener = {
        [](void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
           std::uint32_t) {
            if (std::strcmp(Interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                *static_cast<zwlr_virtual_pointer_manager_v1**>(Data) =
                    static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
                        Registry, Name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(FRegistry, &Listener, &FManager);
    // This roundtrip delivers the globals, and FManager is set during it. The second one has the
    // compositor handle the new pointer before the constructor returns.
    wl_display_roundtrip(FDisplay);
    if (FManager)
        FPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(FManager, nullptr);
    wl_display_roundtrip(FDisplay);
}

// The proxies go first, while their connection still exists; what was never obtained is null and
// skipped.
TWlrootsUser::~TWlrootsUser() {
    if (FPointer)
        zwlr_virtual_pointer_v1_destroy(FPointer);
    if (FManager)
        zwlr_virtual_pointer_manager_v1_destroy(FManager);
    if (FRegistry)
        wl_registry_destroy(FRegistry);
    if (FDisplay)
        wl_display_disconnect(FDisplay);
}

// Absolute positions are fractions of the whole layout: both outputs side by
// side.
void TWlrootsUser::MoveTo(int X, int Y) {
    if (!FPointer)
        return;
    // With outputs of 1280x720 the extent is 2560x720, so X = 1920 is three quarters across: 640
    // pixels into HEADLESS-2. FTime is a made-up clock that puts each event 10 ms after the last.
    zwlr_virtual_pointer_v1_motion_absolute(FPointer, FTime += 10, static_cast<std::uint32_t>(X),
                                            static_cast<std::uint32_t>(Y),
                                            static_cast<std::uint32_t>(2 * FDesktop.Width()),
                                            static_cast<std::uint32_t>(FDesktop.Height()));
    zwlr_virtual_pointer_v1_frame(FPointer);
    wl_display_roundtrip(FDisplay);
}

void TWlrootsUser::Click(int X, int Y) {
    if (!FPointer)
        return;
    MoveTo(X, Y);
    // Press and release each get their own frame, so they arrive as separate events after the
    // move.
    for (const auto State : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(FPointer, FTime += 10, BTN_LEFT, State);
        zwlr_virtual_pointer_v1_frame(FPointer);
    }
    wl_display_roundtrip(FDisplay);
}

std::vector<TSwayWindow> TWlrootsUser::Windows() const {
    std::vector<TSwayWindow> Windows;
    if (FDesktop.Compositor() != TCompositor::Sway)
        return Windows;
    const auto Tree = StandardOutput(FDesktop, "swaymsg", {"-r", "-t", "get_tree"});
    // A failed swaymsg gives the same empty list as a desktop without windows.
    if (Tree)
        Collect(QJsonDocument::fromJson(*Tree).object(), {}, Windows);
    return Windows;
}

QImage TWlrootsUser::Output(int Index) const {
    QTemporaryDir Folder;
    const QString File = Folder.filePath("output.png");
    // The folder and the file in it vanish on return, so the picture is loaded into memory before
    // that.
    if (!StandardOutput(FDesktop, "grim", {"-o", QStringLiteral("HEADLESS-%1").arg(Index), File}))
        return {};
    // grim reads a scaled output in its device pixels.
    const QImage Picture = QImage(File).convertToFormat(QImage::Format_RGB32);
    const QSize Logical(FDesktop.Width(), FDesktop.Height());
    // At scale 2 a 2560x1440 picture becomes 1280x720, so callers can use logical coordinates at
    // either scale. A picture that could not be loaded stays null.
    return Picture.size() == Logical ? Picture : Picture.scaled(Logical);
}

} // namespace TestWlroots

// The GNOME Shell extension's window list (data/gnome-shell): the shell's
// windows, topmost first, read again whenever the extension says that
// something changed. Nothing polls.
#pragma once

#include "../Platform.h"
#include "../wayland/WaylandLayer.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform::Gnome {

// Geometry is the window's frame.
struct TShellWindow : Wayland::TWindowFacts {
    // What Mutter's screen cast takes as the window's id.
    std::uint64_t Id = 0;
    // Whether the taskbar and the overview show it.
    bool Listed = false;
    std::uint64_t TransientFor = 0;
    bool Minimized = false;
    bool Focused = false;
};

// How the extension answered the first time.
enum class TShellAnswer {
    Windows,
    // Nobody owns its name: it is not installed, or not enabled.
    Missing,
    // It answers another copy of the program only.
    Refused,
    // It owns its name but gave no usable answer.
    Failed,
};

class TShellWindows final : public QObject {
    Q_OBJECT
public:
    static const QString BusName;

    // OnChanged runs after each new list has arrived.
    explicit TShellWindows(std::function<void()> OnChanged);

    // Reads the list once, waiting for the answer, and from then on follows
    // the extension's signal. Error holds the bus's message when it failed.
    TShellAnswer Load(std::string& Error);

    const std::vector<TShellWindow>& Stacked() const { return FWindows; }
    // False while the extension is gone (turned off, or the shell restarts):
    // the list is empty then, and read anew once it is back.
    bool Available() const { return FAvailable; }
    const TShellWindow* Find(std::uint64_t Id) const;
    // The window with the focus, or the one that had it before one of the
    // program's own took it; 0 when none is listed.
    std::uint64_t LastFocused() const { return Find(FLastFocused) ? FLastFocused : 0; }

private slots:
    void Ask();
    void Gone();

private:
    void Take(const QVariant& Answer);

    std::function<void()> FOnChanged;
    std::vector<TShellWindow> FWindows;
    // Id to place in FWindows.
    std::unordered_map<std::uint64_t, std::size_t> FIndex;
    // An answer still to come: a change meanwhile asks again once it has.
    bool FAsking = false;
    bool FAvailable = true;
    bool FAskAgain = false;
    std::uint64_t FLastFocused = 0;
};

// GNOME Shell's major version ("50.5" is 50), asked once and waited for; 0
// when the shell does not say.
int ShellMajorVersion();

} // namespace Platform::Gnome

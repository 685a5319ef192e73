#include "GnomeDesktop.h"

#include "WaitFor.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TestGnome {

namespace {

namespace fs = std::filesystem;

// Used as the folder name too: GNOME Shell expects an extension in a folder named after its UUID.
constexpr const char* Uuid = TWINPANE_GNOME_EXTENSION_UUID;

// gnome-shell reads its settings from this file, written before it starts:
// the extension enabled, no animations, and no overview opened by a pointer
// in the top left corner.
constexpr const char* Settings = R"([org/gnome/shell]
enabled-extensions=['@UUID@']
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/interface]
enable-animations=false
enable-hot-corners=false
)";

// Fractional scales need monitors laid out in logical pixels, which Mutter
// still calls experimental.
constexpr const char* ScaledSettings = R"(
[org/gnome/mutter]
experimental-features=['scale-monitor-framebuffer']
)";

// A scale as Mutter reads it: a point before the fraction, whatever the locale.
std::string ScaleText(double Scale) {
    std::ostringstream Text;
    Text.imbue(std::locale::classic());
    Text << Scale;
    return Text.str();
}

} // namespace

std::string BuiltExtension() {
    return TWINPANE_TEST_GNOME_EXTENSION;
}

TGnomeDesktop::TGnomeDesktop(int Width, int Height, double Scale)
    : TWaylandDesktop("twinpane-gnome", "GNOME", true), FWidth(Width), FHeight(Height),
      FScale(Scale) {
    try {
        const std::string Extensions = Home() + "/.local/share/gnome-shell/extensions";
        fs::create_directories(Extensions);
        fs::copy(BuiltExtension(), Extensions + "/" + Uuid, fs::copy_options::recursive);
        const std::string SettingsFolder = Home() + "/.config/glib-2.0/settings";
        fs::create_directories(SettingsFolder);
        std::string Text = Settings;
        Text.replace(Text.find("@UUID@"), 6, Uuid);
        if (Scale != 1)
            Text += ScaledSettings;
        std::ofstream(SettingsFolder + "/keyfile") << Text;
        FServiceEnvironment["GSETTINGS_BACKEND"] = "keyfile";
        FEnvironment["GSETTINGS_BACKEND"] = "keyfile";

        const std::string Size = std::to_string(std::lround(Width * Scale)) + "x" +
                                 std::to_string(std::lround(Height * Scale));
        StartCompositor("gnome-shell",
                        {"gnome-shell", "--headless", "--wayland", "--no-x11", "--wayland-display",
                         FEnvironment.at("WAYLAND_DISPLAY"), "--virtual-monitor", Size,
                         "--virtual-monitor", Size},
                        {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, [this] { return ShellReady(); });
        if (Scale != 1 && !ScaleMonitors())
            throw std::runtime_error("the monitors could not be scaled by " + ScaleText(Scale));
        if (!CloseOverview())
            throw std::runtime_error("the overview did not stay closed");
    } catch (const std::exception& E) {
        Fail(E);
    }
}

// As the Settings do: Mutter's display configuration, asked for its state
// (whose serial a change names, and each monitor's current mode), is given
// both monitors side by side at the scale, for this session.
bool TGnomeDesktop::ScaleMonitors() const {
    // $1: the scale, $2: the second monitor's left edge.
    static const char* Script = R"(set -e
config() {
    gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
        --object-path /org/gnome/Mutter/DisplayConfig \
        --method org.gnome.Mutter.DisplayConfig."$@"
}
state=$(config GetCurrentState)
serial=$(printf %s "$state" | sed -n 's/^(uint32 \([0-9]*\),.*/\1/p')
mode() { printf %s "$state" | sed -n "s/.*('$1', [^)]*), \[('\([^']*\)'.*/\1/p"; }
m0=$(mode Meta-0)
m1=$(mode Meta-1)
test -n "$serial" -a -n "$m0" -a -n "$m1"
config ApplyMonitorsConfig "$serial" 1 \
    "[(0, 0, $1, uint32 0, true, [('Meta-0', '$m0', @a{sv} {})]),
      ($2, 0, $1, uint32 0, false, [('Meta-1', '$m1', @a{sv} {})])]" '@a{sv} {}'
)";
    return RunService({"sh", "-c", Script, "sh", ScaleText(FScale), std::to_string(FWidth)});
}

// Closed too early, the overview opens after all: it is closed until it stays
// closed for a second.
bool TGnomeDesktop::OverviewActive() const {
    // The pipe needs a shell, and its status is grep's. A call that fails prints no "true", so a
    // shell that does not answer counts as one with its overview closed.
    return RunService({"sh", "-c",
                       "gdbus call --session --dest org.gnome.Shell --object-path "
                       "/org/gnome/Shell --method org.freedesktop.DBus.Properties.Get "
                       "org.gnome.Shell OverviewActive | grep -q true"});
}

bool TGnomeDesktop::OpenOverview() {
    RunService({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Set",
                "org.gnome.Shell", "OverviewActive", "<true>"});
    return TestSupport::WaitFor([this] { return OverviewActive(); }, std::chrono::seconds(5));
}

bool TGnomeDesktop::CloseOverview() {
    const auto Closed = [this] { return !OverviewActive(); };
    // One round asks for the overview to close, gives it 2 seconds to do so and then watches for 1
    // second whether it opens again. The inner wait succeeds on reopening, hence the negation, and
    // a failed round is repeated for up to 30 seconds.
    return TestSupport::WaitFor(
        [&] {
            RunService({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                        "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Set",
                        "org.gnome.Shell", "OverviewActive", "<false>"});
            return TestSupport::WaitFor(Closed, std::chrono::seconds(2)) &&
                   !TestSupport::WaitFor([&] { return !Closed(); }, std::chrono::seconds(1));
        },
        std::chrono::seconds(30));
}

// Up once the shell has ended its start-up and answers on the bus with its
// extensions loaded. Its start-up ends when the overview it opens has been
// laid out once; an overview closed before that keeps the shell starting for
// good: it ignores its shortcuts, keeps windows to the first monitor and
// shows no background on the others. The extensions come before that end,
// the log line after it.
bool TGnomeDesktop::ShellReady() const {
    if (!TestWayland::Accepts(Socket()) || !ExtensionAnswers())
        return false;
    std::ifstream Log(Folder() + "/compositor.log");
    for (std::string Line; std::getline(Log, Line);)
        if (Line.find("GNOME Shell started at") != std::string::npos)
            return true;
    return false;
}

bool TGnomeDesktop::ExtensionAnswers() const {
    // GetNameOwner gives an error for a name without an owner, so success means that the extension
    // holds its name.
    return RunService({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                       "--object-path", "/org/freedesktop/DBus", "--method",
                       "org.freedesktop.DBus.GetNameOwner", "org.example.Twinpane.Shell"});
}

bool TGnomeDesktop::SetExtensionEnabled(bool Enabled) {
    // Success here means only that the shell took the call; the wait below sees the bus name come
    // or go.
    if (!RunService({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                     "/org/gnome/Shell", "--method",
                     Enabled ? "org.gnome.Shell.Extensions.EnableExtension"
                             : "org.gnome.Shell.Extensions.DisableExtension",
                     Uuid}))
        return false;
    return TestSupport::WaitFor([&] { return ExtensionAnswers() == Enabled; });
}

} // namespace TestGnome

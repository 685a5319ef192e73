#include "KWinDesktop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TestKWin {

namespace {

namespace fs = std::filesystem;

// KWin matches the first word of Exec as QProcess::splitCommand splits it:
// double quotes group, three of them make one quote, backslashes are plain.
// The desktop file itself escapes backslashes once.
std::string ExecValue(const std::string& Path) {
    if (Path.find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("line break in program path");
    if (Path.find_first_of(" \t\"\\") == std::string::npos)
        return Path;
    std::string Value = "\"";
    for (const char C : Path)
        Value += C == '"'    ? std::string("\"\"\"")
                 : C == '\\' ? std::string("\\\\")
                             : std::string(1, C);
    return Value + "\"";
}

// KWin's desktop file cache (KService's) looks at the folders at most every
// 1.5 s: past that, the first lookup after a change sees it.
void WaitForServiceCache() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
}

// The major version of the KWin at Path ("kwin 6.3.6", "kwin_wayland 5.27.5").
int KWinMajor(const std::string& Path) {
    FILE* Out = ::popen(("'" + Path + "' --version 2>/dev/null").c_str(), "r");
    if (!Out)
        return 0;
    char Line[128] = "";
    const bool Read = std::fgets(Line, sizeof Line, Out) != nullptr;
    ::pclose(Out);
    const char* Space = Read ? std::strchr(Line, ' ') : nullptr;
    return Space ? std::atoi(Space + 1) : 0;
}

// KF6 finds desktop entries, and so KWin its grants, only through an
// applications menu; a Plasma session has one, a bare KWin none.
void WriteApplicationsMenu(const std::string& ConfigHome) {
    fs::create_directories(ConfigHome + "/menus");
    std::ofstream(ConfigHome + "/menus/applications.menu")
        << "<Menu><Name>Applications</Name><DefaultAppDirs/>"
           "<Include><All/></Include></Menu>\n";
}

// KWin 6's --scale makes the virtual outputs' mode larger and leaves them at
// scale 1; its output configuration scales them. Both outputs get a mode of
// Width x Height device pixels at Scale, side by side in logical pixels.
void WriteOutputConfig(const std::string& ConfigHome, int Width, int Height,
                       const std::string& Scale, int LogicalWidth) {
    std::ostringstream Json;
    Json.imbue(std::locale::classic());
    Json << "[{\"name\": \"outputs\", \"data\": [";
    for (int I = 0; I < 2; ++I)
        Json << (I ? ", " : "") << "{\"connectorName\": \"Virtual-" << I
             << "\", \"mode\": {\"width\": " << Width << ", \"height\": " << Height
             << ", \"refreshRate\": 60000}, \"scale\": " << Scale << "}";
    Json << "]}, {\"name\": \"setups\", \"data\": [{\"lidClosed\": false, \"outputs\": [";
    for (int I = 0; I < 2; ++I)
        Json << (I ? ", " : "") << "{\"enabled\": true, \"outputIndex\": " << I
             << ", \"priority\": " << I << ", \"position\": {\"x\": " << I * LogicalWidth
             << ", \"y\": 0}}";
    Json << "]}]}]\n";
    fs::create_directories(ConfigHome);
    std::ofstream(ConfigHome + "/kwinoutputconfig.json") << Json.str();
}

std::string DesktopFileName(const std::string& Id) {
    const std::string Suffix = ".desktop";
    if (Id.empty() || Id.find('/') != std::string::npos)
        throw std::invalid_argument("bad desktop file id '" + Id + "'");
    return Id.ends_with(Suffix) ? Id : Id + Suffix;
}

} // namespace

TKWinDesktop::TKWinDesktop(int Width, int Height, double Scale)
    : TWaylandDesktop("twinpane-kwin", "KDE", false), FWidth(Width), FHeight(Height),
      FApplications(Home() + "/.local/share/applications") {
    try {
        // The installed binary carries a file capability the container will
        // not grant; a copy has none. Its Qt plugin wants the name kept.
        const std::string KWin = Folder() + "/bin/kwin_wayland";
        fs::copy_file("/usr/bin/kwin_wayland", KWin);
        fs::permissions(KWin, fs::perms::owner_all);
        std::ostringstream ScaleText;
        ScaleText.imbue(std::locale::classic());
        ScaleText << Scale;
        const std::string ConfigHome = FEnvironment.at("XDG_CONFIG_HOME");
        WriteApplicationsMenu(ConfigHome);
        // Windows without frames, KWin's or Qt's own, as KWin 5.27 here had
        // none: the window list's geometry is then the client area, where the
        // tests click.
        // And no barrier between the outputs (KWin 6): the test user's pointer
        // jumps from one to the other, which a barrier stops at the edge.
        std::ofstream(ConfigHome + "/kwinrc")
            << "[org.kde.kdecoration2]\nNoPlugin=true\n"
               "[EdgeBarrier]\nEdgeBarrier=0\nCornerBarrier=false\n";
        FEnvironment["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = "1";
        if (KWinMajor(KWin) >= 6)
            WriteOutputConfig(ConfigHome, static_cast<int>(Width * Scale),
                              static_cast<int>(Height * Scale), ScaleText.str(), Width);
        StartAccessibilityBus();
        const std::string Display = FEnvironment.at("WAYLAND_DISPLAY");
        // With global shortcuts, as a Plasma session has them: without, KWin
        // still runs its shortcut service and binds keys, but no press reaches
        // them.
        StartCompositor("KWin",
                        {KWin, "--virtual", "--output-count", "2", "--width", std::to_string(Width),
                         "--height", std::to_string(Height), "--scale", ScaleText.str(), "--socket",
                         Display, "--no-lockscreen", "--no-kactivities"},
                        {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, [this] { return KWinReady(); });
    } catch (const std::exception& E) {
        Fail(E);
    }
}

// Up once both outputs and the shell are announced and the workspace answers
// on the bus: the socket alone comes well before.
bool TKWinDesktop::KWinReady() const {
    auto Globals = TestWayland::AnnouncedGlobals(Socket());
    if (Globals["wl_output"] != 2 || !Globals["xdg_wm_base"])
        return false;
    return RunService({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                       "org.freedesktop.DBus.Peer.Ping"});
}

void TKWinDesktop::GrantWindowAccess(const std::string& DesktopFileId, const std::string& ExecPath,
                                     const std::vector<std::string>& MoreInterfaces) {
    const std::string Name = DesktopFileName(DesktopFileId);
    std::string Interfaces = "org_kde_plasma_window_management,zkde_screencast_unstable_v1";
    for (const auto& Interface : MoreInterfaces)
        Interfaces += "," + Interface;
    // Written aside and renamed, so KWin never reads half a file.
    const std::string Temporary = FApplications + "/." + Name + ".part";
    {
        std::ofstream Out(Temporary);
        Out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name="
            << Name << "\nExec=" << ExecValue(ExecPath)
            << "\nX-KDE-Wayland-Interfaces=" << Interfaces << "\n";
        if (!Out.flush())
            throw std::runtime_error("cannot write " + Temporary);
    }
    fs::rename(Temporary, FApplications + "/" + Name);
    WaitForServiceCache();
}

void TKWinDesktop::RevokeWindowAccess(const std::string& DesktopFileId) {
    if (fs::remove(FApplications + "/" + DesktopFileName(DesktopFileId)))
        WaitForServiceCache();
}

} // namespace TestKWin

/*
 * Starts a headless sway or labwc and decides when it is usable. Unavailable probes the installed
 * program by its version, before a desktop is made. The constructor writes the compositor's
 * configuration first, then launches it with Ready as the readiness check. Ready links the
 * compositor's own socket to the session's name, then asks through that link what is announced,
 * and fills in FCaptures and, for sway, the SWAYSOCK entry of the environment.
 */
#include "WlrootsDesktop.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace TestWlroots {

namespace {

namespace fs = std::filesystem;

std::string Program(TCompositor Compositor) {
    return Compositor == TCompositor::Sway ? "/usr/bin/sway" : "/usr/bin/labwc";
}

} // namespace

const char* CompositorName(TCompositor Compositor) {
    return Compositor == TCompositor::Sway ? "sway" : "labwc";
}

// Window capture came with wlroots 0.19: sway 1.11, labwc 0.9.
std::string Unavailable(TCompositor Compositor) {
    const std::string Name = CompositorName(Compositor);
    if (!fs::exists(Program(Compositor)))
        return Name + " is not installed";
    // Standard error is folded in, but only the first line is read; one without a digit ends in
    // the "cannot read the version" answer.
    FILE* Out = ::popen(("'" + Program(Compositor) + "' --version 2>&1").c_str(), "r");
    char Line[256] = "";
    const bool Read = Out && std::fgets(Line, sizeof Line, Out) != nullptr;
    if (Out)
        ::pclose(Out);
    // "sway version 1.12", "labwc 0.20.2 (...)"
    const char* Version = Read ? std::strpbrk(Line, "0123456789") : nullptr;
    int Major = 0, Minor = 0;
    if (!Version || std::sscanf(Version, "%d.%d", &Major, &Minor) != 2)
        return "cannot read the version of " + Name;
    // Major and minor are compared as whole numbers, not as a decimal: "labwc 0.20.2" gives 0 and
    // 20, and 20 >= 9 passes, while sway 1.9 gives 1 and 9 and is turned down.
    const bool Captures =
        Compositor == TCompositor::Sway ? Major > 1 || Minor >= 11 : Major > 0 || Minor >= 9;
    if (!Captures)
        return Name + " " + std::to_string(Major) + "." + std::to_string(Minor) +
               " captures no windows";
    return {};
}

TWlrootsDesktop::TWlrootsDesktop(TCompositor Compositor, int Width, int Height, double Scale)
    : TWaylandDesktop(std::string("twinpane-") + CompositorName(Compositor),
                      Compositor == TCompositor::Sway ? "sway" : "labwc:wlroots", false),
      FCompositor(Compositor), FWidth(Width), FHeight(Height) {
    try {
        const std::string Config = FEnvironment.at("XDG_CONFIG_HOME");
        std::vector<std::string> Args;
        if (Compositor == TCompositor::Sway) {
            // Windows without borders, so that a window's content is where
            // sway places it.
            const std::string File = Config + "/sway/config";
            fs::create_directories(Config + "/sway");
            // Closed, and so flushed, when this branch ends, before the compositor starts and
            // reads it.
            std::ofstream Out(File);
            // The resolution is in device pixels, the position in logical ones. 1280 x 720 at
            // scale 1.5 gives "resolution 1920x1080 scale 1.5", at 0 0 and at 1280 0, so the
            // outputs touch without overlapping.
            for (int I = 0; I < 2; ++I)
                Out << "output HEADLESS-" << I + 1 << " resolution " << std::lround(Width * Scale)
                    << "x" << std::lround(Height * Scale) << " scale " << Scale << " position "
                    << I * Width << " 0\n";
            // The test programs' windows and the program's main window float,
            // at the size they ask for.
            Out << "xwayland disable\ndefault_border none\ndefault_floating_border none\n"
                   "focus_follows_mouse no\n"
                   "for_window [app_id=\"^org\\.twinpane\\.\"] floating enable\n"
                   "for_window [app_id=\"^twinpane$\" title=\"^Kestrelon Twinpane$\"] "
                   "floating enable\n";
            Args = {Program(Compositor), "-c", File};
        } else {
            // labwc places its headless outputs side by side at 1280x720.
            fs::create_directories(Config + "/labwc");
            std::ofstream(Config + "/labwc/rc.xml") << "<labwc_config></labwc_config>\n";
            Args = {Program(Compositor), "-C", Config + "/labwc"};
        }
        StartAccessibilityBus();
        // The headless backend and the software renderer need neither screen nor GPU, and wlroots
        // would otherwise refuse to start without input devices. The two outputs asked for here
        // are the two Ready counts.
        StartCompositor(CompositorName(Compositor), Args,
                        {{"WLR_BACKENDS", "headless"},
                         {"WLR_RENDERER", "pixman"},
                         {"WLR_HEADLESS_OUTPUTS", "2"},
                         {"WLR_LIBINPUT_NO_DEVICES", "1"}},
                        [this] { return Ready(); });
    } catch (const std::exception& E) {
        Fail(E);
    }
}

// Neither compositor takes a socket name: the one it made is linked to the
// name the session's clients are given. Up once both outputs, the shell and
// the window list are announced.
bool TWlrootsDesktop::Ready() {
    const fs::path Ours = Socket();
    // The link outlasts a call that returns false, so a later call skips the search.
    if (!fs::is_symlink(Ours)) {
        std::error_code Error;
        for (const auto& Entry : fs::directory_iterator(Ours.parent_path(), Error)) {
            const std::string Name = Entry.path().filename().string();
            // Passes over the lock file beside the socket and the session's own name. The link's
            // target is a bare file name, resolved in the link's own folder. A failed link throws
            // nothing; the check after the loop notices it.
            if (Name.starts_with("wayland-") && !Name.ends_with(".lock") && Entry.path() != Ours &&
                Entry.is_socket())
                fs::create_symlink(Entry.path().filename(), Ours, Error);
        }
        if (!fs::is_symlink(Ours))
            return false;
    }
    auto Globals = TestWayland::AnnouncedGlobals(Socket());
    FCaptures = Globals["ext_foreign_toplevel_image_capture_source_manager_v1"] > 0;
    // swaymsg finds its sway through SWAYSOCK, so the desktop isn't ready until that socket
    // exists.
    if (FCompositor == TCompositor::Sway && !FEnvironment.contains("SWAYSOCK")) {
        std::error_code Error;
        for (const auto& Entry : fs::directory_iterator(Ours.parent_path(), Error))
            if (Entry.path().filename().string().starts_with("sway-ipc."))
                FEnvironment["SWAYSOCK"] = Entry.path().string();
        if (!FEnvironment.contains("SWAYSOCK"))
            return false;
    }
    return Globals["wl_output"] == 2 && Globals["xdg_wm_base"] &&
           Globals["ext_foreign_toplevel_list_v1"];
}

bool TWlrootsDesktop::SwayCommand(const std::string& Command) const {
    if (FCompositor != TCompositor::Sway)
        return false;
    return Run({"swaymsg", "--quiet", Command});
}

} // namespace TestWlroots

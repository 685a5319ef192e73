#include "ChooseDesktop.h"

#include "Logging.h"

#include "gnome/GnomeLayer.h"
#include "kde/KdeLayer.h"
#include "x11/X11Layer.h"
#ifdef TWINPANE_WLROOTS_LAYER
#include "wlroots/WlrootsLayer.h"
#endif

namespace Platform {

namespace {

// Makes a layer when this session's desktop grants what it needs; null
// otherwise, with the reason in WhyNot, or with Refusal set where the desktop
// was recognised and withholds it.
using TMake = std::unique_ptr<TDesktopLayer> (*)(TDesktopRefusal& Refusal, std::string& WhyNot);

struct TProbe {
    TMake Make;
    const char* Name;
    const QLoggingCategory& (*Log)();
};

// The Wayland desktops that grant a window list and window images, each by
// its own protocols, before the standard ones that other compositors share;
// an X server last (in a Wayland session, its XWayland).
constexpr TProbe Probes[] = {
    {MakeKdeLayer, "KDE Plasma", KdeLog},
    {[](TDesktopRefusal&, std::string& WhyNot) { return MakeGnomeLayer(WhyNot); }, "GNOME",
     GnomeLog},
#ifdef TWINPANE_WLROOTS_LAYER
    {[](TDesktopRefusal&, std::string& WhyNot) { return MakeWlrootsLayer(WhyNot); },
     "standard Wayland protocols", WlrootsLog},
#endif
    {[](TDesktopRefusal&, std::string& WhyNot) { return MakeX11Layer(WhyNot); }, "X11", X11Log},
};

} // namespace

TDesktopChoice ChooseDesktopLayer() {
    TDesktopChoice Choice;
    for (const TProbe& Probe : Probes) {
        std::string WhyNot;
        Choice.Layer = Probe.Make(Choice.Refusal, WhyNot);
        if (Choice.Layer) {
            Choice.QtPlatformName = Choice.Layer->QtPlatformName();
            qCInfo(Probe.Log).nospace()
                << "the " << Probe.Name << " layer serves this session, with Qt's "
                << Choice.QtPlatformName.c_str() << " platform";
            return Choice;
        }
        // A desktop that refuses is the session's desktop: none after it is.
        if (Choice.Refusal != TDesktopRefusal::None) {
            qCWarning(Probe.Log).nospace()
                << "the " << Probe.Name << " desktop refuses the program its windows";
            Choice.QtPlatformName = "wayland";
            return Choice;
        }
        qCInfo(Probe.Log).nospace()
            << "the " << Probe.Name << " layer does not serve: " << WhyNot.c_str();
        Choice.WhyNot += (Choice.WhyNot.empty() ? "" : "; ") + WhyNot;
    }
    return Choice;
}

} // namespace Platform

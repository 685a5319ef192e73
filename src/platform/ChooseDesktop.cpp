#include "ChooseDesktop.h"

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
using TProbe = std::unique_ptr<TDesktopLayer> (*)(TDesktopRefusal& Refusal, std::string& WhyNot);

// The Wayland desktops that grant a window list and window images, each by
// its own protocols, before the standard ones that other compositors share;
// an X server last (in a Wayland session, its XWayland).
constexpr TProbe Probes[] = {
    MakeKdeLayer,
    [](TDesktopRefusal&, std::string& WhyNot) { return MakeGnomeLayer(WhyNot); },
#ifdef TWINPANE_WLROOTS_LAYER
    [](TDesktopRefusal&, std::string& WhyNot) { return MakeWlrootsLayer(WhyNot); },
#endif
    [](TDesktopRefusal&, std::string& WhyNot) { return MakeX11Layer(WhyNot); },
};

} // namespace

TDesktopChoice ChooseDesktopLayer() {
    TDesktopChoice Choice;
    for (const TProbe Probe : Probes) {
        std::string WhyNot;
        Choice.Layer = Probe(Choice.Refusal, WhyNot);
        if (Choice.Layer) {
            Choice.QtPlatformName = Choice.Layer->QtPlatformName();
            return Choice;
        }
        // A desktop that refuses is the session's desktop: none after it is.
        if (Choice.Refusal != TDesktopRefusal::None) {
            Choice.QtPlatformName = "wayland";
            return Choice;
        }
        Choice.WhyNot += (Choice.WhyNot.empty() ? "" : "; ") + WhyNot;
    }
    return Choice;
}

} // namespace Platform

#include "ChooseDesktop.h"

#include "gnome/GnomeLayer.h"
#include "kde/KdeLayer.h"
#include "x11/X11Layer.h"

namespace Platform {

TDesktopChoice ChooseDesktopLayer() {
    TDesktopChoice Choice;
    std::string WhyNotKde, WhyNotGnome, WhyNotX11;
    auto Layer = MakeKdeLayer(Choice.Refusal, WhyNotKde);
    if (!Layer && Choice.Refusal != TDesktopRefusal::None) {
        Choice.QtPlatformName = "wayland";
        return Choice;
    }
    if (!Layer)
        Layer = MakeGnomeLayer(WhyNotGnome);
    if (!Layer)
        Layer = MakeX11Layer(WhyNotX11);
    if (Layer)
        Choice.QtPlatformName = Layer->QtPlatformName();
    else
        Choice.WhyNot = WhyNotKde + "; " + WhyNotGnome + "; " + WhyNotX11;
    Choice.Layer = std::move(Layer);
    return Choice;
}

} // namespace Platform

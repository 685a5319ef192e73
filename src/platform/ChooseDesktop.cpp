#include "ChooseDesktop.h"

#include "x11/X11Layer.h"

namespace Platform {

TDesktopChoice ChooseDesktopLayer() {
    TDesktopChoice Choice;
    if (auto Layer = MakeX11Layer(Choice.WhyNot)) {
        Choice.QtPlatformName = Layer->QtPlatformName();
        Choice.Layer = std::move(Layer);
    }
    return Choice;
}

} // namespace Platform

// The windows of a GNOME test session, as the program's shell extension
// lists them to the tests (the build lets it answer them). Needs a
// QCoreApplication.
#pragma once

#include <QRect>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestGnome {

struct TGnomeWindow {
    std::uint64_t Id = 0;
    std::string Title;
    std::string AppId;
    unsigned Pid = 0;
    bool Listed = false;
    bool Minimized = false;
    // It asked to be shown, and the shell told the user so instead.
    bool DemandsAttention = false;
    // The frame, in the shell's logical pixels.
    QRect Geometry;
};

// Topmost first; nullopt when the extension gave no list.
std::optional<std::vector<TGnomeWindow>> ListWindows();

} // namespace TestGnome

// A headless KWin Wayland session for the Wayland tests: KWin with two virtual
// outputs side by side, Virtual-0 at (0,0) and Virtual-1 at (Width,0), in
// logical pixels: at a Scale of 2 each has twice as many device pixels a side.
#pragma once

#include "WaylandDesktop.h"

#include <string>
#include <vector>

namespace TestKWin {

using TestWayland::TChildPipes;
using TestWayland::TEnvironment;

class TKWinDesktop final : public TestWayland::TWaylandDesktop {
public:
    explicit TKWinDesktop(int Width = 1280, int Height = 720, double Scale = 1);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // KWin hands its window list and screencasts only to programs a desktop
    // file names with X-KDE-Wayland-Interfaces, looked up when a client
    // connects. Both return once the change holds for new connections, which
    // takes up to 1.6 s; connections made before keep what they had.
    // MoreInterfaces lists other restricted ones to grant with them, such as
    // org_kde_kwin_fake_input.
    void GrantWindowAccess(const std::string& DesktopFileId, const std::string& ExecPath,
                           const std::vector<std::string>& MoreInterfaces = {});
    void RevokeWindowAccess(const std::string& DesktopFileId);

private:
    bool KWinReady() const;

    int FWidth, FHeight;
    std::string FApplications;
};

} // namespace TestKWin

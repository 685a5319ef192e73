// Reads a window's picture back from KWin, as the tests on a KWin desktop see
// the screen: KWin's virtual outputs stream nothing, but any window can be
// streamed, the program's clones included. The process must be granted the
// window list and screencasts (TKWinDesktop::GrantWindowAccess).
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TestKWin {

struct TKWinWindow {
    std::string Uuid;
    std::string Title;
    std::string AppId;
    unsigned Pid = 0;
    QRect Geometry;
    bool Minimized = false;
};

// The windows KWin lists now, bottom to top; empty when not granted.
std::vector<TKWinWindow> ListWindows();
// The first frame KWin streams of the first window that Match accepts; a null
// image when there is none within the time limit.
QImage GrabWindow(const std::function<bool(const TKWinWindow&)>& Match, int TimeoutMs = 5000);

// How many frames KWin streams of each window (by uuid) in the time given,
// counted after the streams have run for a second; Started runs as counting
// starts.
std::vector<std::uint64_t> CountFrames(const std::vector<std::string>& Uuids, int Milliseconds,
                                       const std::function<void()>& Started = {});

} // namespace TestKWin

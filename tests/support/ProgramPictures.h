// What the tests of the whole program read from pictures of the desktop,
// whatever the desktop: the main window's list, the test client's blocks,
// black bars; and what a still program must not do.
#pragma once

#include "ProcessActivity.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

// The window list in a picture of the main window, at the designed layout
// (a 1280x720 monitor leaves it so): rows of one toggle per monitor, then the
// window's title.
class TListView {
public:
    explicit TListView(QImage Picture) : FPicture(std::move(Picture)) {}
    int Rows() const;
    bool ToggleDown(int Row, int Monitor) const;
    // How far the row's title reaches, in pixels; 0 without one.
    int TitleWidth(int Row) const;

    // In the main window's coordinates.
    static QRect Toggle(int Row, int Monitor);

private:
    bool HasToggle(int Row, int Monitor) const;
    QImage FPicture;
};

// Once the process has been quiet for a second (or 15 s have passed), the
// threads that woke in the next Seconds, with how often; empty when none did.
std::string WakeUpsOfAQuietProcess(pid_t Pid, int Seconds);

// Columns x Rows blocks of the test client's pattern, each sampled in its
// middle, that Area of Picture does not show; empty when all are right.
std::string WrongBlocks(const QImage& Picture, QRect Area, int Columns, int Rows);
// The points of Picture that are not black; empty when all are.
std::string NotBlack(const QImage& Picture, const std::vector<QPoint>& Points);
// The smallest rectangle holding every pixel of Picture that is not black.
QRect NotBlackArea(const QImage& Picture);
// "WxH+X+Y".
std::string Describe(QRect Area);
// Whether a picture's colour is Expected (0xRRGGBB) within Tolerance in each
// channel, as a compositor's scaling leaves it.
bool Near(QRgb Got, std::uint32_t Expected, int Tolerance = 16);

} // namespace TestSupport

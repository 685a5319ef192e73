/*
 * Checks pictures of the program and of its windows pixel by pixel, and reports the wake-ups of a
 * process that should be idle. The list view finds toggles and titles at fixed positions, so it
 * depends on the layout constants below. The checks that return text give an empty string when all
 * is well and otherwise name each deviation, so that a test can print the result as it is.
 */
#include "ProgramPictures.h"

#include "BlockColours.h"
#include "WaitFor.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace TestSupport {

namespace {

// The list's content starts inside its 1-pixel frame; rows are 28 pixels
// apart and each toggle is 33 x 25, 39 pixels after the one before.
constexpr int ListLeft = 7, ListTop = 65;
// Toggles per row. Rows() looks for the first and the last of them, and the title starts after
// them.
constexpr int Monitors = 2;

std::string Hex(QRgb Colour) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%06x", Colour & 0xffffff);
    return Text;
}

} // namespace

// Row 1, monitor 1 is at x = 7 + 6 + 39 = 52 and y = 65 + 1 + 28 = 94.
QRect TListView::Toggle(int Row, int Monitor) {
    return {ListLeft + 6 + 39 * Monitor, ListTop + 1 + 28 * Row, 33, 25};
}

// A toggle shows as its dark frame on the list's white.
bool TListView::HasToggle(int Row, int Monitor) const {
    const QRect R = Toggle(Row, Monitor);
    // Keeps the pixel reads inside the picture, and also ends the count in Rows() at the picture's
    // lower edge.
    if (!FPicture.rect().contains(R))
        return false;
    // Halfway down, both outermost columns must be dark. QRect::right() is the last column inside:
    // 52 + 33 - 1 = 84.
    const int Y = R.center().y();
    return qGray(FPicture.pixel(R.left(), Y)) < 0xd0 && qGray(FPicture.pixel(R.right(), Y)) < 0xd0;
}

// Counts from the top to the first row that lacks a toggle, so rows after a gap are not seen; -1
// means no picture, 0 an empty list.
int TListView::Rows() const {
    if (FPicture.isNull())
        return -1;
    int Row = 0;
    while (HasToggle(Row, 0) && HasToggle(Row, Monitors - 1))
        ++Row;
    return Row;
}

// Down, the toggle is darker inside.
bool TListView::ToggleDown(int Row, int Monitor) const {
    const QRect R = Toggle(Row, Monitor);
    // HasToggle comes first, as it ensures that the pixel exists. For row 0, monitor 0 that pixel
    // is (20, 78), 7 to the right of the frame's left side.
    return HasToggle(Row, Monitor) && qGray(FPicture.pixel(R.left() + 7, R.center().y())) < 0xe8;
}

// Searches columns from the right for the first dark pixel. The title area starts at x = 91, so a
// last dark pixel at x = 190 gives a width of 100. Blank gives 0, and an area not wholly in the
// picture -1.
int TListView::TitleWidth(int Row) const {
    const QRect Title(ListLeft + 6 + 39 * Monitors, ListTop + 6 + 28 * Row, 500, 15);
    if (!FPicture.rect().contains(Title))
        return -1;
    for (int X = Title.right(); X >= Title.left(); --X)
        for (int Y = Title.top(); Y <= Title.bottom(); ++Y)
            if (qGray(FPicture.pixel(X, Y)) < 0x80)
                return X - Title.left() + 1;
    return 0;
}

std::string WakeUpsOfAQuietProcess(pid_t Pid, int Seconds) {
    const auto Quiet = [&] {
        const auto Before = ContextSwitches(Pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return ContextSwitches(Pid) == Before;
    };
    // Waits for one second without a wake-up, so that start-up work is not counted. The result is
    // not used: a process still busy after 15 s is measured all the same.
    WaitFor(Quiet, std::chrono::seconds(15));
    const auto Before = ContextSwitches(Pid);
    if (Before.empty())
        return "no threads";
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    const auto After = ContextSwitches(Pid);
    std::string Woken;
    for (const auto& [Thread, Count] : After) {
        // Qt's D-Bus thread answers a peer's Ping by itself: the accessibility
        // registry pings the applications it knows, at times of its own. Any
        // message the program acts on wakes its main thread too.
        if (Thread.ends_with(":QDBusConnection"))
            continue;
        const auto It = Before.find(Thread);
        // A thread that started meanwhile is compared with 0, so all its switches are reported.
        const long Was = It == Before.end() ? 0 : It->second;
        if (Count != Was)
            Woken += Thread + " +" + std::to_string(Count - Was) + "; ";
    }
    for (const auto& [Thread, Count] : Before)
        if (!After.contains(Thread))
            Woken += Thread + " ended; ";
    return Woken;
}

std::string WrongBlocks(const QImage& Picture, QRect Area, int Columns, int Rows) {
    if (Picture.isNull())
        return "no picture";
    std::ostringstream Report;
    for (int R = 0; R < Rows; ++R)
        for (int C = 0; C < Columns; ++C) {
            // The middle of the block, multiplied before dividing to lose less to rounding: with 4
            // columns on a width of 200, column 1 is at 3 * 200 / 8 = 75 from the left.
            const int X = Area.left() + (2 * C + 1) * Area.width() / (2 * Columns);
            const int Y = Area.top() + (2 * R + 1) * Area.height() / (2 * Rows);
            const QRgb Got = Picture.pixel(X, Y);
            if (!Near(Got, BlockColour(R * Columns + C)))
                Report << "block " << C << "," << R << " at " << X << "," << Y << " is " << Hex(Got)
                       << "; ";
        }
    return Report.str();
}

std::string NotBlack(const QImage& Picture, const std::vector<QPoint>& Points) {
    if (Picture.isNull())
        return "no picture";
    std::ostringstream Report;
    for (const QPoint P : Points)
        if (!Near(Picture.pixel(P), 0x000000, 8))
            Report << P.x() << "," << P.y() << " is " << Hex(Picture.pixel(P)) << "; ";
    return Report.str();
}

QRect NotBlackArea(const QImage& Picture) {
    // Starts as a null rectangle, which a union ignores. The result encloses all the spots found,
    // black between them included, and stays null when there are none.
    QRect Area;
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            if (!Near(Picture.pixel(X, Y), 0x000000, 8))
                Area |= QRect(X, Y, 1, 1);
    return Area;
}

std::string Describe(QRect Area) {
    std::ostringstream Text;
    Text << Area.width() << "x" << Area.height() << "+" << Area.x() << "+" << Area.y();
    return Text.str();
}

// Compares each channel by itself and ignores alpha. The tolerance is inclusive: 0x80 with 8
// accepts 0x78 to 0x88.
bool Near(QRgb Got, std::uint32_t Expected, int Tolerance) {
    return std::abs(qRed(Got) - int(Expected >> 16 & 0xff)) <= Tolerance &&
           std::abs(qGreen(Got) - int(Expected >> 8 & 0xff)) <= Tolerance &&
           std::abs(qBlue(Got) - int(Expected & 0xff)) <= Tolerance;
}

} // namespace TestSupport

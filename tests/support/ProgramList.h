// What the tests of the whole program read from its main window's list, as a
// screen reader reads it.
#pragma once

#include "AccessibleTree.h"

#include <QPoint>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// The main window's list as a screen reader reads it: rows of one check box
// per monitor and the window's title, in the order the program made them.
class TListOfRows {
public:
    // MainTitle: the main window's title.
    TListOfRows(const std::optional<TAccessible>& Program, const std::string& MainTitle);
    // -1 while the program shows no main window.
    int Rows() const { return FShown ? static_cast<int>(FRows.size()) : -1; }
    bool ToggleDown(int Row, int Monitor) const;
    std::string Title(int Row) const;
    // The middle of a toggle in the main window; nullopt when there is none.
    std::optional<QPoint> ToggleMiddle(int Row, int Monitor) const;

private:
    const TAccessible* Toggle(int Row, int Monitor) const;

    bool FShown = false;
    std::vector<TAccessible> FRows;
};

} // namespace TestSupport

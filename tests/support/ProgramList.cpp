/*
 * Turns the accessibility tree of the running program into rows that tests can ask about by
 * number. The constructor does the searching once and copies what it finds into FRows; the other
 * methods read those copies, so they show the list as it was at that moment. Rows and monitors
 * count from 0, and an index out of range gives an empty answer, not an error.
 */
#include "ProgramList.h"

#include <algorithm>

namespace TestSupport {

TListOfRows::TListOfRows(const std::optional<TAccessible>& Program, const std::string& MainTitle) {
    if (!Program)
        return;
    for (const TAccessible* Main : Program->FindAll(
             [&](const TAccessible& A) { return A.Role == "filler" && A.Name == MainTitle; })) {
        FShown = true;
        const auto HasRole = [](const TAccessible& Row, const char* Role) {
            return std::ranges::any_of(Row.Children,
                                       [&](const TAccessible& C) { return C.Role == Role; });
        };
        // The rows' controls share one parent: each row is its toggles, then
        // its title.
        for (const TAccessible* Rows : Main->FindAll([&](const TAccessible& A) {
                 return HasRole(A, "check box") && HasRole(A, "label");
             })) {
            TAccessible Row;
            for (const TAccessible& Control : Rows->Children) {
                // Controls gather in Row until a label closes it: check box, check box, label,
                // check box, check box, label makes two rows of three. Controls after the last
                // label are dropped.
                Row.Children.push_back(Control);
                if (Control.Role == "label") {
                    FRows.push_back(std::move(Row));
                    Row = {};
                }
            }
        }
    }
}

// Gives nullptr for a missing row or toggle, which ToggleDown reports as false and ToggleMiddle as
// nullopt.
const TAccessible* TListOfRows::Toggle(int Row, int Monitor) const {
    if (Row < 0 || Row >= static_cast<int>(FRows.size()))
        return nullptr;
    const auto Toggles =
        FRows[Row].FindAll([](const TAccessible& A) { return A.Role == "check box"; });
    return Monitor >= 0 && Monitor < static_cast<int>(Toggles.size()) ? Toggles[Monitor] : nullptr;
}

bool TListOfRows::ToggleDown(int Row, int Monitor) const {
    const TAccessible* T = Toggle(Row, Monitor);
    return T && T->Checked();
}

std::optional<QPoint> TListOfRows::ToggleMiddle(int Row, int Monitor) const {
    const TAccessible* T = Toggle(Row, Monitor);
    // A control without a size has no middle that could be clicked.
    if (!T || T->Width <= 0 || T->Height <= 0)
        return std::nullopt;
    return QPoint(T->Left + T->Width / 2, T->Top + T->Height / 2);
}

std::string TListOfRows::Title(int Row) const {
    if (Row < 0 || Row >= static_cast<int>(FRows.size()))
        return {};
    const auto Labels = FRows[Row].FindAll([](const TAccessible& A) { return A.Role == "label"; });
    return Labels.empty() ? std::string() : Labels.front()->Name;
}

} // namespace TestSupport

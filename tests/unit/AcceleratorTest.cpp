// Qt's portable text of a key combination in the form GNOME Shell grabs it:
// every modifier, named keys by their X keysym names, letters small, and
// nothing for what Mutter would not read as one combination.
#include "../../src/platform/gnome/Accelerator.h"

#include <gtest/gtest.h>
#include <string>

using Platform::Gnome::MutterAccelerator;

TEST(MutterAccelerator, NamesEachCombinationAsMutterReadsIt) {
    const struct {
        std::string Qt, Mutter;
    } Cases[] = {
        {"Ctrl+Alt+2", "<Control><Alt>2"},
        {"Meta+F5", "<Super>F5"},
        {"Ctrl+Shift+A", "<Control><Shift>a"},
        {"Alt+F35", "<Alt>F35"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+,", "<Control>comma"},
        {"Shift+Meta+\\", "<Shift><Super>backslash"},
        {"Ctrl+PgDown", "<Control>Page_Down"},
        {"Alt+Space", "<Alt>space"},
        {"Ctrl+Enter", "<Control>KP_Enter"},
        {"Ctrl+Esc", "<Control>Escape"},
        {"Pause", "Pause"},
        // Not one combination Mutter can name.
        {"", ""},
        {"Ctrl+", ""},
        {"Ctrl+Alt", ""},
        {"Hyper+A", ""},
        {"Ctrl+F36", ""},
        {"Ctrl+Media Play", ""},
        {"Ctrl+A, Ctrl+B", ""},
        {"Ctrl+\xc3\xa9", ""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(MutterAccelerator(C.Qt), C.Mutter) << C.Qt;
}

/*
 * Checks how windows are listed and described, against the fake desktop. EnumerateWindows takes a
 * snapshot that WindowCount and GetEnumeratedWindow then read, so a test first adds or alters
 * windows, then enumerates, and only then compares. The later tests ask for titles, class and
 * program names by handle, and for folder paths, without enumerating.
 */
#include "TestSupport.h"

#include "display/SharedUnit.h"
#include "display/WindowUnit.h"

#include <vector>

using FakeDesktop::TFakeWindow;

namespace {

class WindowUnitTest : public TDesktopTest {
protected:
    // Indexes start at 1 and include WindowCount() itself. Copying in index order lets one
    // comparison cover both the members and their order.
    std::vector<NativeUInt> Listed() {
        std::vector<NativeUInt> Result;
        for (int I = 1; I <= WindowCount(); ++I)
            Result.push_back(GetEnumeratedWindow(I));
        return Result;
    }
};

// The other members keep their defaults, which pass the filter, so a case differs only in the
// property it sets.
TFakeWindow WithClass(const std::u16string& ClassName) {
    TFakeWindow W;
    W.ClassName = ClassName;
    W.Title = u"title";
    return W;
}

TEST_F(WindowUnitTest, FilterKeepsOnlyVisibleUnownedWindowsOfOrdinaryClasses) {
    const auto Owner = FakeDesktop::AddWindow(WithClass(u"Main"));
    struct TCase {
        TFakeWindow Window;
        bool Listed;
    };
    TFakeWindow Hidden = WithClass(u"Main");
    Hidden.Visible = false;
    TFakeWindow Owned = WithClass(u"Dialog");
    Owned.Owner = Owner;
    TFakeWindow Child = WithClass(u"Child");
    Child.Parent = Owner;
    TFakeWindow Untitled = WithClass(u"Main");
    Untitled.Title.clear();
    const std::vector<TCase> Cases = {
        {Hidden, false},
        {Owned, false},
        {Child, false},
        {WithClass(u"SysShadow"), false},
        {WithClass(u"Shell_TrayWnd"), false},
        {WithClass(u"BasicWindow"), false},
        {WithClass(u"Progman"), false},
        {WithClass(u"TCloneForm"), false},
        {WithClass(u"progman"), true},      // case-sensitive
        {WithClass(u"ProgmanX"), true},     // whole names only
        {WithClass(u"MyTCloneForm"), true}, // whole names only
        {WithClass(u""), true},
        {Untitled, true}, // titles play no part here
    };
    // The owner window was added first and passes the filter itself, so it heads the list; the
    // accepted cases follow in the order they were added.
    std::vector<NativeUInt> Expected = {Owner};
    for (const auto& Case : Cases) {
        const auto Handle = FakeDesktop::AddWindow(Case.Window);
        if (Case.Listed)
            Expected.push_back(Handle);
    }
    EnumerateWindows(0);
    EXPECT_EQ(Listed(), Expected);
}

TEST_F(WindowUnitTest, ExcludedWindowIsNeverListedWhateverItsClass) {
    const auto Own = FakeDesktop::AddWindow(WithClass(u"Main"));
    const auto Other = FakeDesktop::AddWindow(WithClass(u"Main"));
    // Both windows share a class, so only the handle can account for the one left out.
    EnumerateWindows(Own);
    EXPECT_EQ(Listed(), std::vector<NativeUInt>{Other});
}

TEST_F(WindowUnitTest, EnumerationFollowsStackingAndReplacesTheLastResult) {
    const auto A = FakeDesktop::AddWindow(WithClass(u"A"));
    const auto B = FakeDesktop::AddWindow(WithClass(u"B"));
    const auto C = FakeDesktop::AddWindow(WithClass(u"C"));
    EnumerateWindows(0);
    EXPECT_EQ(Listed(), (std::vector<NativeUInt>{A, B, C}));

    FakeDesktop::CloseWindow(B);
    // The front window is listed first. Raising C, with B closed, turns A, B, C into C, A; a
    // result that was appended to the old one would still hold the first three handles.
    FakeDesktop::RaiseWindow(C);
    EnumerateWindows(0);
    EXPECT_EQ(Listed(), (std::vector<NativeUInt>{C, A}));

    FakeDesktop::SetVisible(A, false);
    FakeDesktop::SetVisible(C, false);
    EnumerateWindows(0);
    EXPECT_EQ(WindowCount(), 0);
}

TEST_F(WindowUnitTest, IndexesOutsideTheListYieldZero) {
    const auto A = FakeDesktop::AddWindow(WithClass(u"A"));
    FakeDesktop::AddWindow(WithClass(u"B"));
    EnumerateWindows(0);
    EXPECT_EQ(GetEnumeratedWindow(1), A);
    // With two windows listed, 1 and 2 are valid, so 0 and 3 are the nearest misses on either
    // side.
    for (const int Index : {0, -1, 3, 1 << 30})
        EXPECT_EQ(GetEnumeratedWindow(Index), 0u) << Index;
}

TEST_F(WindowUnitTest, TitlesAreCutTo511Characters) {
    const std::u16string Long(600, u'x');
    const auto W = FakeDesktop::AddAppWindow(Long, u"a");
    EXPECT_EQ(GetWindowTitle(W), Long.substr(0, 511));
    // The shorter title must come back whole, with nothing left of the long one.
    FakeDesktop::SetTitle(W, u"R&D – ünïcode");
    EXPECT_EQ(GetWindowTitle(W), u"R&D – ünïcode");
    FakeDesktop::CloseWindow(W);
    EXPECT_EQ(GetWindowTitle(W), u"");
    EXPECT_EQ(GetWindowClassName(W), u"");
}

TEST_F(WindowUnitTest, ExeNameComesFromTheWindowsProcess) {
    const auto W = FakeDesktop::AddAppWindow(u"Editor", u"editor.bin");
    EXPECT_EQ(GetWindowExeName(W), u"editor.bin");

    // The second answer differs for the same handle, so the name has to be looked up at each call
    // and not remembered.
    FakeDesktop::EndProcess(FakeDesktop::FindWindow(W)->ProcessId);
    EXPECT_EQ(GetWindowExeName(W), u"");

    TFakeWindow Unknown; // no process known at all
    EXPECT_EQ(GetWindowExeName(FakeDesktop::AddWindow(Unknown)), u"");

    // A desktop that tells no process names the application instead.
    TFakeWindow Named;
    Named.AppId = u"org.example.Viewer";
    EXPECT_EQ(GetWindowExeName(FakeDesktop::AddWindow(Named)), u"org.example.Viewer");
}

TEST_F(WindowUnitTest, AppDataPathIsTheConfigFolderWithoutTrailingSeparator) {
    // Both functions drop the final slash, so a caller can append a slash and a name without
    // doubling it.
    FakeDesktop::SetAppDataFolder(u"/home/u/.config/");
    EXPECT_EQ(GetAppDataPath(), u"/home/u/.config");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), u"/home/u/.config");
    EXPECT_EQ(GetSpecialFolderPath(5), u"");
}

} // namespace

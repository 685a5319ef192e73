/*
 * Checks what the platform layer reports about top-level windows (listing, stacking order,
 * visibility, class, title, process, owner) against real windows on an X server. A test creates
 * windows through its own client connection, or spawns a program that does, then pumps until the
 * layer has caught up, and only then compares. That wait matters because the client and the layer
 * learn of changes separately. X window ids go through Handle before they are looked up in a list,
 * since the layer's handles need not equal the ids. The window manager is shared server state: one
 * test starts it and must stop it again, as the others expect bare root children.
 */
#include "../../src/platform/Platform.h"
#include "../../src/platform/TextCodec.h"
#include "../../src/platform/x11/X11Diagnostics.h"
#include "../support/TestClient.h"
#include "X11TestSupport.h"
#include "display/WindowUnit.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestX11;
using Platform::NativeUInt;

namespace {

// Takes a fresh enumeration and a fresh handle on each call, so it can serve as a polling
// condition inside PumpUntil.
bool Listed(xcb_window_t W) {
    const auto List = Platform::EnumTopLevelWindows();
    return std::find(List.begin(), List.end(), Handle(W)) != List.end();
}

// Returns the index in the list, where 0 is the topmost window. An absent window gives
// List.size(), so callers test for absence by comparing with the size.
std::ptrdiff_t Position(const std::vector<NativeUInt>& List, xcb_window_t W) {
    return std::find(List.begin(), List.end(), Handle(W)) - List.begin();
}

// Reads the running binary's path from /proc and keeps what follows the last slash:
// "/tmp/build/tests" gives "tests". Without a slash, rfind returns npos, and npos + 1 wraps to 0,
// which keeps the whole name.
std::u16string SelfExeName() {
    char Path[4096];
    // readlink writes no terminating zero, so one byte is held back for it: at most 4095 bytes are
    // read and index N stays inside the buffer.
    const auto N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
    Path[N] = 0;
    const std::string Name(Path);
    return Platform::Utf8ToUtf16(Name.substr(Name.rfind('/') + 1));
}

struct TFactCase {
    const char* Name;
    TWindowRecipe Recipe;
    // Listed and visible are separate answers: an override-redirect popup is visible yet not
    // listed.
    bool ExpectListed;
    bool ExpectVisible;
    // Empty when the recipe sets neither a class nor a window type that the layer maps to a class
    // name of its own.
    std::u16string ExpectClass;
    std::u16string ExpectTitle;
};

// The loop counts bytes, not characters: it stops at 1200 bytes, which must come back as 600
// UTF-16 units, so a title cut short on the way shows up as a mismatch.
std::string LongTitle() {
    std::string T;
    while (T.size() < 600 * 2)
        T += "Ä"; // two bytes each: 600 characters
    return T;
}

} // namespace

// Without a window manager: the root's children are the top-level windows.
TEST(Windows, FactsWithoutWindowManager) {
    TTestClient Client;
    // Created before the table because the transient recipe stores its id, and before the other
    // windows so that it lies at the bottom of the stack.
    const auto Owner = Client.Create({.NetTitle = "Owner", .ClassName = "OwnerClass"});
    TWindowRecipe Transient{.NetTitle = "Transient", .TransientFor = Owner};
    // Each row changes one aspect of a window. The Latin-1 row holds the single byte E9, which is
    // not valid UTF-8 by itself, so it passes only if the older title property is decoded as
    // Latin-1. The desktop and dock rows set a class of their own but expect the class names
    // Windows uses for its desktop and taskbar: the window type wins over the class.
    const TFactCase Cases[] = {
        {"utf8 title",
         {.NetTitle = "Grüße ✓", .ClassName = "Plain"},
         true,
         true,
         u"Plain",
         u"Grüße ✓"},
        {"latin1 title", {.Latin1Title = "Caf\xe9"}, true, true, u"", u"Caf\u00e9"},
        {"net title wins", {.NetTitle = "Net", .Latin1Title = "Old"}, true, true, u"", u"Net"},
        {"600 characters",
         {.NetTitle = LongTitle()},
         true,
         true,
         u"",
         std::u16string(600, u'\u00c4')},
        {"unmapped", {.NetTitle = "Unmapped", .Map = false}, false, false, u"", u"Unmapped"},
        {"override-redirect",
         {.NetTitle = "Popup", .OverrideRedirect = true},
         false,
         true,
         u"",
         u"Popup"},
        {"desktop",
         {.ClassName = "Files", .WindowType = "_NET_WM_WINDOW_TYPE_DESKTOP"},
         true,
         true,
         u"Progman",
         u""},
        {"dock",
         {.ClassName = "Panel", .WindowType = "_NET_WM_WINDOW_TYPE_DOCK"},
         true,
         true,
         u"Shell_TrayWnd",
         u""},
        {"transient", Transient, true, true, u"", u"Transient"},
    };
    std::vector<xcb_window_t> Windows;
    for (const auto& C : Cases)
        Windows.push_back(Client.Create(C.Recipe));
    ASSERT_TRUE(PumpUntil([&] { return Listed(Windows.front()); }));

    // One snapshot serves all rows and the stacking checks below, so the positions compared come
    // from the same moment.
    const auto List = Platform::EnumTopLevelWindows();
    for (std::size_t I = 0; I < std::size(Cases); ++I) {
        const auto& C = Cases[I];
        SCOPED_TRACE(C.Name);
        const auto W = Handle(Windows[I]);
        EXPECT_EQ(Position(List, Windows[I]) < std::ptrdiff_t(List.size()), C.ExpectListed);
        EXPECT_EQ(Platform::WindowIsVisible(W), C.ExpectVisible);
        EXPECT_EQ(Platform::WindowClassName(W), C.ExpectClass);
        EXPECT_EQ(Platform::WindowTitle(W), C.ExpectTitle);
        // The test client lives in this process, so its windows must report this process id.
        EXPECT_EQ(Platform::WindowProcessId(W), std::uint32_t(::getpid()));
        // No owner is reported as 0; otherwise the owner comes back as a layer handle, not as the
        // raw X id.
        EXPECT_EQ(Platform::WindowOwner(W),
                  C.Recipe.TransientFor ? Handle(C.Recipe.TransientFor) : 0u);
    }
    EXPECT_EQ(Platform::ProcessExeName(::getpid()), SelfExeName());
    // Made later means higher in the stack: topmost first.
    EXPECT_LT(Position(List, Windows[1]), Position(List, Windows[0]));
    EXPECT_LT(Position(List, Windows[0]), Position(List, Owner));

    // A window that vanished reads as nothing, without errors.
    Client.Destroy(Windows[0]);
    ASSERT_TRUE(PumpUntil([&] { return !Listed(Windows[0]); }));
    EXPECT_FALSE(Platform::WindowIsVisible(Windows[0]));
    EXPECT_EQ(Platform::WindowTitle(Windows[0]), u"");
    EXPECT_EQ(Platform::WindowClassName(Windows[0]), u"");
    EXPECT_EQ(Platform::WindowProcessId(Windows[0]), 0u);
    EXPECT_EQ(Platform::WindowTitle(0x7fffff), u""); // never existed
    for (const auto W : Windows)
        Client.Destroy(W);
}

// An idle refresh costs no request; a change costs only the changed window.
TEST(Windows, RefreshAfterNoChangeSendsNoRequest) {
    TTestClient Client;
    std::vector<xcb_window_t> Windows;
    for (int I = 0; I < 20; ++I)
        Windows.push_back(Client.Create({.NetTitle = "Window " + std::to_string(I)}));
    ASSERT_TRUE(PumpUntil([&] { return Listed(Windows.back()); }));
    // Asks for the same facts for each listed window, so that two runs can be compared by the
    // requests they cost.
    auto ReadAll = [] {
        for (const auto W : Platform::EnumTopLevelWindows()) {
            Platform::WindowIsVisible(W);
            Platform::WindowOwner(W);
            Platform::WindowClassName(W);
            Platform::WindowTitle(W);
            Platform::ProcessExeName(Platform::WindowProcessId(W));
        }
    };
    // Measures by the connection's sequence number. Taking the second reading adds one to it,
    // which the - 1 removes: readings of 100 and 101 mean that the action sent nothing.
    auto RequestsOf = [](auto Action) {
        const auto Before = Platform::X11Diagnostics::SequenceNow();
        Action();
        return Platform::X11Diagnostics::SequenceNow() - Before - 1;
    };
    // The first pass fetches whatever has not been read yet; without it the next count would
    // include that initial cost.
    ReadAll();
    EXPECT_EQ(RequestsOf(ReadAll), 0u);

    Client.SetNetTitle(Windows[3], "Renamed");
    // The condition holds at once and deliberately reads no title: asking for it here would fetch
    // the new value before the count starts, and the count below could then be 0.
    ASSERT_TRUE(PumpUntil([&] { return true; }));
    const auto AfterChange = RequestsOf(ReadAll);
    EXPECT_GT(AfterChange, 0u);
    // With 20 windows, even a single request per window would reach 20 and fail.
    EXPECT_LT(AfterChange, 20u); // one window's facts, not the desktop's
    EXPECT_EQ(Platform::WindowTitle(Handle(Windows[3])), u"Renamed");
    for (const auto W : Windows)
        Client.Destroy(W);
}

// X11 hands a closed window's id out again. A window that gets it between two
// looks of the layer is a new window: a handle of its own, its own facts, and
// the old window's mirrors see their source gone.
TEST(Windows, AnIdThatComesBackIsANewWindow) {
    TTestClient Client;
    const auto Old = Client.Create({.NetTitle = "Old"});
    const auto Dest = Client.Create({.NetTitle = "Destination"});
    ASSERT_TRUE(PumpUntil([&] { return Listed(Old) && Listed(Dest); }));
    // Kept from before the window is destroyed, because Handle(Old) gives a different value once
    // the id belongs to the new window.
    const NativeUInt OldHandle = Handle(Old);
    const auto OldMirror = Platform::RegisterThumbnail(Dest, OldHandle);
    ASSERT_NE(OldMirror, 0u);

    Client.Destroy(Old);
    // Nothing is pumped between the destroy and this create, so the layer gets no chance to see
    // the id unused.
    ASSERT_EQ(Client.Create({.Id = Old, .NetTitle = "New"}), Old);
    // Listed(Old) alone would already be true while the layer still knows the old window, so the
    // wait also demands that the old handle has left the list.
    ASSERT_TRUE(PumpUntil([&] {
        const auto List = Platform::EnumTopLevelWindows();
        return Listed(Old) && std::find(List.begin(), List.end(), OldHandle) == List.end();
    }));
    const NativeUInt NewHandle = Handle(Old);
    EXPECT_NE(NewHandle, OldHandle);
    EXPECT_EQ(Platform::WindowTitle(NewHandle), u"New");
    EXPECT_EQ(Platform::WindowTitle(OldHandle), u"");
    EXPECT_FALSE(Platform::WindowIsVisible(OldHandle));
    std::int32_t Width = 0, Height = 0;
    // The mirror registered on the old handle must not move over to the new window, although both
    // have the same X id.
    EXPECT_FALSE(Platform::QueryThumbnailSourceSize(OldMirror, Width, Height));
    EXPECT_EQ(Platform::RegisterThumbnail(Dest, OldHandle), 0u);
    const auto NewMirror = Platform::RegisterThumbnail(Dest, NewHandle);
    EXPECT_NE(NewMirror, 0u);
    EXPECT_TRUE(Platform::QueryThumbnailSourceSize(NewMirror, Width, Height));
    Platform::UnregisterThumbnail(OldMirror);
    Platform::UnregisterThumbnail(NewMirror);
    Client.Destroy(Old);
    Client.Destroy(Dest);
}

// The window list leaves out windows that belong to another (dialogs), as the
// program's list does: with a real transient window.
TEST(Windows, TheListLeavesOutWindowsThatBelongToAnother) {
    TTestClient Client;
    const auto Owner = Client.Create({.NetTitle = "Owner"});
    const auto Dialog = Client.Create({.NetTitle = "Dialog", .TransientFor = Owner});
    // Waits until the layer itself lists the dialog, so its absence below comes from the program's
    // filter and not from a window that has not arrived yet.
    ASSERT_TRUE(PumpUntil([&] { return Listed(Owner) && Listed(Dialog); }));
    EnumerateWindows(0);
    std::vector<NativeUInt> Shown;
    // The program's list is read by a 1-based index, hence the inclusive upper bound.
    for (int I = 1; I <= WindowCount(); ++I)
        Shown.push_back(GetEnumeratedWindow(I));
    EXPECT_NE(std::find(Shown.begin(), Shown.end(), Handle(Owner)), Shown.end());
    EXPECT_EQ(std::find(Shown.begin(), Shown.end(), Handle(Dialog)), Shown.end());
    Client.Destroy(Dialog);
    Client.Destroy(Owner);
}

// Uses a real foreign process, so the process id and executable name cannot come from the test
// itself. The class given on the command line identifies the window.
TEST(Windows, XtermReportsItsExecutable) {
    const pid_t Xterm = Server().Spawn({"xterm", "-class", "TwinpaneXterm", "-e", "sleep", "60"});
    NativeUInt Found = 0;
    // A failed wait is not fatal here, so the test still reaches the Stop call and leaves no xterm
    // behind.
    EXPECT_TRUE(PumpUntil([&] {
        for (const auto W : Platform::EnumTopLevelWindows())
            if (Platform::WindowClassName(W) == u"TwinpaneXterm")
                Found = W;
        return Found != 0;
    }));
    EXPECT_EQ(Platform::WindowProcessId(Found), std::uint32_t(Xterm));
    EXPECT_EQ(Platform::ProcessExeName(Platform::WindowProcessId(Found)), u"xterm");
    Server().Stop(Xterm);
}

// The server keeps the window of a client that asked it to; its process is gone.
TEST(Windows, WindowOfEndedProcessHasNoExecutable) {
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    // The child opens its own connection after the fork, so the window belongs to a client that
    // ends with the child.
    const pid_t Child = ::fork();
    if (Child == 0) {
        TTestClient Client;
        const auto W = Client.Create({.NetTitle = "Orphan"});
        const std::uint32_t Pid = ::getpid();
        xcb_change_property(Client.Conn(), XCB_PROP_MODE_REPLACE, W, Client.Atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &Pid);
        // By default the server destroys a client's windows when its connection closes; this mode
        // keeps them until someone kills the client explicitly.
        xcb_set_close_down_mode(Client.Conn(), XCB_CLOSE_DOWN_RETAIN_PERMANENT);
        // The server must have handled the requests before the child reports the id and exits. The
        // _exit that follows skips destructors, so no cleanup code of the client runs.
        Client.Sync();
        [[maybe_unused]] auto N = ::write(Pipe[1], &W, sizeof W);
        ::_exit(0);
    }
    ::close(Pipe[1]);
    xcb_window_t W = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // fails instead of blocking. The child is reaped afterwards, because an unreaped process would
    // still have an entry in /proc.
    ASSERT_EQ(::read(Pipe[0], &W, sizeof W), ssize_t(sizeof W));
    ::close(Pipe[0]);
    ::waitpid(Child, nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return Listed(W); }));
    EXPECT_EQ(Platform::WindowTitle(Handle(W)), u"Orphan");
    EXPECT_EQ(Platform::ProcessExeName(Platform::WindowProcessId(Handle(W))), u"");
    TTestClient Cleaner;
    // Any resource id of the ended client is enough to name it; the server then frees what it
    // retained. This needs a new connection, as the child's is gone.
    xcb_kill_client(Cleaner.Conn(), W);
    Cleaner.Sync();
}

// Under a reparenting manager the client windows are listed, never the frames.
TEST(Windows, ClientWindowsUnderOpenbox) {
    Server().StartWindowManager();
    // Stops the manager even when an ASSERT leaves the test early. Being declared before Client,
    // it runs after the client has been destroyed.
    const TOnExit Unmanaged([] { Server().StopWindowManager(); });
    TTestClient Client;
    const auto Normal = Client.Create({.NetTitle = "Managed", .ClassName = "Managed"});
    const auto Iconic = Client.Create({.NetTitle = "Minimised", .Iconic = true});
    const auto Transient = Client.Create({.NetTitle = "Dialog", .TransientFor = Normal});
    const auto Withdrawn = Client.Create({.NetTitle = "Withdrawn", .Map = false});
    const auto Popup = Client.Create({.NetTitle = "Popup", .OverrideRedirect = true});
    // Also waits for the minimised window to count as visible: minimised is not hidden here, while
    // a window that was never mapped is.
    EXPECT_TRUE(PumpUntil([&] {
        return Listed(Normal) && Listed(Iconic) && Listed(Transient) &&
               Platform::WindowIsVisible(Handle(Normal)) &&
               Platform::WindowIsVisible(Handle(Iconic)) &&
               Platform::WindowIsVisible(Handle(Transient));
    }));

    // Reparented into a frame of the manager.
    auto* Tree =
        xcb_query_tree_reply(Client.Conn(), xcb_query_tree(Client.Conn(), Normal), nullptr);
    ASSERT_TRUE(Tree);
    EXPECT_NE(Tree->parent, Client.Root());
    // Copied out before the reply is freed; xcb replies belong to the caller.
    const xcb_window_t Frame = Tree->parent;
    std::free(Tree);

    const auto List = Platform::EnumTopLevelWindows();
    // A position equal to the list size means absent.
    EXPECT_EQ(Position(List, Frame), std::ptrdiff_t(List.size()));
    EXPECT_EQ(Position(List, Withdrawn), std::ptrdiff_t(List.size()));
    EXPECT_EQ(Position(List, Popup), std::ptrdiff_t(List.size()));
    EXPECT_TRUE(Platform::WindowIsVisible(Handle(Normal)));
    EXPECT_TRUE(Platform::WindowIsVisible(Handle(Iconic)));
    EXPECT_TRUE(Platform::WindowIsVisible(Handle(Transient)));
    EXPECT_FALSE(Platform::WindowIsVisible(Handle(Withdrawn)));
    EXPECT_EQ(Platform::WindowClassName(Handle(Normal)), u"Managed");
    EXPECT_EQ(Platform::WindowOwner(Handle(Transient)), Handle(Normal));
    EXPECT_EQ(Platform::WindowProcessId(Handle(Normal)), std::uint32_t(::getpid()));

    for (const auto W : {Normal, Iconic, Transient, Withdrawn, Popup})
        Client.Destroy(W);
    EXPECT_TRUE(PumpUntil([&] { return !Listed(Normal); }));
}

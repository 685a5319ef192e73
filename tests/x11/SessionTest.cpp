/*
 * Tests what the platform layer takes from its surroundings: the marker that tells a running
 * instance from a later start, the activation token handed between them, the language and folders,
 * and how it behaves without Composite or without any server. TEnv and TRuntimeFolder change the
 * surroundings for one scope and undo it on leaving. Steps that need another process, such as a
 * holder that dies, a later start or a user without root's rights, run in forked children that
 * report through a pipe or their exit status.
 */
#include "../../src/platform/DesktopLayer.h"
#include "../../src/platform/Platform.h"
#include "../../src/platform/TextCodec.h"
#include "../support/TestClient.h"
#include "X11TestSupport.h"

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one scope; nullptr unsets it.
class TEnv {
public:
    TEnv(const char* Name, const char* Value) : FName(Name) {
        // The old value is copied, because setenv may overwrite or release the string that getenv
        // points to. A variable that was unset leaves FOld empty, so the destructor unsets it
        // again instead of setting it to an empty string.
        if (const char* Old = std::getenv(Name))
            FOld = Old;
        Value ? ::setenv(Name, Value, 1) : ::unsetenv(Name);
    }
    ~TEnv() { FOld ? ::setenv(FName, FOld->c_str(), 1) : ::unsetenv(FName); }

private:
    // Not copied: the name must outlive the object, as a string literal does.
    const char* FName;
    std::optional<std::string> FOld;
};

// A fresh folder for one test, removed with its contents. mkdtemp creates it with mode 0700, and
// the marker accepts only a private runtime folder. Declare it before the TEnv that points to it,
// so that the variable is restored before the folder goes.
class TRuntimeFolder {
public:
    TRuntimeFolder() {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char Template[] = "/tmp/twinpane-runtime-XXXXXX";
        FPath = ::mkdtemp(Template);
    }
    ~TRuntimeFolder() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    const char* Path() const { return FPath.c_str(); }

private:
    std::string FPath;
};

} // namespace

TEST(Session, InstanceMarkerPerDisplayReleasedWhenHolderDies) {
    TRuntimeFolder Runtime;
    TEnv RuntimeDir("XDG_RUNTIME_DIR", Runtime.Path());
    TEnv Display("DISPLAY", ":71");
    // Starts as the opposite of what the first call must report, so a call that leaves it
    // untouched fails the test.
    bool Exists = true;
    const auto First = Platform::CreateInstanceMarker(u"Twinpane", Exists);
    ASSERT_NE(First, 0u);
    EXPECT_FALSE(Exists);
    // A marker that is already held still yields a handle that has to be closed; Exists alone
    // tells the two outcomes apart.
    const auto Second = Platform::CreateInstanceMarker(u"Twinpane", Exists);
    EXPECT_NE(Second, 0u);
    EXPECT_TRUE(Exists);
    Platform::CloseInstanceMarker(Second);
    {
        // Same folder, other display: the holder on :71 must not count on :72.
        TEnv Other("DISPLAY", ":72");
        const auto Elsewhere = Platform::CreateInstanceMarker(u"Twinpane", Exists);
        EXPECT_FALSE(Exists);
        Platform::CloseInstanceMarker(Elsewhere);
    }
    // Closed before the fork, so that the child is the only holder and its death alone can free
    // the marker.
    Platform::CloseInstanceMarker(First);

    // A holder that dies without closing leaves nothing behind.
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const pid_t Holder = ::fork();
    if (Holder == 0) {
        bool E;
        Platform::CreateInstanceMarker(u"Twinpane", E);
        // Tells the parent that the marker is held. Without this byte the parent could ask first
        // and find it free.
        [[maybe_unused]] auto N = ::write(Pipe[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char Ch;
    ASSERT_EQ(::read(Pipe[0], &Ch, 1), 1);
    const auto WhileHeld = Platform::CreateInstanceMarker(u"Twinpane", Exists);
    EXPECT_TRUE(Exists);
    Platform::CloseInstanceMarker(WhileHeld);
    ::kill(Holder, SIGKILL);
    ::waitpid(Holder, nullptr, 0);
    // waitpid has returned, so the holder is really gone, and SIGKILL gave it no chance to clean
    // up after itself.
    const auto Fresh = Platform::CreateInstanceMarker(u"Twinpane", Exists);
    EXPECT_NE(Fresh, 0u);
    EXPECT_FALSE(Exists);
    Platform::CloseInstanceMarker(Fresh);
    ::close(Pipe[0]);
    ::close(Pipe[1]);
}

// A later start hands on its launcher's activation token, with which a Wayland
// compositor lets the running instance come to the front; what is not a
// token's word is dropped.
TEST(Session, ASignalHandsOnTheActivationTokenOfTheLaterStart) {
    TRuntimeFolder Runtime;
    TEnv RuntimeDir("XDG_RUNTIME_DIR", Runtime.Path());
    TEnv Display("DISPLAY", ":73");
    bool Exists = true;
    const auto Marker = Platform::CreateInstanceMarker(u"Twinpane", Exists);
    ASSERT_NE(Marker, 0u);
    // What the later start has in its environment, and what the running instance must get. A
    // space, a line break, an empty value and a missing variable all come out as an empty token.
    const struct {
        const char* Given;
        std::string HandedOn;
    } Cases[] = {
        {"gnome-shell/Twinpane/1234-5-host_TIME42", "gnome-shell/Twinpane/1234-5-host_TIME42"},
        {nullptr, ""},
        {"two words", ""},
        {"line\nbreak", ""},
        {"", ""},
    };
    for (const auto& C : Cases) {
        // The later start is a child, so its token never enters the environment of the process
        // holding the marker. It leaves by _exit, which skips the exit handlers inherited from the
        // test program.
        const pid_t Later = ::fork();
        if (Later == 0) {
            if (C.Given)
                ::setenv("XDG_ACTIVATION_TOKEN", C.Given, 1);
            else
                ::unsetenv("XDG_ACTIVATION_TOKEN");
            ::_exit(Platform::SignalInstance(u"Twinpane") ? 0 : 1);
        }
        int Status = 0;
        ::waitpid(Later, &Status, 0);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
        // The signal counts even when its token is dropped. The child has been reaped, so the
        // signal was sent before this reads it and no waiting is needed.
        EXPECT_TRUE(Platform::ReceiveInstanceSignals(Marker));
        EXPECT_EQ(Platform::TakeActivationToken(), C.HandedOn) << (C.Given ? C.Given : "(none)");
        EXPECT_EQ(Platform::TakeActivationToken(), "") << "taken once";
    }
    Platform::CloseInstanceMarker(Marker);
}

TEST(Session, InstanceMarkerRefusesAForeignFolder) {
    TRuntimeFolder Runtime;
    ::chmod(Runtime.Path(), 0755); // not private: the /tmp fallback is used instead
    TEnv RuntimeDir("XDG_RUNTIME_DIR", Runtime.Path());
    bool Exists = true;
    const auto Marker = Platform::CreateInstanceMarker(u"TwinpaneForeign", Exists);
    // Refusing the folder does not mean refusing the marker: it is made in the fallback folder.
    EXPECT_NE(Marker, 0u);
    Platform::CloseInstanceMarker(Marker);
    // The fallback has the user's number in its name: user 1000 gets /tmp/twinpane-1000.
    const std::string Private = "/tmp/twinpane-" + std::to_string(::getuid());
    struct stat St;
    // lstat looks at the entry itself, so a link in the folder's place would show its own mode and
    // fail the check.
    ASSERT_EQ(::lstat(Private.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u);
    // Nothing may have been made in the refused folder. On display :71 the file would be
    // TwinpaneForeign-:71.lock.
    EXPECT_NE(::access((std::string(Runtime.Path()) + "/TwinpaneForeign-" + std::getenv("DISPLAY") +
                        ".lock")
                           .c_str(),
                       F_OK),
              0);
}

TEST(Session, UserDefaultLangId) {
    struct TCase {
        const char* LcAll;
        const char* LcMessages;
        const char* Lang;
        std::uint16_t Expected;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset:
    // de_CH, fr_FR, de_DE gives 0x0807, the Swiss German of LC_ALL. The encoding and the modifier
    // after the country are ignored. C, POSIX, an unknown language or no variable at all gives
    // 0x0409.
    const TCase Cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "fr_FR", 0x040C},
        {nullptr, nullptr, "de_CH.UTF-8@euro", 0x0807},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", 0x040C},
        {"de_CH", "fr_FR", "de_DE", 0x0807},
        {"", "", "de_DE", 0x0407},
        {nullptr, nullptr, "C.UTF-8", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "xx_YY", 0x0409},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Lang ? C.Lang : "(unset)");
        // All three are set or unset in every case, so the locale of the machine running the test
        // cannot leak in.
        TEnv A("LC_ALL", C.LcAll), M("LC_MESSAGES", C.LcMessages), L("LANG", C.Lang);
        EXPECT_EQ(Platform::UserDefaultLangId(), C.Expected);
    }
}

TEST(Session, Folders) {
    {
        TEnv Config("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(Platform::AppDataFolder(), u"/srv/conf");
    }
    {
        // The XDG rules call for relative paths to be ignored, so .config under HOME serves
        // instead.
        TEnv Config("XDG_CONFIG_HOME", "relative");
        TEnv Home("HOME", "/home/someone");
        EXPECT_EQ(Platform::AppDataFolder(), u"/home/someone/.config");
    }
    // The build tree has no share/twinpane beside the test: its own folder.
    char Exe[4096];
    // readlink adds no terminating zero, so one byte is kept free for the one written next.
    const auto N = ::readlink("/proc/self/exe", Exe, sizeof Exe - 1);
    Exe[N] = 0;
    // Cut at the last slash: /build/tests/x11 gives /build/tests.
    const std::string Folder = std::string(Exe).substr(0, std::string(Exe).rfind('/'));
    EXPECT_EQ(Platform::InstallFolder(), Platform::Utf8ToUtf16(Folder));
}

// A server without Composite: real windows are listed, and mirroring a real
// window is refused because the server cannot mirror.
TEST(NoComposite, NoLiveMirroringButWindowsStillListed) {
    EXPECT_FALSE(Platform::LiveMirroringAvailable());
    // Only mirroring is lost without Composite; the connection, its events and the monitors still
    // serve.
    EXPECT_NE(Platform::EventDescriptor(), -1);
    EXPECT_FALSE(Platform::Monitors().empty());
    using namespace TestX11;
    TTestClient Client;
    const auto Source = Client.Create({.NetTitle = "Listed"});
    const auto Dest = Client.Create({.NetTitle = "Destination"});
    ASSERT_TRUE(PumpUntil([&] {
        const auto List = Platform::EnumTopLevelWindows();
        return std::find(List.begin(), List.end(), Handle(Source)) != List.end();
    }));
    EXPECT_EQ(Platform::WindowTitle(Handle(Source)), u"Listed");
    EXPECT_EQ(Platform::RegisterThumbnail(Dest, Handle(Source)), 0u);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// Before a desktop layer is chosen, or when none can serve, the desktop reads
// as empty.
TEST(NoServer, EverythingEmptyNothingCrashes) {
    // Runs in a child process, so dropping the desktop layer does not reach the tests that follow.
    EXPECT_EXIT(
        {
            Platform::UseDesktopLayer(nullptr);
            const bool Ok =
                !Platform::LiveMirroringAvailable() && Platform::EnumTopLevelWindows().empty() &&
                Platform::Monitors().empty() && Platform::EventDescriptor() == -1 &&
                !Platform::DispatchEvents() && !Platform::FlushEvents() &&
                Platform::WindowTitle(42).empty() && Platform::RegisterThumbnail(1, 2) == 0;
            std::exit(Ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The marker's folder in /tmp is one that anybody could have prepared: it is
// used only when it is a real folder of the user's, closed to others, and the
// lock file is never opened through a link. Run as an ordinary user (65534),
// since root passes every permission check.
struct TMarkerFolderCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* Name;
    // Prepares the folder for user 65534 and names what must stay untouched.
    void (*Prepare)(const std::string& Folder, const std::string& Elsewhere);
    // When false, CreateInstanceMarker must return 0: with XDG_RUNTIME_DIR unset there is no other
    // folder to turn to.
    bool MarkerMade;
};

class MarkerFolderTest : public testing::TestWithParam<TMarkerFolderCase> {};

// Needs root, since only root can give files to user 65534 and then become that user. The child
// drops its rights and tries for the marker; the parent keeps them and afterwards inspects what
// was made.
TEST_P(MarkerFolderTest, OnlyAPrivateFolderAndNoLinks) {
    constexpr uid_t User = 65534;
    const std::string Folder = "/tmp/twinpane-" + std::to_string(User);
    // Has to match the marker name and DISPLAY used in the child, and the link made by the
    // LockFileIsALink case.
    const std::string Lock = Folder + "/Twinpane-:91.lock";
    TRuntimeFolder Elsewhere; // a private folder of the same user, the target of links
    ASSERT_EQ(::chown(Elsewhere.Path(), User, User), 0);
    std::error_code Ignored;
    // Clears what an earlier run may have left; the Absent case relies on finding nothing here.
    std::filesystem::remove_all(Folder, Ignored);
    GetParam().Prepare(Folder, Elsewhere.Path());

    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("DISPLAY", ":91", 1);
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::setgid(User) != 0 || ::setuid(User) != 0)
            ::_exit(3);
        bool Exists = true;
        const auto Marker = Platform::CreateInstanceMarker(u"Twinpane", Exists);
        ::_exit(Marker != 0 && !Exists ? 0 : Marker == 0 ? 1 : 2);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), GetParam().MarkerMade ? 0 : 1)
        << "0: marker made, 1: none, 2: reported as held, 3: could not drop root";
    struct stat St;
    if (GetParam().MarkerMade) {
        // lstat again, so that a link is seen as a link and not as the regular file it leads to.
        ASSERT_EQ(::lstat(Lock.c_str(), &St), 0);
        EXPECT_TRUE(S_ISREG(St.st_mode));
        EXPECT_EQ(St.st_mode & 0777, 0600u);
        EXPECT_EQ(St.st_uid, User);
    }
    // Nothing was made or changed behind a link.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + std::string(Elsewhere.Path()) +
                           "' | grep -v '^victim$')\"")
                              .c_str()),
              0);
    const std::string Victim = std::string(Elsewhere.Path()) + "/victim";
    // Only the LockFileIsALink case makes this file. Its text, "keep me", has 7 bytes; opening it
    // through the link with truncation would leave 0.
    if (::lstat(Victim.c_str(), &St) == 0) {
        EXPECT_EQ(St.st_size, 7);
    }
    std::filesystem::remove_all(Folder, Ignored);
}

// The chmod repeats the mode because mkdir's is cut by the umask: under 022, a 0777 folder would
// come out as 0755 and not be open to others.
void OwnFolder(const std::string& Folder, mode_t Mode, uid_t Owner) {
    ::mkdir(Folder.c_str(), Mode);
    ::chmod(Folder.c_str(), Mode);
    [[maybe_unused]] int Ignored = ::chown(Folder.c_str(), Owner, Owner);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerFolderTest,
    testing::Values(
        TMarkerFolderCase{"Absent", [](const std::string&, const std::string&) {}, true},
        TMarkerFolderCase{
            "Private", [](const std::string& F, const std::string&) { OwnFolder(F, 0700, 65534); },
            true},
        TMarkerFolderCase{"LinkToAPrivateFolder",
                          [](const std::string& F, const std::string& E) {
                              // The target is private and belongs to the right user, so only its
                              // being reached through a link can cause the refusal.
                              [[maybe_unused]] int Ignored = ::symlink(E.c_str(), F.c_str());
                          },
                          false},
        TMarkerFolderCase{"OwnedBySomeoneElse",
                          [](const std::string& F, const std::string&) { OwnFolder(F, 0700, 0); },
                          false},
        TMarkerFolderCase{
            "OpenToOthers",
            [](const std::string& F, const std::string&) { OwnFolder(F, 0777, 65534); }, false},
        TMarkerFolderCase{"LockFileIsALink",
                          [](const std::string& F, const std::string& E) {
                              // The folder itself is acceptable here, so the refusal has to come
                              // from the link at the lock file's name.
                              OwnFolder(F, 0700, 65534);
                              const std::string Victim = E + "/victim";
                              std::ofstream(Victim) << "keep me";
                              // Given to user 65534, so that file permissions would not stop a
                              // write through the link.
                              [[maybe_unused]] int Ignored = ::chown(Victim.c_str(), 65534, 65534);
                              Ignored =
                                  ::symlink(Victim.c_str(), (F + "/Twinpane-:91.lock").c_str());
                          },
                          false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

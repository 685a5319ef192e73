/*
 * Gives the tests a throwaway folder, a cap on file size, readers for whole files and a fixture
 * that resets the fake desktop and the program's global lists. SetUp points the desktop's folders
 * into the fixture's own FTemp, which, being a member, outlives TearDown and is deleted with the
 * fixture.
 */
#include "TestSupport.h"

#include "display/MonitorInfoUnit.h"
#include "display/WindowUnit.h"
#include "l10n/Localizer.h"
#include "platform/TextCodec.h"
#include "settings/CloneApplicationUnit.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

TTempFolder::TTempFolder() {
    // mkdtemp overwrites the six X in place, so it needs a writable buffer.
    std::string Pattern =
        (std::filesystem::temp_directory_path() / "twinpane-test-XXXXXX").string();
    if (::mkdtemp(Pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    FPath = Pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code Ignored;
    // remove_all cannot empty a folder whose rights a test took away. The error_code overloads
    // report failure without throwing, as a destructor must not.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
}

std::u16string TTempFolder::Path16() const {
    return Platform::Utf8ToUtf16(FPath);
}

std::string TTempFolder::Write(const std::string& RelativePath, const std::string& Bytes) const {
    const std::filesystem::path Full = std::filesystem::path(FPath) / RelativePath;
    std::filesystem::create_directories(Full.parent_path());
    std::ofstream(Full, std::ios::binary) << Bytes;
    return Full.string();
}

TFileSizeLimit::TFileSizeLimit(unsigned long Bytes) {
    rlimit Limit;
    ::getrlimit(RLIMIT_FSIZE, &Limit);
    FOldSoft = Limit.rlim_cur;
    // The default action of SIGXFSZ ends the process; ignored, it lets the write return an error.
    FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops, since an unprivileged process may raise that again in Lift.
    Limit.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &Limit);
}

void TFileSizeLimit::Lift() {
    if (!FActive)
        return;
    // Lets the destructor follow an explicit Lift without restoring twice.
    FActive = false;
    rlimit Limit;
    ::getrlimit(RLIMIT_FSIZE, &Limit);
    Limit.rlim_cur = FOldSoft;
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    ::signal(SIGXFSZ, FOldHandler);
}

std::string ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

std::string ReadGolden(const std::string& Name) {
    return ReadBytes(std::string(TWINPANE_GOLDEN_DIR) + "/" + Name);
}

void TDesktopTest::SetUp() {
    FakeDesktop::Reset();
    FakeDesktop::SetAppDataFolder(FTemp.Path16() + u"/config");
    FakeDesktop::SetInstallFolder(FTemp.Path16() + u"/install");
    FinalizeMonitorInfoUnit();
    FinalizeWindowUnit();
    FreeCloneApplications();
    FreeL10NResources();
}

void TDesktopTest::TearDown() {
    FreeCloneApplications();
    FreeL10NResources();
}

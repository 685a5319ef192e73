// Session facts: the instance marker, the user's language and folders.
#include "../Platform.h"
#include "../TextCodec.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/uloc.h>
#include <unistd.h>

namespace Platform {

namespace {

bool IsPrivateFolder(const std::string& Path) {
    // lstat does not follow a symbolic link, so a link to a private folder is refused as well. The
    // mode must be exactly 0700, without access for group or others.
    struct stat St;
    return ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::getuid() &&
           (St.st_mode & 0777) == 0700;
}

// Where markers live: the session's runtime folder, else a private folder of
// ours in /tmp that nobody else can have prepared.
std::string MarkerFolder() {
    const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
    if (Runtime && *Runtime == '/' && IsPrivateFolder(Runtime))
        return Runtime;
    const std::string Folder = "/tmp/twinpane-" + std::to_string(::getuid());
    // A folder left by an earlier run is fine here, since the check below decides on its owner and
    // mode either way.
    if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(Folder) ? Folder : std::string{};
}

// Keeps a name within one path component: a DISPLAY of "/tmp/x" becomes "_tmp_x".
std::string FileNamePart(std::string Text) {
    for (char& Ch : Text)
        if (Ch == '/' || Ch == '\0')
            Ch = '_';
    return Text;
}

std::string SelfExe() {
    char Path[PATH_MAX];
    const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as failure and the length is passed on.
    if (N <= 0 || static_cast<std::size_t>(N) >= sizeof Path)
        return {};
    return {Path, static_cast<std::size_t>(N)};
}

bool IsFolder(const std::string& Path) {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

} // namespace

// The lock, not the file, marks a running instance: the file stays behind, but the kernel drops
// the lock once the descriptor is closed, even after a crash. Returns 0 on failure.
NativeUInt CreateInstanceMarker(const std::u16string& Name, bool& AlreadyExists) {
    AlreadyExists = false;
    const std::string Folder = MarkerFolder();
    if (Folder.empty())
        return 0;
    const char* Display = std::getenv("DISPLAY");
    const std::string Path = Folder + "/" + FileNamePart(Utf16ToUtf8(Name)) + "-" +
                             FileNamePart(Display ? Display : "") + ".lock";
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
    // lock after this one exits.
    const int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return 0;
    while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // Another instance holds the lock. The descriptor stays open, so the caller gets a marker
        // to close in this case too.
        if (errno == EWOULDBLOCK)
            AlreadyExists = true;
        else {
            ::close(Fd);
            return 0;
        }
        break;
    }
    // Shifted by one because descriptor 0 is valid while 0 means no marker; CloseInstanceMarker
    // shifts it back.
    return static_cast<NativeUInt>(Fd) + 1;
}

void CloseInstanceMarker(NativeUInt Marker) {
    if (Marker != 0)
        ::close(static_cast<int>(Marker - 1));
}

std::uint16_t UserDefaultLangId() {
    constexpr std::uint16_t EnglishUS = 0x0409;
    std::string Locale;
    // The first variable that is set and not empty wins, in the order of POSIX precedence.
    for (const char* Variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* Value = std::getenv(Variable);
        if (Value && *Value) {
            Locale = Value;
            break;
        }
    }
    Locale = Locale.substr(0, Locale.find_first_of(".@"));
    if (Locale.empty() || Locale == "C" || Locale == "POSIX")
        return EnglishUS;
    // "de_DE.UTF-8" arrives here as "de_DE" and gives 0x0407; a locale ICU has no id for gives 0
    // and falls back to English.
    const std::uint16_t Id = static_cast<std::uint16_t>(uloc_getLCID(Locale.c_str()) & 0xffff);
    return Id ? Id : EnglishUS;
}

std::u16string AppDataFolder() {
    const char* Config = std::getenv("XDG_CONFIG_HOME");
    if (Config && *Config == '/')
        return Utf8ToUtf16(Config);
    std::string Home;
    if (const char* Value = std::getenv("HOME"); Value && *Value)
        Home = Value;
    else if (const passwd* User = ::getpwuid(::getuid()); User && User->pw_dir)
        Home = User->pw_dir;
    while (Home.size() > 1 && Home.back() == '/')
        Home.pop_back();
    return Utf8ToUtf16(Home + "/.config");
}

std::u16string InstallFolder() {
    const std::string Exe = SelfExe();
    const std::string Folder = Exe.substr(0, Exe.rfind('/'));
    // A program in /usr/bin looks for /usr/bin/../share/twinpane, and uses its own folder when
    // that does not exist.
    const std::string Shared = Folder + "/../share/twinpane";
    return Utf8ToUtf16(IsFolder(Shared) ? Shared : Folder);
}

} // namespace Platform

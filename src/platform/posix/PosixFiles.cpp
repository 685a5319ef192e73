// File operations of the seam for POSIX systems, shared by the real and the
// fake platform: tests work on real files in a folder of their own.
#include "../Platform.h"
#include "../TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

std::string NativePath(const std::u16string& Path) {
    return Utf16ToUtf8(Path);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a call broken
// off by a signal is simply repeated.
bool WriteAll(int Fd, const std::string& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Done += static_cast<size_t>(N);
    }
    return true;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives the current folder ".".
std::string FolderOf(const std::string& Path) {
    const auto Slash = Path.rfind('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// A link at the path is followed, so that a configuration file that the user
// keeps elsewhere and links to stays a link.
std::string ResolveLink(const std::string& Path) {
    struct stat St;
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
        return Path;
    char Resolved[PATH_MAX];
    if (::realpath(Path.c_str(), Resolved) == nullptr)
        return Path;
    return Resolved;
}

} // namespace

// Links are followed, so a link to a folder is no file and a dangling link does not exist.
bool FileExists(const std::u16string& Path) {
    struct stat St;
    return ::stat(NativePath(Path).c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

// A file that is already gone counts as removed.
bool RemoveFile(const std::u16string& Path) {
    return ::unlink(NativePath(Path).c_str()) == 0 || errno == ENOENT;
}

bool ForceDirectories(const std::u16string& Folder) {
    std::string Native = NativePath(Folder);
    // Without this, "/a/b/" would name "/a/b" as its own parent. A lone "/" is kept.
    while (Native.size() > 1 && Native.back() == '/')
        Native.pop_back();
    if (Native.empty())
        return false;
    struct stat St;
    if (::stat(Native.c_str(), &St) == 0)
        return S_ISDIR(St.st_mode);
    const std::string Parent = FolderOf(Native);
    // Parents are made first, by recursion: for "/a/b" with "/a" missing, "/" is found, then "/a"
    // and "/a/b" are made. "/" and "." are their own parents, which ends the descent.
    if (Parent != Native && !ForceDirectories(Utf8ToUtf16(Parent)))
        return false;
    // Another process may make the folder between the check and this call. EEXIST is therefore no
    // failure by itself, but what stands there must be a folder.
    if (::mkdir(Native.c_str(), 0700) == 0 || errno == EEXIST)
        return ::stat(Native.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
    return false;
}

// Bytes stays untouched when the file cannot be opened. After a read error it holds the part read
// so far, so it counts only when the result is true.
bool ReadFileBytes(const std::u16string& Path, std::string& Bytes) {
    const int Fd = ::open(NativePath(Path).c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    Bytes.clear();
    char Buffer[65536];
    bool Ok = true;
    for (;;) {
        const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            Ok = false;
        if (N <= 0)
            break;
        Bytes.append(Buffer, static_cast<size_t>(N));
    }
    ::close(Fd);
    return Ok;
}

// Writes a temporary file beside the target and renames it over the target, so that a reader finds
// either the old content or the new, never a part. It must be in the same folder because rename
// does not work across file systems.
bool ReplaceFileBytes(const std::u16string& Path, const std::string& Bytes) {
    const std::string Target = ResolveLink(NativePath(Path));
    const std::string Folder = FolderOf(Target);
    const std::string Name = Target.substr(Target.rfind('/') + 1);
    std::string Temp = Folder + "/." + Name + ".XXXXXX";
    const int Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
    if (Fd < 0)
        return false;
    struct stat Old;
    bool Ok = true;
    // mkostemp creates the file with mode 0600; an existing target passes its own permissions on
    // to its replacement, and a new file keeps 0600.
    if (::stat(Target.c_str(), &Old) == 0)
        Ok = ::fchmod(Fd, Old.st_mode & 07777) == 0;
    // The data must reach the disk before the rename does, or a crash could leave the new name on
    // an empty file.
    Ok = Ok && WriteAll(Fd, Bytes) && ::fsync(Fd) == 0;
    // The close stands first so that it runs even after an earlier failure.
    Ok = (::close(Fd) == 0) && Ok;
    Ok = Ok && ::rename(Temp.c_str(), Target.c_str()) == 0;
    if (!Ok) {
        ::unlink(Temp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here no longer risks the data.
    const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir >= 0) {
        ::fsync(Dir);
        ::close(Dir);
    }
    return true;
}

// Subfolders are left out and links to regular files are included. A folder that cannot be opened
// gives the same empty list as an empty one.
std::vector<std::u16string> ListFiles(const std::u16string& Folder) {
    std::vector<std::u16string> Names;
    const std::string Native = NativePath(Folder);
    DIR* Dir = ::opendir(Native.c_str());
    if (Dir == nullptr)
        return Names;
    while (const dirent* Entry = ::readdir(Dir)) {
        const std::string Name = Entry->d_name;
        struct stat St;
        if (::stat((Native + "/" + Name).c_str(), &St) == 0 && S_ISREG(St.st_mode))
            Names.push_back(Utf8ToUtf16(Name));
    }
    ::closedir(Dir);
    // readdir returns names in no set order; sorting by UTF-16 units makes the result repeatable.
    std::sort(Names.begin(), Names.end());
    return Names;
}

} // namespace Platform

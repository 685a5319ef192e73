// Session facts of the operating system, the same under every desktop layer:
// the instance marker, executable names, the user's language and folders.
#include "../DesktopLayer.h"
#include "../TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unicode/uloc.h>
#include <unistd.h>
#include <utility>

namespace Platform {

namespace {

// lstat does not follow a link, so a link to a private folder is refused. The permissions must be
// exactly 0700: a folder with mode 0750 fails.
bool IsPrivateFolder(const std::string& Path) {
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
    // A folder that already exists is no error here, because the check below decides whether it
    // may be used.
    if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(Folder) ? Folder : std::string{};
}

// Keeps the text a single path component: "a/b" becomes "a_b" instead of naming a subfolder.
std::string FileNamePart(std::string Text) {
    for (char& Ch : Text)
        if (Ch == '/' || Ch == '\0')
            Ch = '_';
    return Text;
}

// The marker's files without their ending: "<folder>/<Name>-<display>".
std::string MarkerBase(const std::u16string& Name) {
    const std::string Folder = MarkerFolder();
    if (Folder.empty())
        return {};
    return Folder + "/" + FileNamePart(Utf16ToUtf8(Name)) + "-" + FileNamePart(DesktopSessionKey());
}

// Lock is the descriptor of the lock file, Listener the socket that later starts connect to, or -1
// when this process does not listen.
struct TMarker {
    int Lock;
    int Listener;
};

// What a later start handed on, until the layer takes it.
std::string GActivationToken;

// An activation token is an opaque word of printable ASCII; anything else is
// not passed on to the compositor.
bool SafeToken(const std::string& Token) {
    // The comparison below admits the characters 0x21 to 0x7e, so spaces, control characters and
    // bytes above ASCII are refused, as is an empty token.
    constexpr std::size_t Longest = 255;
    return !Token.empty() && Token.size() <= Longest &&
           std::all_of(Token.begin(), Token.end(), [](char C) { return C > ' ' && C < 0x7f; });
}

// The message of one later start: "S", then its token. A peer that sends
// slowly gets a tenth of a second.
std::string ReadSignal(int Fd) {
    std::string Message;
    char Buffer[512];
    // Ends when the peer closes, when nothing comes for 100 ms, or when 512 bytes are in. The
    // longest valid message is 1 + 255 = 256 bytes, so no valid one is cut.
    while (Message.size() < sizeof Buffer) {
        pollfd Ready{Fd, POLLIN, 0};
        if (::poll(&Ready, 1, 100) <= 0)
            break;
        const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer - Message.size(), 0);
        if (N <= 0)
            break;
        Message.append(Buffer, static_cast<std::size_t>(N));
    }
    return Message;
}

bool SocketAddress(const std::string& Path, sockaddr_un& Address) {
    Address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, 108 bytes on Linux, and needs room for the ending zero: 107
    // bytes fit and 108 do not.
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    Path.copy(Address.sun_path, Path.size());
    Address.sun_path[Path.size()] = '\0';
    return true;
}

// Only the holder of the lock gets here, so a socket file left at the path is
// a dead instance's and may go.
int Listen(const std::string& Path) {
    sockaddr_un Address{};
    if (!SocketAddress(Path, Address))
        return -1;
    // The listener must not block, since ReceiveInstanceSignals accepts until no connection is
    // waiting.
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    ::unlink(Path.c_str());
    // bind creates the socket file with the permissions the mask leaves: 0777 without 0177 is
    // 0600. The mask belongs to the whole process, so it is put back at once.
    const mode_t Mask = ::umask(0177);
    const bool Bound = ::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
    ::umask(Mask);
    if (!Bound || ::listen(Fd, 8) != 0) {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

std::string SelfExe() {
    char Path[PATH_MAX];
    const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path);
    // readlink neither ends the text with a zero nor reports a cut, so a completely filled buffer
    // is taken as too long and gives an empty path.
    if (N <= 0 || static_cast<std::size_t>(N) >= sizeof Path)
        return {};
    return {Path, static_cast<std::size_t>(N)};
}

bool IsFolder(const std::string& Path) {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

} // namespace

// The lock on the file, not the file's existence, tells whether an instance runs: the kernel drops
// the lock when its holder ends, even by a crash, while the file stays. A result of 0 means that
// this could not be found out, and AlreadyExists is then false.
NativeUInt CreateInstanceMarker(const std::u16string& Name, bool& AlreadyExists) {
    AlreadyExists = false;
    const std::string Base = MarkerBase(Name);
    if (Base.empty())
        return 0;
    // O_CLOEXEC matters for the lock as well: a started program that inherited the descriptor
    // would keep the lock held after this process ends.
    const int Fd =
        ::open((Base + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return 0;
    while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            AlreadyExists = true;
        else {
            ::close(Fd);
            return 0;
        }
        break;
    }
    // A second instance gets a marker too, which holds the file open without the lock and has no
    // listener. The lock holder keeps its marker even when the socket cannot be set up; it then
    // just cannot be signalled.
    auto* Marker = new TMarker{Fd, -1};
    if (!AlreadyExists)
        Marker->Listener = Listen(Base + ".socket");
    return reinterpret_cast<NativeUInt>(Marker);
}

void CloseInstanceMarker(NativeUInt Marker) {
    if (Marker == 0)
        return;
    auto* M = reinterpret_cast<TMarker*>(Marker);
    // The socket closes before the lock is released, so whoever gets the lock next can rely on the
    // socket file being dead when Listen removes it. Both files stay on disk.
    if (M->Listener >= 0)
        ::close(M->Listener);
    ::close(M->Lock);
    delete M;
}

// Tries 50 times with 100 ms between, so about five seconds when nobody listens. True means that
// the message was handed over whole, not that it was acted on.
bool SignalInstance(const std::u16string& Name) {
    const std::string Base = MarkerBase(Name);
    sockaddr_un Address{};
    if (Base.empty() || !SocketAddress(Base + ".socket", Address))
        return false;
    // The running instance may be starting: its socket follows its lock.
    for (int Attempt = 0; Attempt < 50; ++Attempt) {
        const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd < 0)
            return false;
        if (::connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0) {
            std::string Message = "S";
            const char* Token = std::getenv("XDG_ACTIVATION_TOKEN");
            if (Token && SafeToken(Token))
                Message += Token;
            // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE, which would
            // end the program. Closing the socket afterwards marks the end of the message for
            // ReadSignal.
            const bool Sent = ::send(Fd, Message.data(), Message.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(Message.size());
            ::close(Fd);
            return Sent;
        }
        ::close(Fd);
        ::usleep(100 * 1000);
    }
    return false;
}

// The result is -1 for no marker and also for a marker without a listener.
int InstanceSignalDescriptor(NativeUInt Marker) {
    return Marker == 0 ? -1 : reinterpret_cast<TMarker*>(Marker)->Listener;
}

namespace {

// A command: 'C', its length in four bytes (most significant first), then
// itself; the reply comes back the same way, without the 'C'.
constexpr std::size_t LongestCommand = 64 * 1024;

bool SendAll(int Fd, std::string_view Bytes) {
    while (!Bytes.empty()) {
        const ssize_t N = ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        Bytes.remove_prefix(static_cast<std::size_t>(N));
    }
    return true;
}

// The length goes out byte by byte, so the order does not depend on the machine. For 300 bytes,
// 0x12c, the head is 0, 0, 1, 0x2c.
std::string Framed(std::string_view Payload) {
    const auto Length = static_cast<std::uint32_t>(Payload.size());
    std::string Frame;
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Frame.push_back(static_cast<char>((Length >> Shift) & 0xff));
    return Frame.append(Payload);
}

// Reads Size bytes, waiting at most Ms for each part of them.
bool ReceiveAll(int Fd, std::size_t Size, std::string& Bytes, int Ms) {
    // Bytes already in the string count towards Size, so callers pass an empty one. A Size of 0
    // succeeds without waiting, which lets an empty command or reply through.
    while (Bytes.size() < Size) {
        pollfd Ready{Fd, POLLIN, 0};
        const int R = ::poll(&Ready, 1, Ms);
        if (R < 0 && errno == EINTR)
            continue;
        if (R <= 0)
            return false;
        char Buffer[4096];
        // Never asks for more than is missing, so that bytes after this part stay in the socket
        // for the next read.
        const ssize_t N = ::recv(Fd, Buffer, std::min(sizeof Buffer, Size - Bytes.size()), 0);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        Bytes.append(Buffer, static_cast<std::size_t>(N));
    }
    return true;
}

// The payload of a frame whose length has yet to be read.
bool ReceiveFrame(int Fd, std::string& Payload, int Ms) {
    std::string Head;
    if (!ReceiveAll(Fd, 4, Head, Ms))
        return false;
    std::uint32_t Length = 0;
    // The cast keeps a byte such as 0xc8 at 200; as a signed char it would be -56 and spoil the
    // higher bytes of the length.
    for (const char C : Head)
        Length = Length << 8 | static_cast<unsigned char>(C);
    // Checked before anything is read, so that a false length cannot make the string grow without
    // bound. The limit holds for replies as well, which are read by this same function.
    if (Length > LongestCommand)
        return false;
    Payload.clear();
    return ReceiveAll(Fd, Length, Payload, Ms);
}

} // namespace

// Handles the waiting connections one after another on the calling thread. The result is true when
// at least one of them was a plain signal; commands are answered here and do not count.
bool ReceiveInstanceSignals(NativeUInt Marker,
                            const std::function<std::string(const std::string&)>& Answer) {
    const int Listener = InstanceSignalDescriptor(Marker);
    if (Listener < 0)
        return false;
    bool Any = false;
    for (;;) {
        const int Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return Any;
        }
        // The folder is the user's alone; the peer is checked all the same.
        ucred Peer{};
        socklen_t Length = sizeof Peer;
        if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &Length) != 0 ||
            Peer.uid != ::getuid()) {
            ::close(Fd);
            continue;
        }
        char Kind = 0;
        pollfd Ready{Fd, POLLIN, 0};
        // The first byte is only peeked at, since ReadSignal expects to find the "S" still in
        // place. For a command it is then taken out, so that the length comes next.
        if (::poll(&Ready, 1, 100) == 1 && ::recv(Fd, &Kind, 1, MSG_PEEK) == 1 && Kind == 'C') {
            ::recv(Fd, &Kind, 1, 0);
            std::string Command;
            // A command's reply is the only thing its sender waits for.
            if (Answer && ReceiveFrame(Fd, Command, 1000))
                SendAll(Fd, Framed(Answer(Command)));
        } else {
            // A peer that sends nothing in time, or an unknown first byte, still counts as a
            // signal. Only a valid token is stored, and a later one replaces an earlier one not
            // yet taken.
            Any = true;
            const std::string Message = ReadSignal(Fd);
            if (Message.size() > 1 && Message[0] == 'S' && SafeToken(Message.substr(1)))
                GActivationToken = Message.substr(1);
        }
        ::close(Fd);
    }
}

// Tries to connect once, unlike SignalInstance, so it fails at once when no instance listens.
// Reply is meaningful only when the result is true: a broken transfer can leave a part of it.
bool SendInstanceCommand(const std::u16string& Name, const std::string& Command,
                         std::string& Reply) {
    const std::string Base = MarkerBase(Name);
    sockaddr_un Address{};
    if (Base.empty() || !SocketAddress(Base + ".socket", Address) ||
        Command.size() > LongestCommand)
        return false;
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    // A Twinpane that is starting answers once its window list is read.
    constexpr int AnswerMs = 30 * 1000;
    const bool Done =
        ::connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0 &&
        SendAll(Fd, "C" + Framed(Command)) && ReceiveFrame(Fd, Reply, AnswerMs);
    ::close(Fd);
    return Done;
}

std::string TakeActivationToken() {
    // The token is handed out once; the next call gets an empty string until another start brings
    // a new one.
    return std::exchange(GActivationToken, {});
}

// Prefers the name of the program file. The exe link cannot be read for processes of other users,
// and then the comm name serves, which the kernel cuts to 15 characters.
std::u16string ProcessExeName(std::uint32_t ProcessId) {
    if (ProcessId == 0)
        return {};
    const std::string Folder = "/proc/" + std::to_string(ProcessId);
    char Target[4096];
    const ssize_t N = ::readlink((Folder + "/exe").c_str(), Target, sizeof Target);
    if (N > 0 && static_cast<std::size_t>(N) < sizeof Target) {
        std::string Path(Target, static_cast<std::size_t>(N));
        // The kernel adds this ending when the program file was removed or replaced while running,
        // as in an update: "/usr/bin/foo (deleted)" must still give "foo".
        constexpr std::string_view Deleted = " (deleted)";
        if (Path.ends_with(Deleted))
            Path.resize(Path.size() - Deleted.size());
        return Utf8ToUtf16(Path.substr(Path.rfind('/') + 1));
    }
    std::string Bytes;
    if (!ReadFileBytes(Utf8ToUtf16(Folder + "/comm"), Bytes))
        return {};
    while (!Bytes.empty() && Bytes.back() == '\n')
        Bytes.pop_back();
    return Utf8ToUtf16(Bytes);
}

std::uint16_t UserDefaultLangId() {
    constexpr std::uint16_t EnglishUS = 0x0409;
    std::string Locale;
    // The usual order of precedence for messages: the first variable that is set and not empty
    // decides, and the later ones are not looked at.
    for (const char* Variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* Value = std::getenv(Variable);
        if (Value && *Value) {
            Locale = Value;
            break;
        }
    }
    // Cuts the encoding and the modifier, which are no part of the language: "de_DE.UTF-8" becomes
    // "de_DE", for which ICU gives 0x0407.
    Locale = Locale.substr(0, Locale.find_first_of(".@"));
    if (Locale.empty() || Locale == "C" || Locale == "POSIX")
        return EnglishUS;
    // The low 16 bits are the language identifier; the sort order above them is dropped. ICU gives
    // 0 for a locale it cannot map, and then US English is used.
    const std::uint16_t Id = static_cast<std::uint16_t>(uloc_getLCID(Locale.c_str()) & 0xffff);
    return Id ? Id : EnglishUS;
}

std::u16string AppDataFolder() {
    const char* Config = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules allow only absolute paths here, so a relative value is treated as unset.
    if (Config && *Config == '/')
        return Utf8ToUtf16(Config);
    std::string Home;
    // HOME wins over the user database, so that a changed HOME moves the settings too.
    if (const char* Value = std::getenv("HOME"); Value && *Value)
        Home = Value;
    else if (const passwd* User = ::getpwuid(::getuid()); User && User->pw_dir)
        Home = User->pw_dir;
    while (Home.size() > 1 && Home.back() == '/')
        Home.pop_back();
    return Utf8ToUtf16(Home + "/.config");
}

std::u16string ExecutablePath() {
    return Utf8ToUtf16(SelfExe());
}

// An installation in /usr keeps its data in /usr/share/twinpane, reached from /usr/bin through
// "..". When that folder is missing, as in a build folder, the data is expected beside the
// executable.
std::u16string InstallFolder() {
    const std::string Exe = SelfExe();
    const std::string Folder = Exe.substr(0, Exe.rfind('/'));
    const std::string Shared = Folder + "/../share/twinpane";
    return Utf8ToUtf16(IsFolder(Shared) ? Shared : Folder);
}

} // namespace Platform

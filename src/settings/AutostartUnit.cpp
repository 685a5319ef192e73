#include "AutostartUnit.h"

#include "platform/Logging.h"
#include "platform/Platform.h"
#include "platform/TextCodec.h"

#include <string_view>

namespace {

// An argument of an Exec line: in double quotes, with the characters the
// desktop entry specification reserves escaped, and then escaped again as
// any string value of the file ('\' doubled); '%' is written "%%".
std::string QuoteExecArgument(const std::string& Argument) {
    std::string Quoted = "\"";
    for (const char C : Argument) {
        if (C == '"' || C == '`' || C == '$')
            Quoted += "\\\\";
        else if (C == '\\')
            Quoted += "\\\\\\";
        else if (C == '%')
            Quoted += '%';
        Quoted += C;
    }
    return Quoted + "\"";
}

// The first word of an Exec value, undoing QuoteExecArgument (and reading
// an unquoted word as it stands).
std::string FirstExecWord(std::string_view Value) {
    // The string escapes of the file first.
    std::string Unescaped;
    for (size_t I = 0; I < Value.size(); ++I) {
        if (Value[I] == '\\' && I + 1 < Value.size()) {
            const char N = Value[++I];
            Unescaped += N == 's' ? ' ' : N == 'n' ? '\n' : N == 't' ? '\t' : N == 'r' ? '\r' : N;
        } else {
            Unescaped += Value[I];
        }
    }
    std::string Word;
    size_t I = 0;
    while (I < Unescaped.size() && Unescaped[I] == ' ')
        ++I;
    if (I < Unescaped.size() && Unescaped[I] == '"') {
        for (++I; I < Unescaped.size() && Unescaped[I] != '"'; ++I) {
            if (Unescaped[I] == '\\' && I + 1 < Unescaped.size())
                ++I;
            Word += Unescaped[I];
        }
    } else {
        for (; I < Unescaped.size() && Unescaped[I] != ' '; ++I)
            Word += Unescaped[I];
    }
    std::string Plain;
    for (size_t K = 0; K < Word.size(); ++K) {
        if (Word[K] == '%' && K + 1 < Word.size() && Word[K + 1] == '%')
            ++K;
        Plain += Word[K];
    }
    return Plain;
}

} // namespace

std::u16string AutostartPath() {
    const std::u16string Config = Platform::AppDataFolder();
    return Config.empty() ? std::u16string() : Config + u"/autostart/twinpane.desktop";
}

std::string AutostartEntry(const std::u16string& Program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Twinpane\n"
           "Comment=Clones windows onto other monitors\n"
           "Exec=" +
           QuoteExecArgument(Platform::Utf16ToUtf8(Program)) +
           " --hidden\n"
           "Icon=twinpane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::u16string AutostartProgram(const std::string& Entry) {
    std::string_view Rest = Entry;
    bool InEntry = false;
    while (!Rest.empty()) {
        const size_t End = Rest.find('\n');
        std::string_view Line = Rest.substr(0, End);
        Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End + 1);
        if (!Line.empty() && Line.back() == '\r')
            Line.remove_suffix(1);
        if (Line.starts_with('['))
            InEntry = Line == "[Desktop Entry]";
        else if (InEntry && Line.starts_with("Exec="))
            return Platform::Utf8ToUtf16(FirstExecWord(Line.substr(5)));
    }
    return {};
}

bool AutostartEnabled() {
    const std::u16string Path = AutostartPath();
    std::string Entry;
    if (Path.empty() || !Platform::ReadFileBytes(Path, Entry))
        return false;
    const std::u16string Program = Platform::ExecutablePath();
    return !Program.empty() && AutostartProgram(Entry) == Program;
}

bool SetAutostart(bool On) {
    const std::u16string Path = AutostartPath();
    const std::u16string Program = Platform::ExecutablePath();
    if (Path.empty() || (On && Program.empty()))
        return false;
    const QString Shown = QString::fromStdU16String(Path);
    if (!On) {
        const bool Gone = Platform::RemoveFile(Path);
        qCInfo(Platform::SettingsLog).noquote() << (Gone ? "removed" : "could not remove") << Shown;
        return Gone;
    }
    const bool Written = Platform::ForceDirectories(Path.substr(0, Path.rfind(u'/'))) &&
                         Platform::ReplaceFileBytes(Path, AutostartEntry(Program));
    qCInfo(Platform::SettingsLog).noquote() << (Written ? "wrote" : "could not write") << Shown;
    return Written;
}

/*
 * Turns a command and its answer into newline-separated text and back. A command travels as a
 * marker line and four fields: name, window, monitor and token. Its answer is an exit code
 * followed by marked output lines. The decoders return nullopt for text that breaks this layout,
 * so each encoder and its decoder must change together.
 */
#include "RemoteCommands.h"

#include <array>
#include <string_view>
#include <vector>

namespace RemoteCommands {

using CommandLine::TCommand;
using CommandLine::TCommandKind;

namespace {

constexpr std::array<std::pair<TCommandKind, std::string_view>, 8> Names{{
    {TCommandKind::List, "list"},
    {TCommandKind::Clone, "clone"},
    {TCommandKind::Release, "release"},
    {TCommandKind::Freeze, "freeze"},
    {TCommandKind::Blank, "blank"},
    {TCommandKind::Live, "live"},
    {TCommandKind::Show, "show"},
    {TCommandKind::Quit, "quit"},
}};

// The message starts with a word no older signal starts with.
constexpr std::string_view Magic = "Ctwinpane-command-1\n";

// A final newline ends the last line and adds no empty one: "a\n\nb\n" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> Lines(std::string_view Text) {
    std::vector<std::string> Result;
    while (!Text.empty()) {
        const size_t End = Text.find('\n');
        Result.emplace_back(Text.substr(0, End));
        if (End == std::string_view::npos)
            break;
        Text.remove_prefix(End + 1);
    }
    return Result;
}

// Four digits at most, so std::stoi in DecodeCommand can neither throw nor overflow; a sign is
// refused too.
bool IsNumber(const std::string& Text) {
    return !Text.empty() && Text.size() <= 4 &&
           Text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Keeps a newline inside a field from shifting the fields after it. The cast leaves UTF-8 bytes
// from 0x80 up intact where char is signed.
std::string OneLine(const std::string& Text) {
    std::string Result = Text;
    for (char& C : Result)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f)
            C = ' ';
    return Result;
}

std::string EncodeCommand(const TCommand& Command, const std::string& Token) {
    std::string Name;
    for (const auto& [Kind, Text] : Names)
        if (Kind == Command.Kind)
            Name = Text;
    return std::string(Magic) + Name + "\n" + OneLine(Command.Window) + "\n" +
           std::to_string(Command.Monitor) + "\n" + OneLine(Token) + "\n";
}

// Token is written only on success; a refused message leaves it as it was.
std::optional<TCommand> DecodeCommand(const std::string& Message, std::string& Token) {
    if (!std::string_view(Message).starts_with(Magic))
        return std::nullopt;
    const auto Fields = Lines(std::string_view(Message).substr(Magic.size()));
    if (Fields.size() != 4 || !IsNumber(Fields[2]))
        return std::nullopt;
    TCommand Command;
    for (const auto& [Kind, Text] : Names)
        if (Fields[0] == Text)
            Command.Kind = Kind;
    if (Command.Kind == TCommandKind::None)
        return std::nullopt;
    Command.Window = Fields[1];
    Command.Monitor = std::stoi(Fields[2]);
    Token = Fields[3];
    return Command;
}

// The exit code's line, then each line of output marked with the stream it
// goes to.
std::string EncodeAnswer(const TAnswer& Answer) {
    std::string Message = std::to_string(Answer.ExitCode) + "\n";
    // Exit code 2 with Out "a\nb" and Err "c" becomes "2\n1a\n1b\n2c\n". DecodeAnswer reads back
    // only single-digit exit codes, and ends every output line with a newline, even where the last
    // had none.
    for (const auto& [Mark, Text] : {std::pair{'1', &Answer.Out}, std::pair{'2', &Answer.Err}})
        for (const std::string& Line : Lines(*Text))
            Message += Mark + Line + "\n";
    return Message;
}

std::optional<TAnswer> DecodeAnswer(const std::string& Message) {
    const auto All = Lines(Message);
    if (All.empty() || All[0].size() != 1 || All[0][0] < '0' || All[0][0] > '9')
        return std::nullopt;
    TAnswer Answer;
    Answer.ExitCode = All[0][0] - '0';
    for (size_t I = 1; I < All.size(); ++I) {
        const std::string& Line = All[I];
        if (Line.empty() || (Line[0] != '1' && Line[0] != '2'))
            return std::nullopt;
        (Line[0] == '1' ? Answer.Out : Answer.Err) += Line.substr(1) + "\n";
    }
    return Answer;
}

} // namespace RemoteCommands

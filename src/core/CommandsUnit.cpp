/*
 * Carries out one command, from a script or a global shortcut, on the rows and clones of the main
 * window, and returns exit code and texts as a TAnswer. PerformCommand first settles the commands
 * that need no row, then has Named turn the window's name into rows, then hands these to Toggle or
 * SetStates. The row pointers belong to the form's list and may go stale at its next refresh, so
 * they are not kept beyond the call.
 */
#include "CommandsUnit.h"

#include "MainUnit.h"
#include "display/MonitorInfoUnit.h"
#include "display/WindowCloneUnit.h"
#include "platform/Logging.h"
#include "platform/TextCodec.h"

#include <QTimer>
#include <QToolButton>
#include <charconv>
#include <cstdio>

using CommandLine::TCommand;
using CommandLine::TCommandKind;
using RemoteCommands::TAnswer;

namespace {

std::string Hex(NativeUInt Handle) {
    char Text[24];
    std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Handle));
    return Text;
}

// An id as --list prints it, or in decimal.
bool ReadHandle(const std::string& Text, NativeUInt& Handle) {
    const bool IsHex = Text.starts_with("0x") || Text.starts_with("0X");
    const char* First = Text.data() + (IsHex ? 2 : 0);
    const char* Last = Text.data() + Text.size();
    unsigned long long Value = 0;
    // from_chars takes no "0x" prefix, hence the start two characters in. All of the text has to
    // be used up: "7zip" stores 7 in Handle yet returns false, which is why Named sets the handle
    // back to 0.
    const auto [End, Error] = std::from_chars(First, Last, Value, IsHex ? 16 : 10);
    Handle = static_cast<NativeUInt>(Value);
    return First != Last && End == Last && Error == std::errc();
}

// Clones on the first and third monitor give "1,3". A row without any gives "-", so that its
// column is not empty.
std::string Monitors(const TWindow& Row) {
    std::string Text;
    for (size_t I = 0; I < Row.FClones.size(); ++I)
        if (Row.FClones[I])
            Text += (Text.empty() ? "" : ",") + std::to_string(I + 1);
    return Text.empty() ? "-" : Text;
}

TAnswer List(const TMainForm& Form) {
    TAnswer Answer;
    for (const auto& Row : Form.Windows())
        Answer.Out += Hex(Row->FWindow) + "\t" + Monitors(*Row) + "\t" +
                      RemoteCommands::OneLine(Platform::Utf16ToUtf8(Row->FExeName)) + "\t" +
                      RemoteCommands::OneLine(Row->FLabel->text().toStdString()) + "\n";
    return Answer;
}

TAnswer Missing(const std::string& What) {
    return {RemoteCommands::NoSuchThing, {}, "twinpane: " + What + "\n"};
}

// The rows the command names; all of them for none.
std::vector<TWindow*> Named(const TMainForm& Form, const std::string& Window) {
    // A text that reads as a nonzero id is matched by handle only, any other by the exact
    // application name, which may fit several rows. "active" is matched by handle alone, so a
    // handle of 0 fits nothing.
    std::vector<TWindow*> Rows;
    NativeUInt Handle = 0;
    if (Window == "active")
        Handle = Platform::ActiveWindow();
    else if (!ReadHandle(Window, Handle))
        Handle = 0;
    const std::u16string Application = Platform::Utf8ToUtf16(Window);
    for (const auto& Row : Form.Windows())
        if (Window.empty() || (Handle && Row->FWindow == Handle) ||
            (Window != "active" && !Handle && Row->FExeName == Application))
            Rows.push_back(Row.get());
    return Rows;
}

void SetStates(const std::vector<TWindow*>& Rows, Platform::TThumbnailState State) {
    for (TWindow* Row : Rows)
        for (TCloneForm* Clone : Row->FClones)
            if (Clone)
                Clone->SetState(State);
}

// Presses or releases the toggle of each row, as the user's click does.
TAnswer Toggle(TMainForm& Form, const std::vector<TWindow*>& Rows, int Monitor, bool Clone) {
    const int Count = MonitorCount();
    if (Monitor > Count)
        return Missing("no monitor " + std::to_string(Monitor) + ": this system has " +
                       std::to_string(Count));
    for (TWindow* Row : Rows)
        for (size_t I = 0; I < Row->FDisplayButtons.size(); ++I) {
            // Monitor 0 lets each button through; 2 lets only index 1 through.
            if (Monitor != 0 && I + 1 != static_cast<size_t>(Monitor))
                continue;
            QToolButton* Button = Row->FDisplayButtons[I];
            if (Button->isChecked() == Clone)
                continue;
            // setChecked does not emit clicked, so the form's handler is called by hand. It reads
            // the new checked state, so the order matters.
            Button->setChecked(Clone);
            Form.DisplayButtonClick(Button);
        }
    return {};
}

} // namespace

TAnswer PerformCommand(TMainForm& Form, const TCommand& Command) {
    qCInfo(Platform::CommandsLog).noquote()
        << "command" << static_cast<int>(Command.Kind) << QString::fromStdString(Command.Window)
        << Command.Monitor;
    switch (Command.Kind) {
    case TCommandKind::List:
        return List(Form);
    case TCommandKind::Show:
        Form.TrayIconClick();
        return {};
    // The form as the timer's context drops the call if the form is destroyed first.
    case TCommandKind::Quit:
        // Once the answer is on its way.
        QTimer::singleShot(0, &Form, [&Form] { Form.ExitButtonClick(); });
        return {};
    case TCommandKind::None:
        return {RemoteCommands::NoSuchThing, {}, "twinpane: no such command\n"};
    default:
        break;
    }
    const std::vector<TWindow*> Rows = Named(Form, Command.Window);
    // Without a name an empty list is no error: freezing every clone when there is none succeeds.
    if (Rows.empty() && !Command.Window.empty())
        return Missing(Command.Window == "active"
                           ? std::string("no active window in the list")
                           : "no window '" + Command.Window + "' in the list");
    switch (Command.Kind) {
    case TCommandKind::Clone:
        return Toggle(Form, Rows, Command.Monitor, true);
    case TCommandKind::Release:
        return Toggle(Form, Rows, Command.Monitor, false);
    case TCommandKind::Freeze:
        SetStates(Rows, Platform::TThumbnailState::Frozen);
        return {};
    case TCommandKind::Blank:
        SetStates(Rows, Platform::TThumbnailState::Blank);
        return {};
    default:
        SetStates(Rows, Platform::TThumbnailState::Live);
        return {};
    }
}

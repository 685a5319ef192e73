// An in-memory desktop behind Platform.h, for unit and widget tests.
#include "FakeDesktop.h"

#include "../DesktopLayer.h"

#include <algorithm>
#include <map>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Everything the fake desktop remembers, held in one value so that Reset can restore the start by
// assigning a fresh TState. The FakeDesktop functions change it for the tests, while TFakeLayer
// and the Platform functions answer the program from it and record what the program asked for. The
// event descriptor is kept outside it and survives a Reset.
struct TState {
    std::vector<FakeDesktop::TFakeWindow> Windows; // topmost first
    std::map<std::uint32_t, std::u16string> Processes;
    std::vector<Platform::TMonitor> Monitors;
    std::map<Platform::NativeUInt, Platform::TMonitorId> Covered;
    std::map<Platform::NativeUInt, std::u16string> OwnClassNames;
    // Records stay here after unregistering, with Registered false, so tests can still inspect
    // them.
    std::vector<FakeDesktop::TThumbnail> Thumbnails;
    std::vector<std::u16string> Markers;
    // One count for all marker names: SignalInstance raises it and ReceiveInstanceSignals clears
    // it.
    int PendingSignals = 0;
    bool SystemTray = true;
    std::map<Platform::NativeUInt, std::pair<std::int32_t, std::int32_t>> ClientSizes;
    std::u16string AppDataFolder;
    std::u16string InstallFolder;
    std::u16string ExecutablePath = u"/usr/bin/twinpane";
    std::uint16_t LangId = 0x0409;
    bool LiveMirroring = true;
    bool FilterChoosable = true;
    Platform::NativeUInt Active = 0;
    Platform::TShortcutService Shortcuts = Platform::TShortcutService::Program;
    // Pairs of action and key combination, in that order.
    std::vector<std::pair<std::string, std::string>> Bound;
    // HeldElsewhere lists key combinations, but Pressed lists the actions bound to them.
    std::vector<std::string> HeldElsewhere, Pressed;
    Platform::TWindowListTrouble ListTrouble = Platform::TWindowListTrouble::None;
    Platform::NativeUInt NextHandle = 0x1000;
    std::uint32_t NextProcessId = 100;
    Platform::TMonitorId NextMonitorId = 1;
    Platform::NativeUInt NextThumbnailId = 1;
    int EnumerationCount = 0;
    int DispatchCount = 0;
    // Tells a real change from a mere wake-up: NotifyChange sets it and TakeChange clears it,
    // while a bare write to the descriptor leaves it false.
    bool Changed = false;
};

// Built on first use, so the state is also ready for code that runs during static initialisation.
TState& State() {
    static TState S;
    return S;
}

int EventFd() {
    // Non-blocking, because TakeChange reads it even when nothing was written and must not hang.
    // The one descriptor serves the whole process, so a program that watches it need not look it
    // up again after a Reset.
    static const int Fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return Fd;
}

// The pointer leads into the Windows vector, so use it at once: adding, closing or raising a
// window can leave it dangling or pointing at another window. If two windows share a handle, the
// topmost is found.
FakeDesktop::TFakeWindow* Find(Platform::NativeUInt Handle) {
    auto& W = State().Windows;
    const auto It = std::find_if(W.begin(), W.end(), [&](auto& X) { return X.Handle == Handle; });
    return It == W.end() ? nullptr : &*It;
}

// An unregistered thumbnail counts as unknown here, which is why later updates and size queries
// through TFakeLayer have no effect on it.
FakeDesktop::TThumbnail* FindThumbnail(Platform::NativeUInt Id) {
    for (auto& T : State().Thumbnails)
        if (T.Id == Id && T.Registered)
            return &T;
    return nullptr;
}

bool TakeChange() {
    std::uint64_t Count;
    // One read sets the eventfd counter back to 0 however many writes came before, so three
    // NotifyChange calls end in a single reported change. With the counter at 0 the read merely
    // fails, and the result rests on the flag alone.
    [[maybe_unused]] const auto N = ::read(EventFd(), &Count, sizeof Count);
    const bool Changed = State().Changed;
    State().Changed = false;
    return Changed;
}

// The desktop the tests build, as the program sees it.
class TFakeLayer final : public Platform::TDesktopLayer {
public:
    using NativeUInt = Platform::NativeUInt;
    using TMonitor = Platform::TMonitor;
    using TMonitorId = Platform::TMonitorId;
    using TRect32 = Platform::TRect32;
    using TThumbnailProperties = Platform::TThumbnailProperties;

    std::string QtPlatformName() const override { return "offscreen"; }
    std::string SessionKey() const override { return "fake"; }

    std::vector<NativeUInt> EnumTopLevelWindows() override {
        // Counted before the trouble check, so an enumeration that comes back empty because of
        // trouble counts as well.
        ++State().EnumerationCount;
        if (State().ListTrouble != Platform::TWindowListTrouble::None)
            return {};
        return FakeDesktop::Windows();
    }
    Platform::TWindowListTrouble WindowListTrouble() override { return State().ListTrouble; }

    bool WindowIsVisible(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W != nullptr && W->Visible;
    }

    NativeUInt WindowParent(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W == nullptr ? 0 : W->Parent;
    }

    NativeUInt WindowOwner(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W == nullptr ? 0 : W->Owner;
    }

    std::u16string WindowClassName(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W == nullptr ? std::u16string() : W->ClassName;
    }

    std::u16string WindowTitle(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W == nullptr ? std::u16string() : W->Title;
    }

    std::uint32_t WindowProcessId(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W == nullptr ? 0 : W->ProcessId;
    }

    std::u16string WindowAppId(NativeUInt Wnd) override {
        const auto* W = Find(Wnd);
        return W == nullptr ? std::u16string() : W->AppId;
    }

    void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName) override {
        // Recorded even when the handle is not in the window list, so OwnClassName can answer for
        // the program's own windows; a listed window has its record changed too.
        State().OwnClassNames[Wnd] = ClassName;
        if (auto* W = Find(Wnd))
            W->ClassName = ClassName;
    }

    std::vector<TMonitor> Monitors() override { return State().Monitors; }

    bool MonitorBounds(TMonitorId Id, TRect32& Bounds) override {
        for (const auto& M : State().Monitors)
            if (M.Id == Id) {
                Bounds = M.Bounds;
                return true;
            }
        // For an unknown id Bounds keeps whatever the caller had in it.
        return false;
    }

    void CoverMonitor(NativeUInt Wnd, TMonitorId Id) override { State().Covered[Wnd] = Id; }

    bool SystemTrayAvailable() override { return State().SystemTray; }

    bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) override {
        const auto It = State().ClientSizes.find(Wnd);
        // Without a size set through SetClientSize the answer is false and both outputs stay
        // untouched.
        if (It == State().ClientSizes.end())
            return false;
        Width = It->second.first;
        Height = It->second.second;
        return true;
    }

    bool LiveMirroringAvailable() override { return State().LiveMirroring; }
    bool MirrorFilterChoosable() override { return State().FilterChoosable; }
    NativeUInt ActiveWindow() override { return State().Active; }
    Platform::TShortcutService ShortcutService() override { return State().Shortcuts; }
    std::vector<std::string> BindShortcuts(
        const std::vector<std::pair<std::string, std::string>>& ActionKeys) override {
        std::vector<std::string> Refused;
        // Each call replaces the whole set of bindings, so an empty list unbinds everything.
        State().Bound.clear();
        for (const auto& [Action, Keys] : ActionKeys) {
            const auto& Held = State().HeldElsewhere;
            // With service None every action is refused. Otherwise, if Ctrl+A is held elsewhere,
            // binding one action to Ctrl+A and another to Ctrl+B returns the first action and
            // binds only the second.
            if (State().Shortcuts == Platform::TShortcutService::None ||
                std::find(Held.begin(), Held.end(), Keys) != Held.end())
                Refused.push_back(Action);
            else
                State().Bound.emplace_back(Action, Keys);
        }
        return Refused;
    }
    std::vector<std::string> TakeShortcutPresses() override {
        // Hands over the queued actions and leaves the queue empty, so a press is delivered once.
        return std::exchange(State().Pressed, {});
    }

    NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) override {
        // A result of 0 means refusal and cannot be mistaken for a thumbnail, since ids count up
        // from 1. The source must be a listed window; the destination only has to be nonzero and
        // different from the source.
        if (!State().LiveMirroring || Destination == 0 || Destination == Source ||
            Find(Source) == nullptr)
            return 0;
        FakeDesktop::TThumbnail T;
        T.Id = State().NextThumbnailId++;
        T.Destination = Destination;
        T.Source = Source;
        T.Registered = true;
        State().Thumbnails.push_back(T);
        return T.Id;
    }

    bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width,
                                  std::int32_t& Height) override {
        const auto* T = FindThumbnail(Thumbnail);
        // Looks the source up afresh on each query, so a thumbnail whose source window was closed
        // stays registered but has no size.
        const auto* W = T == nullptr ? nullptr : Find(T->Source);
        if (W == nullptr)
            return false;
        Width = W->Width;
        Height = W->Height;
        return true;
    }

    void UpdateThumbnailProperties(NativeUInt Thumbnail,
                                   const TThumbnailProperties& Properties) override {
        if (auto* T = FindThumbnail(Thumbnail)) {
            T->Properties = Properties;
            // Counts every update of a registered thumbnail, including one that sends the same
            // properties again.
            ++T->UpdateCount;
        }
    }

    void UnregisterThumbnail(NativeUInt Thumbnail) override {
        if (auto* T = FindThumbnail(Thumbnail))
            T->Registered = false;
    }

    Platform::TThumbnailTrouble ThumbnailTrouble(NativeUInt Thumbnail) override {
        const auto* T = FindThumbnail(Thumbnail);
        return T ? T->Trouble : Platform::TThumbnailTrouble::None;
    }

    int EventDescriptor() override { return EventFd(); }

    bool DispatchEvents() override {
        // Only this path counts; FlushEvents takes the pending change without raising the count.
        ++State().DispatchCount;
        return TakeChange();
    }

    bool FlushEvents() override { return TakeChange(); }
};

// Unit and widget tests see the fake desktop from the start.
const bool FakeLayerInUse = (Platform::UseDesktopLayer(std::make_unique<TFakeLayer>()), true);

} // namespace

namespace FakeDesktop {

void Reset() {
    // Empties the descriptor, which the assignment below cannot reach; otherwise a wake-up left by
    // an earlier test would reach the next one.
    TakeChange();
    State() = TState{};
}

NativeUInt AddWindow(TFakeWindow Window) {
    // A handle the caller chose is taken as it is, with no check for duplicates; automatic ones
    // run 0x1000, 0x1001 and so on.
    if (Window.Handle == 0)
        Window.Handle = State().NextHandle++;
    State().Windows.push_back(Window);
    return Window.Handle;
}

// Removes only the window's record: thumbnails of it stay registered, and the program is not
// woken. Call NotifyChange to have it look, as after other window and monitor changes.
void CloseWindow(NativeUInt Handle) {
    auto& W = State().Windows;
    W.erase(std::remove_if(W.begin(), W.end(), [&](auto& X) { return X.Handle == Handle; }),
            W.end());
}

TFakeWindow* FindWindow(NativeUInt Handle) {
    return Find(Handle);
}

void SetTitle(NativeUInt Handle, const std::u16string& Title) {
    if (auto* W = Find(Handle))
        W->Title = Title;
}

void SetVisible(NativeUInt Handle, bool Visible) {
    if (auto* W = Find(Handle))
        W->Visible = Visible;
}

void RaiseWindow(NativeUInt Handle) {
    auto& W = State().Windows;
    const auto It = std::find_if(W.begin(), W.end(), [&](auto& X) { return X.Handle == Handle; });
    // Moves one window to the front and keeps the order of the rest: raising C in A, B, C gives C,
    // A, B.
    if (It != W.end())
        std::rotate(W.begin(), It, It + 1);
}

std::vector<NativeUInt> Windows() {
    std::vector<NativeUInt> Result;
    for (const auto& W : State().Windows)
        Result.push_back(W.Handle);
    return Result;
}

std::uint32_t StartProcess(const std::u16string& ExeName) {
    // Ids are not handed out again after EndProcess, so a window left with an ended process's id
    // cannot come to name a newer process.
    const auto Id = State().NextProcessId++;
    State().Processes[Id] = ExeName;
    return Id;
}

void EndProcess(std::uint32_t ProcessId) {
    State().Processes.erase(ProcessId);
}

NativeUInt AddAppWindow(const std::u16string& Title, const std::u16string& ExeName) {
    TFakeWindow W;
    W.Title = Title;
    W.ProcessId = StartProcess(ExeName);
    return AddWindow(W);
}

TMonitorId AddMonitor(TRect32 Bounds) {
    // Ids start at 1, which leaves 0 free for CoveredMonitor to mean that no monitor was asked
    // for.
    const auto Id = State().NextMonitorId++;
    State().Monitors.push_back({Id, Bounds});
    return Id;
}

void RemoveMonitor(TMonitorId Id) {
    auto& M = State().Monitors;
    M.erase(std::remove_if(M.begin(), M.end(), [&](auto& X) { return X.Id == Id; }), M.end());
}

void MoveMonitor(TMonitorId Id, TRect32 Bounds) {
    for (auto& M : State().Monitors)
        if (M.Id == Id)
            M.Bounds = Bounds;
}

// Order should name each monitor exactly once: the list is rebuilt from it, so one left out
// disappears and one named twice is listed twice. Unknown ids are skipped.
void SetMonitorOrder(const std::vector<TMonitorId>& Order) {
    std::vector<Platform::TMonitor> Sorted;
    for (const auto Id : Order)
        for (const auto& M : State().Monitors)
            if (M.Id == Id)
                Sorted.push_back(M);
    State().Monitors = Sorted;
}

std::u16string OwnClassName(NativeUInt Wnd) {
    const auto It = State().OwnClassNames.find(Wnd);
    return It == State().OwnClassNames.end() ? std::u16string() : It->second;
}

TMonitorId CoveredMonitor(NativeUInt Wnd) {
    const auto It = State().Covered.find(Wnd);
    return It == State().Covered.end() ? 0 : It->second;
}

void SetAppDataFolder(const std::u16string& Folder) {
    State().AppDataFolder = Folder;
}
void SetInstallFolder(const std::u16string& Folder) {
    State().InstallFolder = Folder;
}
void SetExecutablePath(const std::u16string& Path) {
    State().ExecutablePath = Path;
}
void SetUserLangId(std::uint16_t LangId) {
    State().LangId = LangId;
}
void SetLiveMirroringAvailable(bool Available) {
    State().LiveMirroring = Available;
}
void SetShortcutService(Platform::TShortcutService Service) {
    State().Shortcuts = Service;
}
void HoldShortcutElsewhere(const std::string& Keys) {
    State().HeldElsewhere.push_back(Keys);
}
std::vector<std::pair<std::string, std::string>> BoundShortcuts() {
    return State().Bound;
}
bool PressShortcut(const std::string& Keys) {
    for (const auto& [Action, Bound] : State().Bound)
        if (Bound == Keys) {
            // Queues the action, not the keys, and then wakes the program, which collects it
            // through TakeShortcutPresses. Only the first binding with these keys fires.
            State().Pressed.push_back(Action);
            NotifyChange();
            return true;
        }
    return false;
}
void SetActiveWindow(NativeUInt Handle) {
    State().Active = Handle;
}
void SetMirrorFilterChoosable(bool Choosable) {
    State().FilterChoosable = Choosable;
}

// Refers to the live list, so it shows later registrations, and references to its elements can
// dangle once another thumbnail is added. ActiveThumbnails returns copies instead.
const std::vector<TThumbnail>& Thumbnails() {
    return State().Thumbnails;
}

std::vector<TThumbnail> ActiveThumbnails() {
    std::vector<TThumbnail> Result;
    for (const auto& T : State().Thumbnails)
        if (T.Registered)
            Result.push_back(T);
    return Result;
}

void SetThumbnailTrouble(NativeUInt Thumbnail, Platform::TThumbnailTrouble Trouble) {
    // Reaches unregistered records too, though the layer reports None for those. The wake-up
    // follows even when no id matches.
    for (auto& T : State().Thumbnails)
        if (T.Id == Thumbnail)
            T.Trouble = Trouble;
    NotifyChange();
}

void SetWindowListTrouble(Platform::TWindowListTrouble Trouble) {
    // The windows themselves are kept, so the full list is back once the trouble is set to None.
    State().ListTrouble = Trouble;
    NotifyChange();
}

std::vector<std::u16string> InstanceMarkers() {
    return State().Markers;
}

int EnumerationCount() {
    return State().EnumerationCount;
}

int DispatchCount() {
    return State().DispatchCount;
}

void NotifyChange() {
    State().Changed = true;
    // An eventfd adds up what is written, so the descriptor stays readable from here until
    // TakeChange reads it.
    const std::uint64_t One = 1;
    [[maybe_unused]] const auto N = ::write(EventFd(), &One, sizeof One);
}

void SetSystemTrayAvailable(bool Available) {
    State().SystemTray = Available;
}

void SetClientSize(NativeUInt Wnd, std::int32_t Width, std::int32_t Height) {
    // Separate from Width and Height in TFakeWindow, which answer thumbnail size queries; setting
    // one does not change the other.
    State().ClientSizes[Wnd] = {Width, Height};
}

} // namespace FakeDesktop

namespace Platform {

std::u16string ProcessExeName(std::uint32_t ProcessId) {
    const auto It = State().Processes.find(ProcessId);
    // An ended or unknown process reads as an empty name.
    return It == State().Processes.end() ? std::u16string() : It->second;
}

NativeUInt CreateInstanceMarker(const std::u16string& Name, bool& AlreadyExists) {
    auto& M = State().Markers;
    // Looked up before the name is added, or the new marker would find itself. It is added even
    // when the name is already held, so the list may contain the same name twice.
    AlreadyExists = std::find(M.begin(), M.end(), Name) != M.end();
    M.push_back(Name);
    // The one-based position of the new entry, hence never 0: the first marker in an empty list
    // gets 1.
    return M.size();
}

void CloseInstanceMarker(NativeUInt Marker) {
    auto& M = State().Markers;
    if (Marker >= 1 && Marker <= M.size())
        M.erase(M.begin() + static_cast<std::ptrdiff_t>(Marker - 1));
}

bool SignalInstance(const std::u16string& Name) {
    auto& M = State().Markers;
    // A signal needs somebody holding the name; without a holder nothing is counted and the caller
    // gets false.
    if (std::find(M.begin(), M.end(), Name) == M.end())
        return false;
    ++State().PendingSignals;
    return true;
}

int InstanceSignalDescriptor(NativeUInt) {
    // There is no descriptor to wait on, so signals are noticed only by calling
    // ReceiveInstanceSignals.
    return -1;
}

bool ReceiveInstanceSignals(NativeUInt, const std::function<std::string(const std::string&)>&) {
    // Any number of waiting signals gives one true, and the next call gives false unless a new
    // signal came. The handler passed in is not called.
    const bool Any = State().PendingSignals > 0;
    State().PendingSignals = 0;
    return Any;
}

// Commands reach the program's handler directly in the widget tests.
bool SendInstanceCommand(const std::u16string&, const std::string&, std::string&) {
    return false;
}

std::string TakeActivationToken() {
    return {};
}

std::uint16_t UserDefaultLangId() {
    return State().LangId;
}
std::u16string AppDataFolder() {
    return State().AppDataFolder;
}
std::u16string ExecutablePath() {
    return State().ExecutablePath;
}
std::u16string InstallFolder() {
    return State().InstallFolder;
}

} // namespace Platform

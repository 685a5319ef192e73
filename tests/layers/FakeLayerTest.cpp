// The in-memory desktop of the unit and widget tests stands in for the real
// layers there, so it owes the program what they owe.
#include "../../src/platform/TextCodec.h"
#include "../../src/platform/fake/FakeDesktop.h"
#include "LayerCases.h"

#include <map>
#include <unistd.h>

namespace {

using Platform::NativeUInt;

// One driver serves all cases, so the resets frame the whole run; between cases only CloseAll
// tidies up.
class TFakeDriver final : public LayerCases::TLayerDriver {
public:
    TFakeDriver() {
        FakeDesktop::Reset();
        // Bypasses Add, so FWindows does not hold this window: CloseAll leaves it for the next
        // case, and ProcessOf gives 0 for it.
        FOwnWindow = FakeDesktop::AddWindow(
            {.Title = u"Destination", .ProcessId = static_cast<std::uint32_t>(::getpid())});
    }
    ~TFakeDriver() override { FakeDesktop::Reset(); }

    NativeUInt OpenWindow(const std::string& Title) override {
        return Add({.Title = Platform::Utf8ToUtf16(Title),
                    .ProcessId = FakeDesktop::StartProcess(u"other")});
    }
    // A dialog of the owner's program.
    NativeUInt OpenOwnedWindow(NativeUInt Owner, const std::string& Title) override {
        // The owner must still be in FWindows, or the dialog gets process id 0.
        return Add(
            {.Owner = Owner, .Title = Platform::Utf8ToUtf16(Title), .ProcessId = ProcessOf(Owner)});
    }
    bool SetTitle(NativeUInt Window, const std::string& Title) override {
        if (!FakeDesktop::FindWindow(Window))
            return false;
        FakeDesktop::SetTitle(Window, Platform::Utf8ToUtf16(Title));
        FakeDesktop::NotifyChange();
        return true;
    }
    bool Close(NativeUInt Window) override {
        FakeDesktop::CloseWindow(Window);
        FakeDesktop::NotifyChange();
        FWindows.erase(Window);
        // Tells whether the handle is off the list now, not whether it ever named a window.
        return !LayerCases::Listed(Window);
    }
    void CloseAll() override {
        // Ends because Close erases the entry even when the window stays listed; the handle is
        // passed by value, so it outlives that entry.
        while (!FWindows.empty())
            Close(FWindows.begin()->first);
    }
    std::uint32_t ProcessOf(NativeUInt Window) override {
        const auto It = FWindows.find(Window);
        return It == FWindows.end() ? 0 : It->second;
    }
    NativeUInt OwnWindow() override { return FOwnWindow; }
    void Pump() override {
        Platform::FlushEvents();
        Platform::DispatchEvents();
    }

private:
    NativeUInt Add(const FakeDesktop::TFakeWindow& Window) {
        const NativeUInt Handle = FakeDesktop::AddWindow(Window);
        // Kept here so that ProcessOf answers independently of the layer call it is compared with.
        FWindows[Handle] = Window.ProcessId;
        FakeDesktop::NotifyChange();
        return Handle;
    }

    NativeUInt FOwnWindow = 0;
    std::map<NativeUInt, std::uint32_t> FWindows; // to their process ids
};

} // namespace

int main(int Argc, char** Argv) {
    // Only hands over the factory; the driver is built in the test environment's SetUp, once
    // RUN_ALL_TESTS runs.
    return LayerCases::RunCases(Argc, Argv, [] { return std::make_unique<TFakeDriver>(); });
}

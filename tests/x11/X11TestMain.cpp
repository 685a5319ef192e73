// Starts one X server for the whole executable; TWINPANE_X11_NO_COMPOSITE
// selects a server without the Composite extension, TWINPANE_X11_NO_RANDR one
// without RandR.
#include "../../src/platform/Platform.h"
#include "../../src/platform/x11/X11Diagnostics.h"
#include "../../src/platform/x11/X11Layer.h"
#include "X11TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace TestX11 {

namespace {

// Null outside the span between SetUp and TearDown of the environment below.
std::unique_ptr<TXServer> GServer;

class TServerEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const auto Set = [](const char* Name) {
            const char* Value = std::getenv(Name);
            // Only the first character counts: "1" and "10" switch the extension off, while unset,
            // empty, "0" or "yes" leave it on.
            return Value && *Value == '1';
        };
        GServer = std::make_unique<TXServer>(!Set("TWINPANE_X11_NO_COMPOSITE"),
                                             !Set("TWINPANE_X11_NO_RANDR"));
        ::setenv("DISPLAY", GServer->Display().c_str(), 1);
        std::string WhyNot;
        // Made after DISPLAY is exported, since X clients by default look up their server there.
        Platform::UseDesktopLayer(Platform::MakeX11Layer(WhyNot));
    }
    void TearDown() override { GServer.reset(); }
};

} // namespace

// Dereferences without a check, so call it only from running tests, not from static initialisers.
TXServer& Server() {
    return *GServer;
}

bool PumpUntil(const std::function<bool()>& Done) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        Platform::X11Diagnostics::Sync();
        Platform::FlushEvents();
        Platform::DispatchEvents();
        // Tested after a full pass and before the deadline, so events are dispatched at least once
        // and a condition met on the last pass still counts.
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace TestX11

int main(int Argc, char** Argv) {
    testing::InitGoogleTest(&Argc, Argv);
    // Death-test children re-execute the binary, running SetUp again, instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // GoogleTest takes ownership and deletes the environment.
    testing::AddGlobalTestEnvironment(new TestX11::TServerEnvironment);
    return RUN_ALL_TESTS();
}

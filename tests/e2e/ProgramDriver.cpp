/*
 * Starts one X server before the first test, names it in DISPLAY for child processes to inherit,
 * and stops it after the last.
 */
#include "ProgramDriver.h"

namespace TestE2E {

namespace {

std::unique_ptr<TXServer> GServer;

class TDesktopEnvironment : public testing::Environment {
public:
    void SetUp() override {
        GServer = std::make_unique<TXServer>();
        ::setenv("DISPLAY", GServer->Display().c_str(), 1);
        GServer->SetMonitor({"LEFT", 0, 0, 1920, 1080, "DUMMY0"});
        GServer->SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
        GServer->StartWindowManager();
        GServer->StartTrayHost();
        std::this_thread::sleep_for(500ms);
    }
    void TearDown() override { GServer.reset(); }
};

} // namespace

// Call only while tests run: GServer is null before SetUp and after TearDown.
TXServer& SharedDesktop() {
    return *GServer;
}

} // namespace TestE2E

int main(int Argc, char** Argv) {
    testing::InitGoogleTest(&Argc, Argv);
    // GoogleTest takes ownership and deletes the environment, hence the bare new.
    testing::AddGlobalTestEnvironment(new TestE2E::TDesktopEnvironment);
    return RUN_ALL_TESTS();
}

// What the GNOME suites share: the desktop of the run (started once, before
// the first test), the user's hands on it where a suite wants them, and
// waiting while the bus delivers.
#pragma once

#include "../support/GnomeDesktop.h"
#include "../support/GnomeInput.h"
#include "../support/WaitFor.h"

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace TestGnome {

struct TSession {
    std::unique_ptr<TGnomeDesktop> Desktop;
    std::unique_ptr<TGnomeInput> Input;
    // Why the session could not start; empty when it did.
    std::string Error;
};

inline TSession& Session() {
    static TSession S;
    return S;
}

class TSessionEnvironment : public testing::Environment {
public:
    explicit TSessionEnvironment(bool WithInput) : FWithInput(WithInput) {}
    void SetUp() override {
        TSession& S = Session();
        try {
            S.Desktop = std::make_unique<TGnomeDesktop>();
            S.Desktop->UseInThisProcess();
            if (!FWithInput)
                return;
            S.Input = std::make_unique<TGnomeInput>();
            if (!S.Input->Available())
                S.Error =
                    "no input: " + S.Input->Error().toStdString() + "\n" + S.Desktop->LogTail();
            // Mutter opens the overview as a remote-desktop session starts.
            else if (!S.Desktop->CloseOverview())
                S.Error = "the overview did not close\n" + S.Desktop->LogTail();
        } catch (const std::exception& E) {
            S.Error = E.what();
        }
    }
    void TearDown() override {
        Session().Input.reset();
        Session().Desktop.reset();
    }

private:
    bool FWithInput;
};

// Lets the bus deliver while waiting.
inline bool WaitFor(const std::function<bool()>& Done,
                    std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
    return TestSupport::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return Done();
        },
        Limit);
}

} // namespace TestGnome

// What the GNOME suites share: the desktop of the run (started once, before
// the first test), the user's hands on it where a suite wants them, and
// waiting while the bus delivers.
#pragma once

#include "../support/GnomeDesktop.h"
#include "../support/GnomeInput.h"
#include "../support/WaitFor.h"

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace TestGnome {

struct TSession {
    std::unique_ptr<TGnomeDesktop> Desktop;
    std::unique_ptr<TGnomeInput> Input;
    // Why the session could not start; empty when it did.
    std::string Error;
    // Why no desktop was started for the suite (one it cannot have here).
    std::string Skipped;
};

// The shell's major version, as "gnome-shell --version" tells it.
inline int ShellMajorVersion() {
    static const int Major = [] {
        QProcess Shell;
        Shell.start(QStringLiteral("gnome-shell"), {QStringLiteral("--version")});
        if (!Shell.waitForFinished(10000))
            return 0;
        // "GNOME Shell 50.5"
        const QString Version = QString::fromUtf8(Shell.readAllStandardOutput()).trimmed();
        return Version.section(QLatin1Char(' '), -1).section(QLatin1Char('.'), 0, 0).toInt();
    }();
    return Major;
}

inline TSession& Session() {
    static TSession S;
    return S;
}

class TSessionEnvironment : public testing::Environment {
public:
    explicit TSessionEnvironment(bool WithInput, double Scale = 1)
        : FWithInput(WithInput), FScale(Scale) {}
    void SetUp() override {
        TSession& S = Session();
        if (FScale != 1 && ShellMajorVersion() < 48) {
            S.Skipped = "GNOME Shell " + std::to_string(ShellMajorVersion()) +
                        " takes input from a remote-desktop session on scaled monitors only "
                        "now and then (at 150 % never), and the tests click through one";
            return;
        }
        try {
            S.Desktop = std::make_unique<TGnomeDesktop>(1280, 720, FScale);
            S.Desktop->UseInThisProcess();
            if (!FWithInput)
                return;
            // Now and then, on a busy machine, GNOME 50 and later take no
            // input at all from the session, neither clicks nor keys. A click
            // on the top bar's overview button must open the overview before
            // the first test; until it does, the overview is opened and
            // closed and a new session is tried, and then the suite says so.
            for (int Attempt = 0; Attempt < 3; ++Attempt) {
                if (Attempt > 0)
                    S.Desktop->OpenOverview();
                S.Input.reset();
                S.Input = std::make_unique<TGnomeInput>(QStringList{"Meta-0", "Meta-1"}, FScale);
                if (!S.Input->Available()) {
                    S.Error = "no input: " + S.Input->Error().toStdString() + "\n" +
                              S.Desktop->LogTail();
                    return;
                }
                // Mutter opens the overview as a remote-desktop session starts.
                if (!S.Desktop->CloseOverview()) {
                    S.Error = "the overview did not close\n" + S.Desktop->LogTail();
                    return;
                }
                if (InputReachesTheShell(S))
                    return;
                std::fprintf(stderr, "The shell took no input from remote-desktop session %d.\n",
                             Attempt + 1);
            }
            S.Error = "the shell takes no input from a remote-desktop session\n" +
                      S.Desktop->LogTail();
        } catch (const std::exception& E) {
            S.Error = E.what();
        }
    }
    void TearDown() override {
        Session().Input.reset();
        Session().Desktop.reset();
    }

private:
    static bool InputReachesTheShell(TSession& S) {
        S.Input->Click(QStringLiteral("Meta-0"), 20, 16);
        const bool Opened = TestSupport::WaitFor([&] { return S.Desktop->OverviewActive(); },
                                                 std::chrono::seconds(2));
        return S.Desktop->CloseOverview() && Opened;
    }

    bool FWithInput;
    double FScale;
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

// Hundreds of windows a second come and go while the program lists them,
// clones one application's windows by itself and others by clicks. It has
// to keep up, end with the desktop's list, and give back every server
// resource and the memory that the churn made it take.
#include "DesktopTest.h"

#include "core/MainUnit.h"
#include "core/StartUnit.h"
#include "display/WindowCloneUnit.h"
#include "settings/CloneApplicationUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

using namespace TestDesktop;
using namespace std::chrono_literals;

namespace {

// The kinds of resources shown in the report; all of them are compared.
const char* const Kinds[] = {"WINDOW",    "PIXMAP",       "PICTURE",
                             "DamageExt", "OTHER CLIENT", "CompositeClientWindow"};

struct TResources {
    std::map<std::string, std::uint32_t> Layer, Qt;
    static TResources Now() { return {ClientResources(LayerXid()), ClientResources(QtXid())}; }
    std::string Text() const {
        std::string Out;
        for (const char* Kind : Kinds)
            Out += std::string(Kind) + " " + std::to_string(At(Layer, Kind)) + "+" +
                   std::to_string(At(Qt, Kind)) + " ";
        return Out;
    }
    static std::uint32_t At(const std::map<std::string, std::uint32_t>& M, const char* Kind) {
        const auto It = M.find(Kind);
        return It == M.end() ? 0 : It->second;
    }
};

struct TExpectedRow {
    unsigned long Window;
    std::string Title;
    bool operator<(const TExpectedRow& O) const { return Window < O.Window; }
    bool operator==(const TExpectedRow&) const = default;
};

// One churning client, running as an executable of the given name, so that the
// program files its windows under that name.
class TChurnClient {
public:
    TChurnClient(const std::string& Folder, const std::string& Name, double Seconds, int Rate,
                 int Seed)
        : FPath(Folder + "/" + Name) {
        std::filesystem::copy_file(TWINPANE_CHURN_CLIENT, FPath,
                                   std::filesystem::copy_options::overwrite_existing);
        FChild = std::make_unique<TChild>(FPath, std::vector<std::string>{std::to_string(Seconds),
                                                                          std::to_string(Rate),
                                                                          std::to_string(Seed)});
    }
    // True once the client has finished churning and left its final windows.
    bool Done() {
        FEnded = FChild->ReadSome(FOutput) || FEnded;
        return FOutput.find("END\n") != std::string::npos;
    }
    // Its final windows that belong in the list: mapped and titled.
    std::vector<TExpectedRow> Listed() const {
        std::vector<TExpectedRow> Rows;
        std::istringstream In(FOutput);
        for (std::string Line; std::getline(In, Line);) {
            unsigned long Window;
            int Mapped, Titled;
            char Title[256] = "";
            if (std::sscanf(Line.c_str(), "%lu %d %d %255[^\n]", &Window, &Mapped, &Titled,
                            Title) >= 3 &&
                Mapped && Titled)
                Rows.push_back({Window, Title});
        }
        return Rows;
    }
    long Created() const {
        const auto At = FOutput.find("CREATED ");
        return At == std::string::npos ? 0 : std::atol(FOutput.c_str() + At + 8);
    }
    // Its windows go with it.
    void Finish() { FChild->Finish(); }

private:
    std::string FPath;
    std::unique_ptr<TChild> FChild;
    std::string FOutput;
    bool FEnded = false;
};

class ChurnTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", FConfig.Path().c_str(), 1);
        std::filesystem::create_directories(FConfig.Path() + "/Kestrelon/Twinpane");
        std::ofstream(FConfig.Path() + "/Kestrelon/Twinpane/autoclone.ini", std::ios::binary)
            << "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=churn-marked\r\n"
               "AutoDisplay=01\r\n";
        LoadCloneApplications();
        FForm = std::make_unique<TMainForm>();
        FForm->FormLoad(0x0409);
        WatchDesktop(*FForm);
        FForm->show();
        ASSERT_TRUE(RunUntil([&] { return FForm->isVisible(); }));
        RunFor(500ms);
    }
    void TearDown() override {
        FForm.reset();
        FreeCloneApplications();
        RunFor(200ms);
    }

    // Both clients at once; returns when both have left their final windows.
    void Churn(double Seconds, std::vector<std::unique_ptr<TChurnClient>>& Clients) {
        Clients.push_back(std::make_unique<TChurnClient>(FBin.Path(), "churn-plain", Seconds,
                                                         PlainRate, 1 + Seed++));
        Clients.push_back(std::make_unique<TChurnClient>(FBin.Path(), "churn-marked", Seconds,
                                                         MarkedRate, 100 + Seed++));
        ASSERT_TRUE(RunUntil([&] { return Clients[0]->Done() && Clients[1]->Done(); },
                             std::chrono::milliseconds(static_cast<int>(Seconds * 1000)) + 60s));
    }
    std::set<TExpectedRow> Rows() const {
        std::set<TExpectedRow> Result;
        for (const auto& Row : FForm->Windows())
            Result.insert({Row->FWindow, Row->FLabel->text().toStdString()});
        return Result;
    }
    static int VisibleClones() {
        int Count = 0;
        for (QWidget* W : QApplication::topLevelWidgets())
            Count += qobject_cast<TCloneForm*>(W) != nullptr && W->isVisible();
        return Count;
    }
    int ClonesOfRows() const {
        int Count = 0;
        for (const auto& Row : FForm->Windows())
            Count += static_cast<int>(
                std::count_if(Row->FClones.begin(), Row->FClones.end(), [](auto* C) { return C; }));
        return Count;
    }
    // Once every churned window is gone, the list is empty and nothing is cloned.
    void Settle() {
        EXPECT_TRUE(RunUntil([&] { return FForm->Windows().empty(); }, 30s));
        RunFor(1500ms);
        EXPECT_EQ(VisibleClones(), 0);
    }

    static constexpr int PlainRate = 250; // windows opened per second
    static constexpr int MarkedRate = 50; // each of these is cloned on monitor 2
    TFolder FConfig, FBin;
    std::unique_ptr<TMainForm> FForm;
    int Seed = 0;
};

TEST_F(ChurnTest, ProgramKeepsUpAndGivesEverythingBack) {
    const char* Configured = std::getenv("TWINPANE_CHURN_SECONDS");
    const double Seconds = Configured ? std::atof(Configured) : 60;

    // The program keeps answering: a heartbeat of the event loop.
    QElapsedTimer Since;
    Since.start();
    qint64 LongestGap = 0;
    QTimer Heartbeat;
    int MostRows = 0, MostClones = 0;
    QObject::connect(&Heartbeat, &QTimer::timeout, [&] {
        LongestGap = std::max(LongestGap, Since.restart());
        MostRows = std::max(MostRows, static_cast<int>(FForm->Windows().size()));
        MostClones = std::max(MostClones, ClonesOfRows());
    });
    Heartbeat.start(50);

    // A user clicking monitor buttons of the unmarked application's rows.
    std::mt19937 Random(7);
    int Clicks = 0;
    QTimer Clicker;
    QObject::connect(&Clicker, &QTimer::timeout, [&] {
        std::vector<TWindow*> Plain;
        for (const auto& Row : FForm->Windows())
            if (Row->FExeName == u"churn-plain" && !Row->FDisplayButtons.empty())
                Plain.push_back(Row.get());
        if (Plain.empty())
            return;
        TWindow* Row = Plain[Random() % Plain.size()];
        QTest::mouseClick(Row->FDisplayButtons[Random() % Row->FDisplayButtons.size()],
                          Qt::LeftButton);
        ++Clicks;
    });
    Clicker.start(40);

    // A first short round lets Qt and the server fill their caches.
    {
        std::vector<std::unique_ptr<TChurnClient>> WarmUp;
        Churn(3, WarmUp);
        for (auto& Client : WarmUp)
            Client->Finish();
    }
    Clicker.stop();
    Settle();
    const TResources Before = TResources::Now();
    const std::size_t HeapBefore = HeapInUse();

    TResources During, Peak;
    std::uint32_t PeakWindows = 0;
    QTimer Sampler;
    QObject::connect(&Sampler, &QTimer::timeout, [&] {
        const TResources Now = TResources::Now();
        const auto Windows = TResources::At(Now.Layer, "PIXMAP") + TResources::At(Now.Qt, "WINDOW");
        if (Windows >= PeakWindows) {
            PeakWindows = Windows;
            Peak = Now;
        }
        During = Now;
    });
    Sampler.start(5000);
    Clicker.start(40);
    std::vector<std::unique_ptr<TChurnClient>> Clients;
    QElapsedTimer Clock;
    Clock.start();
    Churn(Seconds, Clients);
    const double Elapsed = Clock.elapsed() / 1000.0;
    Clicker.stop();
    Sampler.stop();
    ASSERT_FALSE(HasFatalFailure());

    // The list is the desktop's: every final window that is mapped and titled,
    // nothing else; the marked application's windows are cloned on monitor 2.
    std::set<TExpectedRow> Expected;
    for (const auto& Client : Clients)
        for (const auto& Row : Client->Listed())
            Expected.insert(Row);
    EXPECT_TRUE(RunUntil([&] { return Rows() == Expected; }, 30s))
        << Rows().size() << " rows, " << Expected.size() << " expected";
    for (const auto& Row : FForm->Windows())
        if (Row->FExeName == u"churn-marked") {
            ASSERT_EQ(Row->FClones.size(), 2u);
            EXPECT_EQ(Row->FClones[0], nullptr);
            EXPECT_NE(Row->FClones[1], nullptr);
        }
    RunFor(500ms);
    EXPECT_EQ(VisibleClones(), ClonesOfRows());

    for (auto& Client : Clients)
        Client->Finish();
    Settle();
    const TResources After = TResources::Now();
    const std::size_t HeapAfter = HeapInUse();
    EXPECT_EQ(After.Layer, Before.Layer);
    EXPECT_EQ(After.Qt, Before.Qt);
    // Qt may keep a little more in its caches; a leak per window would be megabytes.
    EXPECT_LT(HeapAfter, HeapBefore + 1024 * 1024);
    // The heartbeat beats every 50 ms and the longest gap is well under 100 ms
    // here; a second means a user would see the program freeze.
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 FreezeLimit = 3000;
#else
    constexpr qint64 FreezeLimit = 1000;
#endif
    EXPECT_LT(LongestGap, FreezeLimit) << "the event loop stood still";

    const long Created = Clients[0]->Created() + Clients[1]->Created();
    std::printf("churn: %ld windows in %.1f s (%.0f per second), %d clicks; at most %d rows "
                "and %d clones at once\n"
                "resources (layer+Qt) before: %s\n"
                "            during:  %s\n"
                "            peak:    %s\n"
                "            after:   %s\n"
                "heap in use before %zu, after %zu bytes; longest event-loop gap %lld ms\n",
                Created, Elapsed, Created / Elapsed, Clicks, MostRows, MostClones,
                Before.Text().c_str(), During.Text().c_str(), Peak.Text().c_str(),
                After.Text().c_str(), HeapBefore, HeapAfter, static_cast<long long>(LongestGap));
}

} // namespace

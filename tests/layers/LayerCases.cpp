#include "LayerCases.h"

#include "../../src/platform/TextCodec.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace LayerCases {

namespace {

std::function<std::unique_ptr<TLayerDriver>()> GMakeDriver;
std::unique_ptr<TLayerDriver> GDriver;

// The desktop comes up once for all cases: a display server takes seconds.
class TDriverEnvironment : public testing::Environment {
public:
    void SetUp() override {
        try {
            GDriver = GMakeDriver();
        } catch (const std::exception& E) {
            FAIL() << "the desktop did not come up: " << E.what();
        }
    }
    void TearDown() override { GDriver.reset(); }
};

// Handles that never named a window, in and beyond 32 bits.
constexpr NativeUInt MadeUp = 0x3fff'fff0;
constexpr NativeUInt FarMadeUp = ~NativeUInt(0);

std::string Hex(NativeUInt Value) {
    std::ostringstream Text;
    Text << "0x" << std::hex << Value;
    return Text.str();
}

class LayerCase : public testing::Test {
protected:
    TLayerDriver& Driver() { return *GDriver; }
    bool PumpUntil(const std::function<bool()>& Done) {
        return LayerCases::PumpUntil(Driver(), Done);
    }
    void SetUp() override { ASSERT_TRUE(GDriver) << "no desktop"; }
    // Every case leaves the shared desktop as it found it.
    void TearDown() override {
        if (GDriver)
            GDriver->CloseAll();
    }
};

} // namespace

bool Listed(NativeUInt Window) {
    const auto List = Platform::EnumTopLevelWindows();
    return std::find(List.begin(), List.end(), Window) != List.end();
}

bool PumpUntil(TLayerDriver& Driver, const std::function<bool()>& Done) {
    // KWin composites in software here and Qt clients start slowly.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        Driver.Pump();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
    }
}

int RunCases(int Argc, char** Argv, std::function<std::unique_ptr<TLayerDriver>()> MakeDriver) {
    testing::InitGoogleTest(&Argc, Argv);
    GMakeDriver = std::move(MakeDriver);
    testing::AddGlobalTestEnvironment(new TDriverEnvironment);
    return RUN_ALL_TESTS();
}

namespace {

// Non-ASCII on purpose: each layer has its own way of carrying text.
TEST_F(LayerCase, ReadsTheTitleAndItsChange) {
    const NativeUInt W = Driver().OpenWindow("Grüße ✓");
    ASSERT_NE(W, 0u) << "never listed";
    EXPECT_TRUE(Platform::WindowIsVisible(W));
    EXPECT_EQ(Platform::WindowTitle(W), u"Grüße ✓");

    ASSERT_TRUE(Driver().SetTitle(W, "Renamed ✓"));
    EXPECT_TRUE(PumpUntil([&] { return Platform::WindowTitle(W) == u"Renamed ✓"; }))
        << "still reads " << Platform::Utf16ToUtf8(Platform::WindowTitle(W));
}

// A closed window reads as nothing, and so do handles that never named one;
// none of the calls may fail on them.
TEST_F(LayerCase, AGoneWindowReadsEmpty) {
    const NativeUInt W = Driver().OpenWindow("Closing");
    ASSERT_NE(W, 0u) << "never listed";
    const NativeUInt Destination = Driver().OwnWindow();
    ASSERT_TRUE(Driver().Close(W)) << "still listed";

    for (const NativeUInt Gone : {W, NativeUInt(0), MadeUp, FarMadeUp}) {
        SCOPED_TRACE("handle " + Hex(Gone));
        EXPECT_FALSE(Listed(Gone));
        EXPECT_FALSE(Platform::WindowIsVisible(Gone));
        EXPECT_EQ(Platform::WindowTitle(Gone), u"");
        EXPECT_EQ(Platform::WindowClassName(Gone), u"");
        EXPECT_EQ(Platform::WindowProcessId(Gone), 0u);
        EXPECT_EQ(Platform::WindowOwner(Gone), 0u);
        EXPECT_EQ(Platform::WindowParent(Gone), 0u);
        const NativeUInt Mirror = Platform::RegisterThumbnail(Destination, Gone);
        EXPECT_EQ(Mirror, 0u);
        Platform::UnregisterThumbnail(Mirror);
    }
}

// Where the desktop tells no process, the layer reports none rather than a
// wrong one.
TEST_F(LayerCase, ReportsTheProcessOfAWindow) {
    const NativeUInt W = Driver().OpenWindow("Another process");
    ASSERT_NE(W, 0u) << "never listed";
    if (const std::string Why = Driver().NoProcessIds(); !Why.empty()) {
        EXPECT_EQ(Platform::WindowProcessId(W), 0u) << Why;
        return;
    }
    const std::uint32_t Pid = Driver().ProcessOf(W);
    ASSERT_NE(Pid, 0u);
    ASSERT_NE(Pid, std::uint32_t(::getpid())) << "the driver made the window itself";
    EXPECT_EQ(Platform::WindowProcessId(W), Pid);
}

TEST_F(LayerCase, AnOwnedWindowReportsItsOwner) {
    if (const std::string Why = Driver().NoOwnedWindows(); !Why.empty())
        GTEST_SKIP() << Why;
    const NativeUInt Owner = Driver().OpenWindow("Owner");
    ASSERT_NE(Owner, 0u) << "never listed";
    const NativeUInt Owned = Driver().OpenOwnedWindow(Owner, "Owned");
    ASSERT_NE(Owned, 0u) << "never listed";
    EXPECT_EQ(Platform::WindowOwner(Owned), Owner);
    EXPECT_EQ(Platform::WindowOwner(Owner), 0u);
}

TEST_F(LayerCase, AWindowCannotMirrorItself) {
    const NativeUInt W = Driver().OpenWindow("Mirror of itself");
    ASSERT_NE(W, 0u) << "never listed";
    const NativeUInt Destination = Driver().OwnWindow();
    const std::pair<NativeUInt, NativeUInt> Refused[] = {
        {W, W}, {Destination, Destination}, {0, W}, {Destination, 0}};
    for (const auto& [To, From] : Refused) {
        SCOPED_TRACE("RegisterThumbnail(" + Hex(To) + ", " + Hex(From) + ")");
        const NativeUInt Mirror = Platform::RegisterThumbnail(To, From);
        EXPECT_EQ(Mirror, 0u);
        Platform::UnregisterThumbnail(Mirror);
    }
}

// A mirror has its source's size while the source lives and none after; the
// calls on a mirror that lost its source, or was dropped, change nothing.
TEST_F(LayerCase, AMirrorFollowsItsSource) {
    const NativeUInt Source = Driver().OpenWindow("Mirrored");
    const NativeUInt Bystander = Driver().OpenWindow("Mirrored afterwards");
    ASSERT_NE(Source, 0u) << "never listed";
    ASSERT_NE(Bystander, 0u) << "never listed";
    const NativeUInt Destination = Driver().OwnWindow();
    const auto HasSize = [](NativeUInt Mirror) {
        std::int32_t Width = 0, Height = 0;
        return Platform::QueryThumbnailSourceSize(Mirror, Width, Height) && Width > 0 && Height > 0;
    };

    const NativeUInt Mirror = Platform::RegisterThumbnail(Destination, Source);
    ASSERT_NE(Mirror, 0u);
    EXPECT_TRUE(PumpUntil([&] { return HasSize(Mirror); }));
    const Platform::TThumbnailProperties Shown{.Right = 100, .Bottom = 50, .Visible = true};
    Platform::UpdateThumbnailProperties(Mirror, Shown);

    ASSERT_TRUE(Driver().Close(Source)) << "still listed";
    std::int32_t Width = -1, Height = -1;
    EXPECT_FALSE(Platform::QueryThumbnailSourceSize(Mirror, Width, Height))
        << "reads " << Width << "x" << Height;
    Platform::UpdateThumbnailProperties(Mirror, Shown);
    Platform::UnregisterThumbnail(Mirror);
    Platform::UnregisterThumbnail(Mirror);
    EXPECT_FALSE(HasSize(Mirror));
    Driver().Pump();

    // The layer mirrors on as before.
    const NativeUInt Next = Platform::RegisterThumbnail(Destination, Bystander);
    ASSERT_NE(Next, 0u);
    EXPECT_TRUE(PumpUntil([&] { return HasSize(Next); }));
    Platform::UnregisterThumbnail(Next);
}

} // namespace

} // namespace LayerCases

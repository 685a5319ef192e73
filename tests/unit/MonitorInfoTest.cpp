/*
 * Checks how monitors are numbered and how their rectangles are read by number. The monitor at the
 * origin gets number 0 and the others follow in platform order. That order is taken once monitors
 * exist and then kept, while the count and the rectangles follow the platform. The tests change a
 * fake desktop and read the result through RectOf.
 */
#include "TestSupport.h"

#include "display/MonitorInfoUnit.h"

#include <vector>

using Platform::TRect32;

namespace {

class MonitorInfoTest : public TDesktopTest {};

TRect32 RectOf(int MonitorNum) {
    // The outputs start at -7, a size that no monitor has, so a number that names no monitor shows
    // as an unchanged rectangle.
    TRect32 R{-7, -7, -7, -7};
    GetMonitorRect(MonitorNum, R.Left, R.Top, R.Width, R.Height);
    return R;
}

// Name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct TOrderCase {
    const char* Name;
    std::vector<TRect32> PlatformOrder;
    std::vector<TRect32> Expected; // by monitor number
};

// The fixture already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class MonitorOrderTest : public MonitorInfoTest,
                         public ::testing::WithParamInterface<TOrderCase> {};

TEST_P(MonitorOrderTest, OriginMonitorComesFirstOthersKeepPlatformOrder) {
    for (const auto& R : GetParam().PlatformOrder)
        FakeDesktop::AddMonitor(R);
    ASSERT_EQ(MonitorCount(), static_cast<int>(GetParam().Expected.size()));
    for (size_t I = 0; I < GetParam().Expected.size(); ++I)
        EXPECT_EQ(RectOf(static_cast<int>(I)), GetParam().Expected[I]) << "monitor " << I;
}

const TRect32 A{1920, 0, 1920, 1080}, B{0, 0, 1920, 1080}, C{-1280, 0, 1280, 1024};

INSTANTIATE_TEST_SUITE_P(Orders, MonitorOrderTest,
                         ::testing::Values(TOrderCase{"Single", {B}, {B}},
                                           TOrderCase{"OriginInTheMiddle", {A, B, C}, {B, A, C}},
                                           TOrderCase{"SecondaryEnumeratedFirst",
                                                      {{-1920, 0, 1920, 1080}, B},
                                                      {B, {-1920, 0, 1920, 1080}}},
                                           TOrderCase{"NoneAtOrigin", {A, C}, {A, C}},
                                           TOrderCase{"OriginLast",
                                                      {A, C, {0, 1080, 800, 600}, B},
                                                      {B, A, C, {0, 1080, 800, 600}}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MonitorInfoTest, UnknownNumbersLeaveOutputsUnchanged) {
    FakeDesktop::AddMonitor(B);
    FakeDesktop::AddMonitor(A);
    const TRect32 Untouched{-7, -7, -7, -7};
    // With two monitors the valid numbers are 0 and 1, so -1 and 2 lie just outside.
    EXPECT_EQ(RectOf(-1), Untouched);
    EXPECT_EQ(RectOf(2), Untouched);
    EXPECT_EQ(RectOf(1000), Untouched);
    EXPECT_EQ(RectOf(1), A);
}

TEST_F(MonitorInfoTest, OrderIsKeptWhileCountAndRectanglesAreLive) {
    const auto Primary = FakeDesktop::AddMonitor(B);
    const auto Right = FakeDesktop::AddMonitor(A);
    EXPECT_EQ(RectOf(1), A); // builds the order

    // A monitor added later is counted but has no number in the order.
    FakeDesktop::AddMonitor(C);
    EXPECT_EQ(MonitorCount(), 3);
    EXPECT_EQ(RectOf(2), (TRect32{-7, -7, -7, -7}));

    // A moved monitor keeps its number and reports its new place.
    FakeDesktop::MoveMonitor(Right, {0, -1080, 2560, 1440});
    EXPECT_EQ(RectOf(1), (TRect32{0, -1080, 2560, 1440}));

    // The platform reordering its list does not renumber.
    FakeDesktop::SetMonitorOrder({Right, Primary});
    EXPECT_EQ(RectOf(0), B);

    // A monitor that went away names nothing; the others keep their numbers.
    FakeDesktop::RemoveMonitor(Primary);
    EXPECT_EQ(RectOf(0), (TRect32{-7, -7, -7, -7}));
    EXPECT_EQ(RectOf(1), (TRect32{0, -1080, 2560, 1440}));
}

TEST_F(MonitorInfoTest, NoMonitorsYetMeansTheOrderIsTakenLater) {
    EXPECT_EQ(MonitorCount(), 0);
    EXPECT_EQ(RectOf(0), (TRect32{-7, -7, -7, -7}));
    FakeDesktop::AddMonitor(A);
    FakeDesktop::AddMonitor(B);
    // Had the lookup above fixed an empty order, number 0 would still name nothing here.
    EXPECT_EQ(RectOf(0), B);
}

} // namespace

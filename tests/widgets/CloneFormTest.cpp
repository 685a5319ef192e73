/*
 * Drives clone windows against the fake desktop and compares what they send there, mainly the
 * rectangle of the thumbnail. A test shows the form, calls Initialize with a source handle and a
 * monitor index, acts on it and reads back what the desktop recorded. Shutdown ends the image and
 * lets the window close, so it comes last; one test leaves that to the destructor. The expected
 * numbers rest on monitors of 1920 by 1080 standing side by side.
 */
#include "WidgetTestSupport.h"

#include "display/WindowCloneUnit.h"

#include <QLabel>
#include <QTest>

namespace {

class CloneFormTest : public TWidgetTest {
protected:
    NativeUInt AddSource(int Width, int Height) {
        FakeDesktop::TFakeWindow W;
        W.Title = u"source";
        W.Width = Width;
        W.Height = Height;
        return FakeDesktop::AddWindow(W);
    }
    // Looks the clone's thumbnail up by its id. Without a match it returns a default value, which
    // then fails the comparison instead of crashing the test.
    static Platform::TThumbnailProperties Sent(const TCloneForm& Clone) {
        for (const auto& T : FakeDesktop::Thumbnails())
            if (T.Id == Clone.ThumbnailId())
                return T.Properties;
        return {};
    }
    // The three flags are the same in each layout, so only the edges are passed.
    static Platform::TThumbnailProperties Expected(int Left, int Top, int Right, int Bottom) {
        return {Left, Top, Right, Bottom, true, true, true};
    }
};

TEST_F(CloneFormTest, CoversItsMonitorAndFitsTheSource) {
    const auto Source = AddSource(800, 600);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Source, 1);
    // Monitor indexes count from 0, so index 1 is the right one, which starts at x = 1920.
    EXPECT_EQ(Clone.geometry(), QRect(1920, 0, 1920, 1080));
    EXPECT_EQ(FakeDesktop::CoveredMonitor(Clone.winId()), FRight);
    EXPECT_EQ(FakeDesktop::OwnClassName(Clone.winId()), u"TCloneForm");
    EXPECT_EQ(Clone.windowTitle(), QStringLiteral("Window Clone"));
    EXPECT_TRUE(Clone.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Clone.palette().color(QPalette::Window), QColor(Qt::black));

    const auto Active = FakeDesktop::ActiveThumbnails();
    ASSERT_EQ(Active.size(), 1u);
    EXPECT_EQ(Active[0].Destination, Clone.winId());
    EXPECT_EQ(Active[0].Source, Source);
    // The smaller scale wins: 1920 / 800 is 2.4 and 1080 / 600 is 1.8, which makes the image 1440
    // by 1080. The spare 480 columns are halved, so it runs from 240 to 1680. The edges count from
    // the clone's own corner, not from the desktop's.
    EXPECT_EQ(Sent(Clone), Expected(240, 0, 1680, 1080));
    Clone.Shutdown();
}

TEST_F(CloneFormTest, ClicksSwitchBetweenFitAndNaturalSize) {
    const auto Source = AddSource(800, 600);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Source, 0);
    QTest::mouseClick(&Clone, Qt::LeftButton);
    EXPECT_FALSE(Clone.ZoomToFit());
    // At natural size the 800 by 600 image is centred: (1920 - 800) / 2 is 560 and (1080 - 600) /
    // 2 is 240.
    EXPECT_EQ(Sent(Clone), Expected(560, 240, 1360, 840));

    // A right click changes nothing.
    QTest::mouseClick(&Clone, Qt::RightButton);
    EXPECT_EQ(Sent(Clone), Expected(560, 240, 1360, 840));

    // The source grew meanwhile; back in fit mode the new size counts.
    FakeDesktop::FindWindow(Source)->Width = 1920;
    FakeDesktop::FindWindow(Source)->Height = 1200;
    QTest::mouseClick(&Clone, Qt::LeftButton);
    EXPECT_TRUE(Clone.ZoomToFit());
    // 1920 by 1200 is scaled by 0.9 to 1728 by 1080, which leaves 96 columns on each side.
    EXPECT_EQ(Sent(Clone), Expected(96, 0, 1824, 1080));
    Clone.Shutdown();
}

// A source that changes its size is laid out anew as the program next looks;
// an unchanged one sends nothing.
TEST_F(CloneFormTest, FollowsANewSizeOfTheSource) {
    const auto Source = AddSource(800, 600);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Source, 1);
    // Returns -1 when the clone has no thumbnail, so a lost registration cannot be taken for a
    // count of zero.
    const auto Updates = [&] {
        for (const auto& T : FakeDesktop::Thumbnails())
            if (T.Id == Clone.ThumbnailId())
                return T.UpdateCount;
        return -1;
    };
    const int Before = Updates();
    Clone.FollowSourceSize();
    EXPECT_EQ(Updates(), Before);

    FakeDesktop::FindWindow(Source)->Width = 1920;
    FakeDesktop::FindWindow(Source)->Height = 1200;
    Clone.FollowSourceSize();
    EXPECT_EQ(Sent(Clone), Expected(96, 0, 1824, 1080));
    // The clone must have remembered the new size by now: two calls after the change add one
    // update, not two.
    Clone.FollowSourceSize();
    EXPECT_EQ(Updates(), Before + 1);
    Clone.Shutdown();
}

// A desktop that gives up on the image gets a word on the monitor instead of
// black, which says what to do where there is something to do; it goes when
// the image comes back.
TEST_F(CloneFormTest, SaysWhyItShowsNothingWhileTheDesktopGivesNoImage) {
    using Platform::TThumbnailTrouble;
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(AddSource(800, 600), 1);
    // The label is looked up at each call, because it need not exist before there is trouble. A
    // missing label and a hidden one both read as empty text.
    const auto Text = [&]() -> QString {
        const auto* Label = Clone.findChild<QLabel*>(QStringLiteral("TroubleLabel"));
        return Label && Label->isVisible() ? Label->text() : QString();
    };
    Clone.UpdateTrouble();
    EXPECT_EQ(Text(), QString());

    // An image that stopped a while ago: a screen reader hears it too.
    FakeDesktop::SetThumbnailTrouble(Clone.ThumbnailId(), TThumbnailTrouble::NotLive);
    Clone.UpdateTrouble();
    EXPECT_TRUE(Text().startsWith(QStringLiteral("This image is not live")))
        << Text().toStdString();
    EXPECT_EQ(Clone.accessibleDescription(), Text());

    FakeDesktop::SetThumbnailTrouble(Clone.ThumbnailId(), TThumbnailTrouble::NoStream);
    Clone.UpdateTrouble();
    EXPECT_EQ(
        Text(),
        QStringLiteral("Twinpane cannot show this window: the desktop does not stream its image."));
    FakeDesktop::SetThumbnailTrouble(Clone.ThumbnailId(), TThumbnailTrouble::SoftwareCompositing);
    Clone.UpdateTrouble();
    EXPECT_TRUE(Text().contains(QStringLiteral("without OpenGL"))) << Text().toStdString();
    EXPECT_TRUE(Text().contains(QStringLiteral("Enable OpenGL"))) << Text().toStdString();
    const auto* Label = Clone.findChild<QLabel*>(QStringLiteral("TroubleLabel"));
    EXPECT_EQ(Label->textFormat(), Qt::PlainText);
    // The label's geometry counts from the clone's corner, so it is moved by the clone's position
    // before it is compared with the clone's place on the desktop.
    EXPECT_TRUE(Clone.geometry().contains(Label->geometry().translated(Clone.pos())));

    FakeDesktop::SetThumbnailTrouble(Clone.ThumbnailId(), TThumbnailTrouble::None);
    Clone.UpdateTrouble();
    EXPECT_EQ(Text(), QString());
    // The description has to go with the label, or a screen reader would still announce trouble
    // that is over.
    EXPECT_EQ(Clone.accessibleDescription(), QString());
    Clone.Shutdown();
}

TEST_F(CloneFormTest, RefusesToCloseUntilShutdown) {
    const auto Source = AddSource(640, 480);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Source, 0);
    // A refused close leaves both the window and its image as they were; Shutdown then ends both.
    EXPECT_FALSE(Clone.close());
    EXPECT_TRUE(Clone.isVisible());
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 1u);

    Clone.Shutdown();
    EXPECT_FALSE(Clone.isVisible());
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

TEST_F(CloneFormTest, RefusedRegistrationLeavesABlackCloneThatClosesNormally) {
    const auto Source = AddSource(640, 480);
    // The handle now names no window, so the desktop refuses it and the thumbnail id stays 0. The
    // clone still moves to its monitor.
    FakeDesktop::CloseWindow(Source);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Source, 1);
    EXPECT_EQ(Clone.ThumbnailId(), 0u);
    EXPECT_TRUE(FakeDesktop::Thumbnails().empty());
    EXPECT_EQ(Clone.geometry(), QRect(1920, 0, 1920, 1080));
    // A click asks for another layout while there is no thumbnail to update; the clone must get
    // through it and still close.
    QTest::mouseClick(&Clone, Qt::LeftButton);
    Clone.Shutdown();
    EXPECT_FALSE(Clone.isVisible());
}

TEST_F(CloneFormTest, UnknownMonitorKeepsTheDesignedPlace) {
    const auto Source = AddSource(640, 480);
    TCloneForm Clone;
    Clone.show();
    // No monitor has index 5, so the form keeps its designed size of 832 by 749 and covers none.
    Clone.Initialize(Source, 5);
    EXPECT_EQ(Clone.geometry(), QRect(0, 0, 832, 749));
    EXPECT_EQ(FakeDesktop::CoveredMonitor(Clone.winId()), 0u);
    // The layout follows the clone's own size.
    EXPECT_EQ(Sent(Clone), Expected(0, 62, 832, 687));
    Clone.Shutdown();
}

TEST_F(CloneFormTest, FreeingAnOpenCloneStillEndsItsImage) {
    const auto Source = AddSource(640, 480);
    {
        // The block ends without Shutdown, so the destructor alone has to end the thumbnail.
        TCloneForm Clone;
        Clone.show();
        Clone.Initialize(Source, 0);
    }
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

} // namespace

#include "WidgetTestSupport.h"

#include "display/WindowCloneUnit.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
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

// A menu item's text as it reads, without the key's mark.
QString Plain(const QAction* Item) {
    return QString(Item->text()).remove(QLatin1Char('&'));
}

// The menu's items by their texts, separators left out.
QStringList ItemTexts(const QMenu& Menu) {
    QStringList Texts;
    for (const QAction* Item : Menu.actions())
        if (!Item->isSeparator())
            Texts << Plain(Item);
    return Texts;
}

QAction* FindItem(const QMenu& Menu, const QString& Text) {
    for (QAction* A : Menu.actions()) {
        if (Plain(A) == Text)
            return A;
        if (const QMenu* Sub = A->menu())
            if (QAction* Inner = FindItem(*Sub, Text))
                return Inner;
    }
    return nullptr;
}

QAction* Item(const QMenu& Menu, const QString& Text) {
    QAction* Found = FindItem(Menu, Text);
    if (!Found)
        ADD_FAILURE() << "no item " << Text.toStdString();
    return Found;
}

// The menu as a right click opens it.
QMenu& OpenMenu(TCloneForm& Clone) {
    QContextMenuEvent Open(QContextMenuEvent::Mouse, QPoint(5, 5), Clone.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&Clone, &Open);
    EXPECT_NE(Clone.Menu(), nullptr);
    return *Clone.Menu();
}

// Each choice of the menu, and its key, shapes the image at once; a change
// of shape is told to the program, which keeps it, and a change of state
// separately.
TEST_F(CloneFormTest, TheMenuAndTheKeysShapeTheImage) {
    using Platform::TThumbnailState;
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(AddSource(800, 600), 0);
    QSignalSpy Shapes(&Clone, &TCloneForm::ShapeChanged);
    QSignalSpy States(&Clone, &TCloneForm::StateChanged);
    // The Menu key opens it as a right click does.
    QTest::keyClick(&Clone, Qt::Key_Menu);
    ASSERT_NE(Clone.Menu(), nullptr);
    EXPECT_TRUE(Clone.Menu()->isVisible());
    const QMenu& Menu = *Clone.Menu();
    EXPECT_EQ(ItemTexts(Menu), (QStringList{"Scaling", "Sharp pixels", "Rotate right",
                                            "Mirror image", "Choose region…", "Whole window",
                                            "Freeze", "Blank", "Live", "Close clone"}));
    EXPECT_EQ(ItemTexts(*Item(Menu, "Scaling")->menu()),
              (QStringList{"Fit", "Fill", "Stretch", "Natural size", "Whole multiple"}));
    EXPECT_TRUE(Item(Menu, "Fit")->isChecked());
    EXPECT_FALSE(Item(Menu, "Whole window")->isEnabled());
    EXPECT_FALSE(Item(Menu, "Live")->isEnabled());

    struct TStep {
        const char* What;
        std::function<void()> Do;
        Platform::TThumbnailProperties Expected;
    };
    const auto Props = [](int L, int T, int R, int B, int Rotation = 0, bool Mirrored = false,
                          bool Sharp = false) {
        Platform::TThumbnailProperties P{L, T, R, B, true, true, true};
        P.Rotation = Rotation;
        P.Mirrored = Mirrored;
        P.Sharp = Sharp;
        return P;
    };
    const auto Key = [&](Qt::Key K) { return [&Clone, K] { QTest::keyClick(&Clone, K); }; };
    const auto Choose = [&](const char* Text) {
        return [&, Text] { Item(Menu, Text)->trigger(); };
    };
    const TStep Steps[] = {
        {"Fill", Choose("Fill"), Props(0, -180, 1920, 1260)},
        {"Stretch", Choose("Stretch"), Props(0, 0, 1920, 1080)},
        {"Whole multiple", Choose("Whole multiple"), Props(560, 240, 1360, 840)},
        {"Fit", Choose("Fit"), Props(240, 0, 1680, 1080)},
        // Turned, the window fits as its turned shape.
        {"Rotate right", Choose("Rotate right"), Props(555, 0, 1365, 1080, 90)},
        {"R", Key(Qt::Key_R), Props(240, 0, 1680, 1080, 180)},
        {"R again", Key(Qt::Key_R), Props(555, 0, 1365, 1080, 270)},
        {"M", Key(Qt::Key_M), Props(555, 0, 1365, 1080, 270, true)},
        {"R back to upright", Key(Qt::Key_R), Props(240, 0, 1680, 1080, 0, true)},
        {"Mirror image", Choose("Mirror image"), Props(240, 0, 1680, 1080)},
        {"Sharp pixels", Choose("Sharp pixels"), Props(240, 0, 1680, 1080, 0, false, true)},
    };
    int Told = 0;
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(Step.What);
        Step.Do();
        EXPECT_EQ(Sent(Clone), Step.Expected);
        EXPECT_EQ(Shapes.count(), ++Told);
    }
    EXPECT_EQ(Clone.Shape(), (TCloneShape{.Sharp = true}));
    EXPECT_EQ(States.count(), 0);

    // Freeze and blank: keys and items switch each on and back to live.
    const std::pair<std::function<void()>, TThumbnailState> States_[] = {
        {Key(Qt::Key_F), TThumbnailState::Frozen}, {Key(Qt::Key_F), TThumbnailState::Live},
        {Key(Qt::Key_B), TThumbnailState::Blank},  {Choose("Freeze"), TThumbnailState::Frozen},
        {Choose("Live"), TThumbnailState::Live},   {Choose("Blank"), TThumbnailState::Blank},
        {Choose("Blank"), TThumbnailState::Live},
    };
    for (const auto& [Do, State] : States_) {
        Do();
        EXPECT_EQ(Clone.State(), State);
        EXPECT_EQ(Sent(Clone).State, State);
    }
    EXPECT_EQ(States.count(), 7);
    EXPECT_EQ(Shapes.count(), Told);
    // A key with a modifier is not the clone's.
    QTest::keyClick(&Clone, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(Clone.State(), TThumbnailState::Live);
    Clone.Shutdown();
}

// Where the desktop always smooths, the sharp filter cannot be chosen, and
// the item says why.
TEST_F(CloneFormTest, SharpPixelsAreOfferedOnlyWhereTheDesktopCanChoose) {
    FakeDesktop::SetMirrorFilterChoosable(false);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(AddSource(800, 600), 0);
    QAction* Sharp = Item(OpenMenu(Clone), "Sharp pixels");
    EXPECT_FALSE(Sharp->isEnabled());
    EXPECT_EQ(Sharp->toolTip(), QStringLiteral("This desktop always smooths a scaled image."));
    Clone.Menu()->hide();
    Clone.Shutdown();
}

// The chooser shows the whole window fitted and still; a drag outlines the
// new region, Enter or a double click takes it in the source's pixels, Esc
// and a region under 16 x 16 source pixels keep the old one.
TEST_F(CloneFormTest, TheRegionChooserTakesADraggedRectangle) {
    using Platform::TThumbnailState;
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(AddSource(800, 600), 0);
    QSignalSpy Shapes(&Clone, &TCloneForm::ShapeChanged);
    // The fitted image is 1.8 times the source, from x = 240.
    const auto Drag = [&](QPoint From, QPoint To) {
        QTest::mousePress(&Clone, Qt::LeftButton, {}, From);
        QTest::mouseMove(&Clone, (From + To) / 2);
        QTest::mouseMove(&Clone, To);
        QTest::mouseRelease(&Clone, Qt::LeftButton, {}, To);
    };
    const auto Outline = [&] {
        QRect Inside;
        const auto Edges = Clone.findChildren<QWidget*>(QStringLiteral("RegionOutline"));
        for (const QWidget* Edge : Edges)
            if (Edge->isVisible())
                Inside = Inside.united(Edge->geometry());
        return Inside.adjusted(5, 5, -5, -5);
    };

    Clone.ChooseRegion();
    EXPECT_TRUE(Clone.ChoosingRegion());
    EXPECT_EQ(Sent(Clone).State, TThumbnailState::Frozen);
    EXPECT_TRUE(Outline().isEmpty()); // no region yet
    Drag({420, 90}, {1140, 630});
    EXPECT_EQ(Outline(), QRect(420, 90, 720, 540));
    // A click (the first of a double click) keeps the dragged rectangle.
    QTest::mouseClick(&Clone, Qt::LeftButton, {}, QPoint(1140, 630));
    QTest::keyClick(&Clone, Qt::Key_Return);
    EXPECT_FALSE(Clone.ChoosingRegion());
    EXPECT_EQ(Clone.Shape().Region, (TCloneRegion{100, 50, 400, 300}));
    EXPECT_EQ(Shapes.count(), 1);
    Platform::TThumbnailProperties Shown{240, 0, 1680, 1080, true, true, true};
    Shown.RegionLeft = 100;
    Shown.RegionTop = 50;
    Shown.RegionWidth = 400;
    Shown.RegionHeight = 300;
    EXPECT_EQ(Sent(Clone), Shown);

    // Again: the old region is outlined; Esc after a drag keeps it.
    Clone.ChooseRegion();
    EXPECT_EQ(Outline(), QRect(420, 90, 720, 540));
    Drag({240, 0}, {600, 400});
    QTest::keyClick(&Clone, Qt::Key_Escape);
    EXPECT_EQ(Clone.Shape().Region, (TCloneRegion{100, 50, 400, 300}));
    EXPECT_TRUE(Outline().isEmpty());

    // Too small (10 x 10 source pixels): nothing is taken, the chooser stays.
    Clone.ChooseRegion();
    Drag({420, 90}, {438, 108});
    QTest::keyClick(&Clone, Qt::Key_Enter);
    EXPECT_TRUE(Clone.ChoosingRegion());
    EXPECT_EQ(Clone.Shape().Region, (TCloneRegion{100, 50, 400, 300}));

    // A drag past the image's edge takes the window up to its edge; a double
    // click takes it.
    Drag({1500, 900}, {1900, 1079});
    QTest::mouseDClick(&Clone, Qt::LeftButton, {}, QPoint(1600, 1000));
    EXPECT_FALSE(Clone.ChoosingRegion());
    EXPECT_EQ(Clone.Shape().Region, (TCloneRegion{700, 500, 100, 100}));
    EXPECT_EQ(Shapes.count(), 2);

    // "Whole window" removes it.
    Item(OpenMenu(Clone), "Whole window")->trigger();
    EXPECT_TRUE(Clone.Shape().Region.Empty());
    EXPECT_EQ(Sent(Clone), (Platform::TThumbnailProperties{240, 0, 1680, 1080, true, true, true}));
    Clone.Shutdown();
}

// A region is kept in the source's pixels: a smaller window shows what is
// left of it, none left shows black.
TEST_F(CloneFormTest, ARegionFollowsTheSourcesSize) {
    const auto Source = AddSource(800, 600);
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Source, 0);
    Clone.SetShape({.Scaling = TScaling::Natural, .Region = {600, 400, 200, 100}});
    EXPECT_EQ(Sent(Clone).Left, 860);
    EXPECT_EQ(Sent(Clone).RegionWidth, 200);
    FakeDesktop::FindWindow(Source)->Width = 700;
    Clone.FollowSourceSize();
    EXPECT_EQ(Sent(Clone).RegionWidth, 100);
    EXPECT_EQ(Sent(Clone).Right - Sent(Clone).Left, 100);
    FakeDesktop::FindWindow(Source)->Height = 300;
    Clone.FollowSourceSize();
    EXPECT_EQ(Sent(Clone).Right - Sent(Clone).Left, 0);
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

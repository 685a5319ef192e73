/*
 * Shows a live image of another window on one monitor, scaled, turned, mirrored or cut to a
 * region, and lets the user change this by mouse, keys and a menu. Initialize registers the image
 * with the platform; whatever changes the view then ends in FormResize, which asks for the
 * source's size, has Layout work out the properties and hands them to the platform. The scaling
 * functions at the top are plain arithmetic on sizes and know nothing of the form. FShape, FState,
 * FZoomToFit and FChoosing decide what Layout produces, so they must be set before FormResize
 * runs. The chooser reuses the same path with the whole window fitted and frozen, and maps the
 * dragged rectangle back through the last layout.
 */
#include "WindowCloneUnit.h"
#include "SharedUnit.h"

#include "MonitorInfoUnit.h"
#include "core/StartUnit.h"
#include "l10n/Localizer.h"

#include "platform/ThumbnailShape.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Extended precision, rounded half to even (the default rounding mode).
std::int32_t Round(long double Value) {
    // A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::int32_t>(std::nearbyintl(Value));
}

} // namespace

// Finds the largest size that fits the client with the source's proportions, by comparing the
// source's width with T. For 800x600 in 1920x1080, T is 1067; 800 is not above it, so the height
// fills the client and the size is 1440x1080. For 1000x200, T is 356, so the width fills it and
// the size is 1920x384.
void CalcZoomSize(std::int32_t SourceWidth, std::int32_t SourceHeight, std::int32_t ClientWidth,
                  std::int32_t ClientHeight, std::int32_t& Width, std::int32_t& Height) {
    // Every one of these is multiplied or divided by below, and a zero divisor must not get there.
    // Callers receive 0x0, which Centred turns into an empty rectangle in the middle of a client
    // with even sides.
    if (SourceWidth <= 0 || SourceHeight <= 0 || ClientWidth <= 0 || ClientHeight <= 0) {
        Width = 0;
        Height = 0;
        return;
    }
    const long double SW = SourceWidth, SH = SourceHeight;
    const long double CW = ClientWidth, CH = ClientHeight;
    // The width a source of this height would need to have the client's shape.
    const std::int32_t T = Round((CW / CH) * SH);
    if (SourceWidth > T) {
        Width = ClientWidth;
        Height = Round((CW / SW) * SH);
    } else {
        Width = Round((CH / SH) * SW);
        Height = ClientHeight;
    }
}

namespace {

// Centred: the margins on opposite sides are equal (offsets truncated toward
// zero), so an odd leftover pixel goes into the image, and an image larger
// than the client is cut evenly. 64-bit: a source may be far larger.
TDestinationRect Centred(std::int32_t W, std::int32_t H, std::int32_t ClientWidth,
                         std::int32_t ClientHeight) {
    // A source 1000 wide in a client of 1921 gives a margin of 460 on both sides, so the image
    // becomes 1001 wide. A source 2000 wide gives -39, and the image runs from -39 to 1960.
    const auto Dx = static_cast<std::int32_t>((std::int64_t{ClientWidth} - W) / 2);
    const auto Dy = static_cast<std::int32_t>((std::int64_t{ClientHeight} - H) / 2);
    return {Dx, Dy, ClientWidth - Dx, ClientHeight - Dy};
}

// The source scaled to cover the client with its proportions kept: the
// mirror image of CalcZoomSize's choice.
void CalcFillSize(std::int32_t SourceWidth, std::int32_t SourceHeight, std::int32_t ClientWidth,
                  std::int32_t ClientHeight, std::int32_t& Width, std::int32_t& Height) {
    const long double SW = SourceWidth, SH = SourceHeight;
    const long double CW = ClientWidth, CH = ClientHeight;
    // Compares the two aspect ratios by cross multiplication, so no division is needed to choose
    // the side. For 800x600 in 1920x1080, 864000 is not above 1152000: the width is filled and the
    // height becomes 1440, of which Centred puts 180 pixels above and 180 below the client. The
    // sizes must be positive, which the caller checks.
    if (SW * CH > CW * SH) {
        Width = Round((CH / SH) * SW);
        Height = ClientHeight;
    } else {
        Width = ClientWidth;
        Height = Round((CW / SW) * SH);
    }
}

} // namespace

TDestinationRect CalcScaledRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                std::int32_t ClientWidth, std::int32_t ClientHeight,
                                TScaling Scaling) {
    // Fit does without this check because CalcZoomSize makes its own. Natural size needs none, as
    // it divides by nothing.
    const bool Sized = SourceWidth > 0 && SourceHeight > 0 && ClientWidth > 0 && ClientHeight > 0;
    std::int32_t W = SourceWidth, H = SourceHeight;
    switch (Scaling) {
    case TScaling::Fit:
        CalcZoomSize(SourceWidth, SourceHeight, ClientWidth, ClientHeight, W, H);
        break;
    case TScaling::Fill:
        if (!Sized)
            return {};
        CalcFillSize(SourceWidth, SourceHeight, ClientWidth, ClientHeight, W, H);
        break;
    case TScaling::Stretch:
        // Returned directly, since the image takes the client's exact shape and there is nothing
        // left to centre.
        return Sized ? TDestinationRect{0, 0, ClientWidth, ClientHeight} : TDestinationRect{};
    case TScaling::Natural:
        break;
    case TScaling::Multiple:
        if (Sized) {
            // The smaller quotient is the largest whole factor at which both sides fit: 300x200 in
            // 1920x1080 gives 6 and 5, so 5, and the image is 1500x1000. A source larger than the
            // client gives 0, which is raised to 1; it then appears at natural size with its edges
            // cut.
            const std::int32_t Times =
                std::max(1, std::min(ClientWidth / SourceWidth, ClientHeight / SourceHeight));
            W = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{SourceWidth} * Times, INT32_MAX));
            H = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{SourceHeight} * Times, INT32_MAX));
        }
        break;
    }
    return Centred(W, H, ClientWidth, ClientHeight);
}

TDestinationRect CalcDestinationRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                     std::int32_t ClientWidth, std::int32_t ClientHeight,
                                     bool ZoomToFit) {
    return CalcScaledRect(SourceWidth, SourceHeight, ClientWidth, ClientHeight,
                          ZoomToFit ? TScaling::Fit : TScaling::Natural);
}

// ---------------------------------------------------------------------------

TCloneForm::TCloneForm(QWidget* Parent) : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("CloneForm"));
    setWindowTitle(QStringLiteral("Window Clone"));
    // Closing only hides the form and does not delete it, so whoever holds it can still use or
    // destroy it afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette Black = palette();
    Black.setColor(QPalette::Window, Qt::black);
    setPalette(Black);
    // With the black palette this fills the form with black whenever Qt paints it, which is what
    // shows before an image is registered and after it is released.
    setAutoFillBackground(true);
    setGeometry(0, 0, 832, 749);
    SetClassName();
}

TCloneForm::~TCloneForm() {
    // Releases the image of a form destroyed without being closed. After a close the id is already
    // 0 and this does nothing.
    FormClose();
}

void TCloneForm::SetClassName() {
    // The window list recognises clones by this class and leaves them out.
    Platform::SetWindowClassName(OwnWindowHandle(this), u"TCloneForm");
}

// Starts showing Window on monitor MonitorNum. The form must hold no registration at this point,
// because the id is overwritten and not unregistered. If registering fails, the id stays 0 and the
// form still covers the monitor, in black.
void TCloneForm::Initialize(NativeUInt Window, int MonitorNum) {
    FCanClose = false;
    FThumbnailId = 0;
    FWindow = Window;
    FMonitorNum = MonitorNum;
    FZoomToFit = true;
    FState = Platform::TThumbnailState::Live;
    FThumbnailId = Platform::RegisterThumbnail(OwnWindowHandle(this), FWindow);
    if (FThumbnailId != 0) {
        PaintThroughPlatform(Platform::MirrorPaintsWholeWindow());
        // Works before the form has been moved, because DeviceClientSize asks for the monitor's
        // size by FMonitorNum; that field must therefore be set earlier.
        FormResize();
    }
    PlaceOnMonitor(this, MonitorNum);
}

// The platform's image covers the whole client area and paints its own
// black bars, so Qt need not keep a monitor-sized image of the window; without
// a live image Qt paints it black.
void TCloneForm::PaintThroughPlatform(bool On) {
    setAttribute(Qt::WA_PaintOnScreen, On);
    setAttribute(Qt::WA_NoSystemBackground, On);
    setAttribute(Qt::WA_OpaquePaintEvent, On);
    setAutoFillBackground(!On);
}

namespace {

QString TroubleText(Platform::TThumbnailTrouble Trouble) {
    if (Trouble == Platform::TThumbnailTrouble::None)
        return {};
    if (Trouble == Platform::TThumbnailTrouble::NotLive)
        return QString::fromStdU16String(GetMessageByKey(
            UserLocale, u"CloneForm:NotLive",
            u"This image is not live: the desktop stopped streaming the window. Twinpane shows "
            u"it again as soon as the stream is back."));
    if (Trouble == Platform::TThumbnailTrouble::SoftwareCompositing)
        return QString::fromStdU16String(GetMessageByKey(
            UserLocale, u"CloneForm:SoftwareCompositing",
            u"Twinpane cannot show this window: KWin draws this desktop without OpenGL, and "
            u"then streams no window. Enable OpenGL (install a graphics driver that provides "
            u"it, or turn on 3D acceleration for this virtual machine), log in again, and "
            u"clone the window again."));
    // Any trouble without a text of its own ends up here.
    return QString::fromStdU16String(GetMessageByKey(
        UserLocale, u"CloneForm:NoStream",
        u"Twinpane cannot show this window: the desktop does not stream its image."));
}

} // namespace

// Cheap to call repeatedly: it acts only when the trouble differs from the one last shown. The
// platform gets the first chance to draw the text; only if it declines is a Qt label used. Without
// a registration the trouble counts as none, which clears an earlier message.
void TCloneForm::UpdateTrouble() {
    const auto Trouble = FThumbnailId ? Platform::QueryThumbnailTrouble(FThumbnailId)
                                      : Platform::TThumbnailTrouble::None;
    if (Trouble == FTrouble)
        return;
    FTrouble = Trouble;
    // Over a live image the platform shows it, where the image covers the
    // window's own content.
    const QString Text = TroubleText(Trouble);
    // Where the platform draws it, a screen reader reads it here.
    setAccessibleDescription(Text);
    if (Platform::ShowThumbnailNotice(FThumbnailId, Text.toStdU16String())) {
        // A label left from an earlier message would otherwise show the old text beside the
        // platform's.
        if (FTroubleLabel)
            FTroubleLabel->hide();
        return;
    }
    if (!FTroubleLabel) {
        FTroubleLabel = new QLabel(this);
        FTroubleLabel->setObjectName(QStringLiteral("TroubleLabel"));
        // Keeps Qt from reading a translated text as rich text.
        FTroubleLabel->setTextFormat(Qt::PlainText);
        FTroubleLabel->setAlignment(Qt::AlignCenter);
        FTroubleLabel->setWordWrap(true);
        QPalette Palette = FTroubleLabel->palette();
        Palette.setColor(QPalette::WindowText, Qt::white);
        FTroubleLabel->setPalette(Palette);
        QFont Font = FTroubleLabel->font();
        Font.setPointSizeF(Font.pointSizeF() * 1.5);
        FTroubleLabel->setFont(Font);
    }
    FTroubleLabel->setText(Text);
    PlaceTroubleLabel();
    FTroubleLabel->setVisible(Trouble != Platform::TThumbnailTrouble::None);
}

// Lines a reader can follow, in the middle of the monitor.
void TCloneForm::PlaceTroubleLabel() {
    if (!FTroubleLabel)
        return;
    // At most 60 average characters wide, with at least 64 pixels free on each side. On a form
    // 1920 wide with characters of 10 pixels, the label is 600 wide and starts at 660.
    const int Width = std::min(width() - 128, FTroubleLabel->fontMetrics().averageCharWidth() * 60);
    FTroubleLabel->setGeometry((width() - Width) / 2, 0, Width, height());
}

void TCloneForm::Shutdown() {
    // Must come before close(), since closeEvent refuses to close while this is false.
    FCanClose = true;
    close();
}

bool TCloneForm::event(QEvent* Event) {
    // Qt may re-create the native window, which then needs its class again.
    if (Event->type() == QEvent::WinIdChange)
        SetClassName();
    return QWidget::event(Event);
}

namespace {

// The pixels between two corners of a drag.
QRect Spanned(QPoint A, QPoint B) {
    // Works for a drag in any direction: from (50,40) to (10,90) gives a rectangle at (10,40) of
    // 40x50. Two equal points give an empty one.
    return {QPoint(std::min(A.x(), B.x()), std::min(A.y(), B.y())),
            QSize(std::abs(B.x() - A.x()), std::abs(B.y() - A.y()))};
}

} // namespace

void TCloneForm::mousePressEvent(QMouseEvent* Event) {
    FLeftPressed = Event->button() == Qt::LeftButton;
    if (FChoosing && FLeftPressed) {
        FDragging = true;
        // Kept in device pixels, the unit of the layout, so that the rectangle can be compared
        // with the image without converting again.
        FDragFrom = FDragTo = DevicePoint(Event->position());
    }
}

void TCloneForm::mouseMoveEvent(QMouseEvent* Event) {
    if (!FDragging)
        return;
    FDragTo = DevicePoint(Event->position());
    ShowOutline(Spanned(FDragFrom, FDragTo));
}

void TCloneForm::mouseReleaseEvent(QMouseEvent* Event) {
    // Worked out before FLeftPressed is cleared. Both press and release must be the left button,
    // and the release must lie inside the form, so the user can cancel a click by moving off it.
    const bool Click = FLeftPressed && Event->button() == Qt::LeftButton &&
                       rect().contains(Event->position().toPoint());
    FLeftPressed = false;
    if (FDragging && Event->button() == Qt::LeftButton) {
        FDragging = false;
        FDragTo = DevicePoint(Event->position());
        // A press without a drag (the first click of a double click) keeps
        // the rectangle dragged before.
        if (const QRect Dragged = Spanned(FDragFrom, FDragTo);
            Dragged.width() > 2 && Dragged.height() > 2)
            FDragged = Dragged;
        // The moves may have drawn a tiny new rectangle, so the outline is set back to the one
        // that counts, or removed if there is none.
        if (FDragged.isEmpty())
            HideOutline();
        else
            ShowOutline(FDragged);
        return;
    }
    if (Click && !FChoosing)
        FormClick();
}

void TCloneForm::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (FChoosing && Event->button() == Qt::LeftButton) {
        // Takes the dragged rectangle. FLeftPressed is still false from the release of the first
        // click, so the release that follows this one is not mistaken for a click that switches
        // the scaling.
        EndChoosing(true);
        return;
    }
    // Outside the chooser a double click is two clicks.
    mousePressEvent(Event);
}

void TCloneForm::keyPressEvent(QKeyEvent* Event) {
    // The chooser swallows all other keys too, so that F, B, R and M cannot change the image
    // underneath it.
    if (FChoosing) {
        if (Event->key() == Qt::Key_Escape)
            EndChoosing(false);
        else if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)
            EndChoosing(true);
        return;
    }
    // Combinations with Ctrl, Alt or Meta are left to Qt, so Ctrl+F does not freeze the clone.
    // Shift and the keypad flag are tolerated.
    if (Event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) {
        QWidget::keyPressEvent(Event);
        return;
    }
    switch (Event->key()) {
    case Qt::Key_F:
        ToggleState(Platform::TThumbnailState::Frozen);
        break;
    case Qt::Key_B:
        ToggleState(Platform::TThumbnailState::Blank);
        break;
    case Qt::Key_R:
        RotateRight();
        break;
    case Qt::Key_M:
        ToggleMirror();
        break;
    case Qt::Key_Menu: {
        // Builds the event a context menu key would cause and sends it the normal way; its
        // Keyboard reason makes the menu open in the middle.
        QContextMenuEvent Open(QContextMenuEvent::Keyboard, rect().center(),
                               mapToGlobal(rect().center()));
        contextMenuEvent(&Open);
        break;
    }
    default:
        QWidget::keyPressEvent(Event);
    }
}

void TCloneForm::contextMenuEvent(QContextMenuEvent* Event) {
    if (FChoosing)
        return;
    // The menu is built on first use and kept, so its checks and enabled items are brought up to
    // date at each opening.
    CreateMenu();
    UpdateMenu();
    // The Menu key opens it in the middle of the monitor, where a pointer
    // elsewhere would put it out of sight.
    const QPoint At = Event->reason() == QContextMenuEvent::Mouse ? Event->globalPos()
                                                                  : mapToGlobal(rect().center());
    FMenu->popup(At);
}

void TCloneForm::closeEvent(QCloseEvent* Event) {
    if (!FCanClose) {
        // Refuses closing by the user or the desktop; Shutdown is what lifts this.
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
}

void TCloneForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    PlaceTroubleLabel();
    FormResize();
}

void TCloneForm::FormClick() {
    // Changes the view only: FShape stays as it is and no signal goes out. With Fill chosen, one
    // click shows natural size and the next shows Fill again.
    FZoomToFit = !FZoomToFit;
    FormResize();
}

// The image is laid out in device pixels, so that natural size is 1:1 on a
// scaled desktop too. A clone covers its monitor exactly, so the monitor's
// size is the clone's, also while Qt's rounded logical size still lags.
void TCloneForm::DeviceClientSize(std::int32_t& Width, std::int32_t& Height) {
    std::int32_t Left = 0, Top = 0;
    // Zero marks a size as unknown, so the test below notices when the monitor gave none. Next
    // comes the native window's size, and last Qt's logical size times the ratio: 1280 at 1.5
    // gives 1920.
    Width = Height = 0;
    GetMonitorRect(FMonitorNum, Left, Top, Width, Height);
    if (Width > 0 && Height > 0)
        return;
    if (Platform::WindowClientSize(OwnWindowHandle(this), Width, Height))
        return;
    Width = qRound(width() * devicePixelRatio());
    Height = qRound(height() * devicePixelRatio());
}

// Computes the properties for a source of this size without sending them or changing the form. The
// region is cut to the source first, then its size is swapped for a sideways turn, then scaled and
// centred; scaling needs the shape as the viewer sees it.
Platform::TThumbnailProperties TCloneForm::Layout(std::int32_t SourceWidth,
                                                  std::int32_t SourceHeight) {
    Platform::TThumbnailProperties P;
    P.Visible = true;
    P.SourceClientAreaOnly = true;
    P.ShowPointer = FShowPointer;
    P.Rotation = FShape.Rotation;
    P.Mirrored = FShape.Mirrored;
    P.Sharp = FShape.Sharp;
    // The chooser shows the whole window, fitted and still.
    P.State = FChoosing ? Platform::TThumbnailState::Frozen : FState;
    if (!FChoosing && !FShape.Region.Empty()) {
        P.RegionLeft = FShape.Region.X;
        P.RegionTop = FShape.Region.Y;
        P.RegionWidth = FShape.Region.W;
        P.RegionHeight = FShape.Region.H;
    }
    const Platform::TShapeArea Shown = Platform::ShownRegion(P, SourceWidth, SourceHeight);
    // What is left of the region; nothing left leaves the monitor black.
    if (!Shown.Empty() && P.RegionWidth > 0) {
        P.RegionLeft = Shown.X;
        P.RegionTop = Shown.Y;
        P.RegionWidth = Shown.W;
        P.RegionHeight = Shown.H;
    }
    std::int32_t Width = Shown.W, Height = Shown.H;
    if (Platform::TurnsSideways(P.Rotation))
        std::swap(Width, Height);
    // The click switches between natural size and the chosen scaling; where
    // that is natural size, it switches to fitted.
    TScaling Scaling = FShape.Scaling;
    if (FChoosing)
        Scaling = TScaling::Fit;
    else if (!FZoomToFit)
        Scaling = Scaling == TScaling::Natural ? TScaling::Fit : TScaling::Natural;
    std::int32_t ClientWidth = 0, ClientHeight = 0;
    DeviceClientSize(ClientWidth, ClientHeight);
    TDestinationRect R;
    if (Shown.Empty())
        R = {ClientWidth / 2, ClientHeight / 2, ClientWidth / 2, ClientHeight / 2};
    else
        R = CalcScaledRect(Width, Height, ClientWidth, ClientHeight, Scaling);
    P.Left = R.Left;
    P.Top = R.Top;
    P.Right = R.Right;
    P.Bottom = R.Bottom;
    return P;
}

// Lays the image out anew and sends the result to the platform; without a registered image it does
// nothing.
void TCloneForm::FormResize() {
    if (FThumbnailId == 0)
        return;
    std::int32_t SourceWidth = 0, SourceHeight = 0;
    // A source that cannot report its size (it is going away) keeps the last layout.
    if (!Platform::QueryThumbnailSourceSize(FThumbnailId, SourceWidth, SourceHeight))
        return;
    // FollowSourceSize compares against this size, and DraggedRegion needs it together with
    // FLaidOut to map back to the source.
    FLaidOutWidth = SourceWidth;
    FLaidOutHeight = SourceHeight;
    FLaidOut = Layout(SourceWidth, SourceHeight);
    Platform::UpdateThumbnailProperties(FThumbnailId, FLaidOut);
    // During a drag the mouse handlers draw the outline themselves, and redrawing it here would
    // put back the earlier rectangle.
    if (!FChoosing || FDragging)
        return;
    // The outline follows the image: the rectangle dragged, else the region.
    if (!FDragged.isEmpty()) {
        ShowOutline(FDragged);
        return;
    }
    // The layout carries no region while choosing, so the saved one is put into a copy to have it
    // cut to the present source size.
    Platform::TThumbnailProperties Kept = FLaidOut;
    Kept.RegionLeft = FShape.Region.X;
    Kept.RegionTop = FShape.Region.Y;
    Kept.RegionWidth = FShape.Region.W;
    Kept.RegionHeight = FShape.Region.H;
    const Platform::TShapeArea Region = Platform::ShownRegion(Kept, SourceWidth, SourceHeight);
    if (FShape.Region.Empty() || Region.Empty()) {
        HideOutline();
        return;
    }
    const Platform::TShapeArea Whole{0, 0, SourceWidth, SourceHeight};
    // Maps from source pixels to the client. With a 1600x900 source fitted to 1920x1080, a region
    // at (100,100) of 200x150 is outlined at (120,120) with 240x180.
    const Platform::TShapeArea On = Platform::ShownMap(FLaidOut, Whole).MapArea(Region);
    ShowOutline(QRect(On.X, On.Y, On.W, On.H));
}

void TCloneForm::SetShowPointer(bool On) {
    if (FShowPointer == On)
        return;
    FShowPointer = On;
    FormResize();
}

// Lays out again only if the source's size differs from the one last used, so frequent calls cost
// no more than the query.
void TCloneForm::FollowSourceSize() {
    std::int32_t Width = 0, Height = 0;
    if (FThumbnailId != 0 && Platform::QueryThumbnailSourceSize(FThumbnailId, Width, Height) &&
        (Width != FLaidOutWidth || Height != FLaidOutHeight))
        FormResize();
}

// Applies a shape without a signal, so a caller that sets one from outside is not told of its own
// change. Changes made by the user go through ChangeShape, which adds the signal.
void TCloneForm::SetShape(const TCloneShape& Shape) {
    if (FShape == Shape)
        return;
    FShape = Shape;
    FShape.Rotation = Platform::NormalRotation(FShape.Rotation);
    if (FMenu)
        UpdateMenu();
    FormResize();
}

void TCloneForm::ChangeShape(const TCloneShape& Shape) {
    if (FShape == Shape)
        return;
    SetShape(Shape);
    emit ShapeChanged();
}

// Emits StateChanged for every real change, whoever asked for it; setting the present state again
// does nothing.
void TCloneForm::SetState(Platform::TThumbnailState State) {
    if (FState == State)
        return;
    FState = State;
    if (FMenu)
        UpdateMenu();
    FormResize();
    emit StateChanged();
}

void TCloneForm::ToggleState(Platform::TThumbnailState State) {
    // Pressing F twice freezes and then returns to live; pressing B on a frozen clone goes
    // straight to blank.
    SetState(FState == State ? Platform::TThumbnailState::Live : State);
}

void TCloneForm::RotateRight() {
    TCloneShape Shape = FShape;
    // Wraps after a full turn: 270 becomes 0.
    Shape.Rotation = (Shape.Rotation + 90) % 360;
    ChangeShape(Shape);
}

void TCloneForm::ToggleMirror() {
    TCloneShape Shape = FShape;
    Shape.Mirrored = !Shape.Mirrored;
    ChangeShape(Shape);
}

// ---------------------------------------------------------------------------
// The menu.

namespace {

QString Text(const char16_t* Key, const char16_t* Default) {
    return QString::fromStdU16String(GetMessageByKey(UserLocale, Key, Default));
}

} // namespace

void TCloneForm::CreateMenu() {
    if (FMenu)
        return;
    FMenu = new QMenu(this);
    FMenu->setObjectName(QStringLiteral("CloneMenu"));
    FMenu->setToolTipsVisible(true);
    QMenu* Scaling = FMenu->addMenu(Text(u"CloneForm:Scaling", u"&Scaling"));
    Scaling->setObjectName(QStringLiteral("ScalingMenu"));
    // Must stay in the order of TScaling's values, because the index is cast to the enum here and
    // compared with it in UpdateMenu.
    const std::pair<const char16_t*, const char16_t*> Names[] = {
        {u"CloneForm:Fit", u"&Fit"},
        {u"CloneForm:Fill", u"F&ill"},
        {u"CloneForm:Stretch", u"&Stretch"},
        {u"CloneForm:Natural", u"&Natural size"},
        {u"CloneForm:Multiple", u"Whole &multiple"}};
    auto* Group = new QActionGroup(Scaling);
    for (size_t I = 0; I < FItems.Scaling.size(); ++I) {
        QAction* Item = Scaling->addAction(Text(Names[I].first, Names[I].second));
        Item->setCheckable(true);
        Group->addAction(Item);
        const auto Mode = static_cast<TScaling>(I);
        connect(Item, &QAction::triggered, this, [this, Mode] {
            TCloneShape Shape = FShape;
            Shape.Scaling = Mode;
            // The chosen scaling shows at once, not only after the next click.
            FZoomToFit = true;
            ChangeShape(Shape);
            // ChangeShape returns early when the scaling already in force is picked again, yet
            // FZoomToFit may just have changed; this call makes that visible.
            FormResize();
        });
        FItems.Scaling[I] = Item;
    }
    FItems.Sharp = FMenu->addAction(Text(u"CloneForm:Sharp", u"S&harp pixels"));
    FItems.Sharp->setCheckable(true);
    connect(FItems.Sharp, &QAction::triggered, this, [this](bool On) {
        TCloneShape Shape = FShape;
        Shape.Sharp = On;
        ChangeShape(Shape);
    });
    FMenu->addSeparator();
    FItems.Rotate = FMenu->addAction(Text(u"CloneForm:RotateRight", u"&Rotate right"));
    // Until the menu has been built, keyPressEvent alone answers this key and the other
    // single-letter ones.
    FItems.Rotate->setShortcut(Qt::Key_R);
    connect(FItems.Rotate, &QAction::triggered, this, &TCloneForm::RotateRight);
    FItems.Mirror = FMenu->addAction(Text(u"CloneForm:Mirror", u"&Mirror image"));
    FItems.Mirror->setCheckable(true);
    FItems.Mirror->setShortcut(Qt::Key_M);
    connect(FItems.Mirror, &QAction::triggered, this, &TCloneForm::ToggleMirror);
    FMenu->addSeparator();
    FItems.ChooseRegion = FMenu->addAction(Text(u"CloneForm:ChooseRegion", u"&Choose region…"));
    connect(FItems.ChooseRegion, &QAction::triggered, this, &TCloneForm::ChooseRegion);
    FItems.WholeWindow = FMenu->addAction(Text(u"CloneForm:WholeWindow", u"&Whole window"));
    connect(FItems.WholeWindow, &QAction::triggered, this, [this] {
        TCloneShape Shape = FShape;
        Shape.Region = {};
        ChangeShape(Shape);
    });
    FMenu->addSeparator();
    FItems.Freeze = FMenu->addAction(Text(u"CloneForm:Freeze", u"&Freeze"));
    FItems.Freeze->setCheckable(true);
    FItems.Freeze->setShortcut(Qt::Key_F);
    connect(FItems.Freeze, &QAction::triggered, this,
            [this] { ToggleState(Platform::TThumbnailState::Frozen); });
    FItems.Blank = FMenu->addAction(Text(u"CloneForm:Blank", u"&Blank"));
    FItems.Blank->setCheckable(true);
    FItems.Blank->setShortcut(Qt::Key_B);
    connect(FItems.Blank, &QAction::triggered, this,
            [this] { ToggleState(Platform::TThumbnailState::Blank); });
    FItems.Live = FMenu->addAction(Text(u"CloneForm:Live", u"&Live"));
    connect(FItems.Live, &QAction::triggered, this,
            [this] { SetState(Platform::TThumbnailState::Live); });
    FMenu->addSeparator();
    FItems.Close = FMenu->addAction(Text(u"CloneForm:CloseClone", u"Close cl&one"));
    // The clone goes once the menu's own handling is over.
    connect(FItems.Close, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { emit CloseRequested(); }); });
    // The keys work while the clone has the focus, menu closed or open.
    for (QAction* Item : {FItems.Rotate, FItems.Mirror, FItems.Freeze, FItems.Blank})
        Item->setShortcutContext(Qt::WidgetShortcut);
}

void TCloneForm::UpdateMenu() {
    // The items must exist, so callers check FMenu first. Setting a check here does not run the
    // item's command, since the connections use triggered, which setChecked does not emit.
    for (size_t I = 0; I < FItems.Scaling.size(); ++I)
        FItems.Scaling[I]->setChecked(static_cast<size_t>(FShape.Scaling) == I);
    const bool Choosable = Platform::MirrorFilterChoosable();
    FItems.Sharp->setEnabled(Choosable);
    // Shown unchecked where the desktop offers no choice, while FShape keeps the user's setting.
    FItems.Sharp->setChecked(Choosable && FShape.Sharp);
    FItems.Sharp->setToolTip(Choosable ? QString()
                                       : Text(u"CloneForm:AlwaysSmooth",
                                              u"This desktop always smooths a scaled image."));
    FItems.Mirror->setChecked(FShape.Mirrored);
    FItems.WholeWindow->setEnabled(!FShape.Region.Empty());
    FItems.Freeze->setChecked(FState == Platform::TThumbnailState::Frozen);
    FItems.Blank->setChecked(FState == Platform::TThumbnailState::Blank);
    FItems.Live->setEnabled(FState != Platform::TThumbnailState::Live);
}

// ---------------------------------------------------------------------------
// The region chooser.

void TCloneForm::ChooseRegion() {
    if (FChoosing || FThumbnailId == 0)
        return;
    FChoosing = true;
    FDragging = false;
    FDragged = {};
    setCursor(Qt::CrossCursor);
    // An empty outline draws nothing but tells whether the platform can draw one. The answer is
    // kept for the whole choosing, so showing, hiding and ending all take the same way.
    FPlatformOutline = Platform::ShowThumbnailOutline(FThumbnailId, {});
    // Else Qt paints the outline's native edges, which it does only for a
    // window it paints.
    if (!FPlatformOutline)
        PaintThroughPlatform(false);
    FormResize();
    // Without the focus, Enter and Escape would not reach keyPressEvent.
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

QPoint TCloneForm::DevicePoint(const QPointF& Logical) const {
    // At a ratio of 1.5, (100,80) becomes (150,120).
    return (Logical * devicePixelRatio()).toPoint();
}

// The dragged rectangle in source pixels, by the reverse of the mapping FormResize uses for the
// outline. It relies on FLaidOut being the chooser's own layout, without a region. With a 1600x900
// source fitted to 1920x1080, a drag at (120,120) of 240x180 gives (100,100) and 200x150.
TCloneRegion TCloneForm::DraggedRegion() const {
    const Platform::TShapeArea Whole{0, 0, FLaidOutWidth, FLaidOutHeight};
    const Platform::TShapeArea Image{FLaidOut.Left, FLaidOut.Top, FLaidOut.Right - FLaidOut.Left,
                                     FLaidOut.Bottom - FLaidOut.Top};
    // A drag may start or end on the black bars; only the part over the image counts, and a drag
    // wholly beside it gives an empty region.
    const QRect On = FDragged.intersected(QRect(Image.X, Image.Y, Image.W, Image.H));
    if (On.isEmpty())
        return {};
    Platform::TShapeArea Area = Platform::ShownMap(FLaidOut, Whole)
                                    .Inverse()
                                    .MapArea({On.x(), On.y(), On.width(), On.height()});
    Platform::TThumbnailProperties Clip{
        .RegionLeft = Area.X, .RegionTop = Area.Y, .RegionWidth = Area.W, .RegionHeight = Area.H};
    Area = Platform::ShownRegion(Clip, FLaidOutWidth, FLaidOutHeight);
    return {Area.X, Area.Y, Area.W, Area.H};
}

// Leaves the chooser, taking the dragged rectangle if Take is set. Without a drag the earlier
// region stays, so Enter alone changes nothing.
void TCloneForm::EndChoosing(bool Take) {
    if (!FChoosing)
        return;
    TCloneShape Shape = FShape;
    if (Take && !FDragged.isEmpty()) {
        const TCloneRegion Region = DraggedRegion();
        if (Region.W < MinRegionSide || Region.H < MinRegionSide) {
            // Too small to be meant: the user may drag again, or leave.
            FDragged = {};
            // The chooser is still open, so with no dragged rectangle the outline goes back to the
            // saved region or disappears, unless a drag is under way.
            FormResize();
            return;
        }
        Shape.Region = Region;
    }
    // Must be cleared before the layout below, which would otherwise stay fitted and frozen.
    FChoosing = false;
    FDragging = false;
    FDragged = {};
    HideOutline();
    unsetCursor();
    if (!FPlatformOutline)
        PaintThroughPlatform(Platform::MirrorPaintsWholeWindow());
    // Both ways lay the image out again. ChangeShape would return early for an equal shape and
    // leave the chooser's frozen picture standing.
    if (Shape != FShape)
        ChangeShape(Shape);
    else
        FormResize();
}

void TCloneForm::ShowOutline(const QRect& DeviceRect) {
    // Where the desktop's image lies above the window's own content, the
    // desktop draws the outline over it.
    if (FPlatformOutline) {
        Platform::ShowThumbnailOutline(FThumbnailId, {DeviceRect.x(), DeviceRect.y(),
                                                      DeviceRect.width(), DeviceRect.height()});
        return;
    }
    if (!FOutline[0])
        for (QWidget*& Edge : FOutline) {
            Edge = new QWidget(this);
            Edge->setObjectName(QStringLiteral("RegionOutline"));
            // Native, so that it lies above the desktop's image.
            Edge->setAttribute(Qt::WA_NativeWindow);
            // Lets a drag pass through the edges to the form.
            Edge->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Yellow between black lines: seen over any colour.
            Edge->setAttribute(Qt::WA_StyledBackground);
            Edge->setStyleSheet(QStringLiteral("background: #ffc800; border: 1px solid black;"));
        }
    const qreal Ratio = devicePixelRatio();
    // Widgets are placed in logical pixels, so the device rectangle is divided by the ratio first.
    const QRect R =
        QRectF(QPointF(DeviceRect.topLeft()) / Ratio, QSizeF(DeviceRect.size()) / Ratio).toRect();
    const int T = 5;
    // The edges lie just outside the rectangle and cover none of it; the top and bottom ones
    // include the corners. For (100,100) with 200x150, the top edge is at (95,95) with 210x5, the
    // bottom one starts at y 250 and the right one at x 300.
    const QRect Edges[] = {{R.left() - T, R.top() - T, R.width() + 2 * T, T},
                           {R.left() - T, R.bottom() + 1, R.width() + 2 * T, T},
                           {R.left() - T, R.top(), T, R.height()},
                           {R.right() + 1, R.top(), T, R.height()}};
    for (size_t I = 0; I < FOutline.size(); ++I) {
        FOutline[I]->setGeometry(Edges[I]);
        FOutline[I]->show();
        FOutline[I]->raise();
    }
}

void TCloneForm::HideOutline() {
    if (FPlatformOutline) {
        Platform::ShowThumbnailOutline(FThumbnailId, {});
        return;
    }
    // The edges are null until ShowOutline has first made them.
    for (QWidget* Edge : FOutline)
        if (Edge)
            Edge->hide();
}

// Can be called more than once, as closeEvent and the destructor both do: the id is cleared after
// the first time. With it at 0, FormResize and FollowSourceSize do nothing, and Qt paints the form
// black again.
void TCloneForm::FormClose() {
    if (FThumbnailId != 0) {
        Platform::UnregisterThumbnail(FThumbnailId);
        PaintThroughPlatform(false);
    }
    FThumbnailId = 0;
}

#include "WindowCloneUnit.h"
#include "SharedUnit.h"

#include "MonitorInfoUnit.h"
#include "core/StartUnit.h"
#include "l10n/Localizer.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

namespace {

// Extended precision, rounded half to even (the default rounding mode).
std::int32_t Round(long double Value) {
    return static_cast<std::int32_t>(std::nearbyintl(Value));
}

} // namespace

void CalcZoomSize(std::int32_t SourceWidth, std::int32_t SourceHeight, std::int32_t ClientWidth,
                  std::int32_t ClientHeight, std::int32_t& Width, std::int32_t& Height) {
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

TDestinationRect CalcDestinationRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                     std::int32_t ClientWidth, std::int32_t ClientHeight,
                                     bool ZoomToFit) {
    std::int32_t W = SourceWidth, H = SourceHeight;
    if (ZoomToFit)
        CalcZoomSize(SourceWidth, SourceHeight, ClientWidth, ClientHeight, W, H);
    // 64-bit intermediates: a natural-size source may be far larger than the client.
    const auto Dx = static_cast<std::int32_t>((std::int64_t{ClientWidth} - W) / 2);
    const auto Dy = static_cast<std::int32_t>((std::int64_t{ClientHeight} - H) / 2);
    return {Dx, Dy, ClientWidth - Dx, ClientHeight - Dy};
}

// ---------------------------------------------------------------------------

TCloneForm::TCloneForm(QWidget* Parent) : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("CloneForm"));
    setWindowTitle(QStringLiteral("Window Clone"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette Black = palette();
    Black.setColor(QPalette::Window, Qt::black);
    setPalette(Black);
    setAutoFillBackground(true);
    setGeometry(0, 0, 832, 749);
    SetClassName();
}

TCloneForm::~TCloneForm() {
    FormClose();
}

void TCloneForm::SetClassName() {
    // The window list recognises clones by this class and leaves them out.
    Platform::SetWindowClassName(OwnWindowHandle(this), u"TCloneForm");
}

void TCloneForm::Initialize(NativeUInt Window, int MonitorNum) {
    FCanClose = false;
    FThumbnailId = 0;
    FWindow = Window;
    FMonitorNum = MonitorNum;
    FZoomToFit = true;
    FThumbnailId = Platform::RegisterThumbnail(OwnWindowHandle(this), FWindow);
    if (FThumbnailId != 0) {
        PaintThroughPlatform(Platform::MirrorPaintsWholeWindow());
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
    return QString::fromStdU16String(GetMessageByKey(
        UserLocale, u"CloneForm:NoStream",
        u"Twinpane cannot show this window: the desktop does not stream its image."));
}

} // namespace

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
        if (FTroubleLabel)
            FTroubleLabel->hide();
        return;
    }
    if (!FTroubleLabel) {
        FTroubleLabel = new QLabel(this);
        FTroubleLabel->setObjectName(QStringLiteral("TroubleLabel"));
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
    const int Width = std::min(width() - 128, FTroubleLabel->fontMetrics().averageCharWidth() * 60);
    FTroubleLabel->setGeometry((width() - Width) / 2, 0, Width, height());
}

void TCloneForm::Shutdown() {
    FCanClose = true;
    close();
}

bool TCloneForm::event(QEvent* Event) {
    // Qt may re-create the native window, which then needs its class again.
    if (Event->type() == QEvent::WinIdChange)
        SetClassName();
    return QWidget::event(Event);
}

void TCloneForm::mousePressEvent(QMouseEvent* Event) {
    FLeftPressed = Event->button() == Qt::LeftButton;
}

void TCloneForm::mouseReleaseEvent(QMouseEvent* Event) {
    const bool Click = FLeftPressed && Event->button() == Qt::LeftButton &&
                       rect().contains(Event->position().toPoint());
    FLeftPressed = false;
    if (Click)
        FormClick();
}

void TCloneForm::closeEvent(QCloseEvent* Event) {
    if (!FCanClose) {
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
    FZoomToFit = !FZoomToFit;
    FormResize();
}

// The image is laid out in device pixels, so that natural size is 1:1 on a
// scaled desktop too. A clone covers its monitor exactly, so the monitor's
// size is the clone's, also while Qt's rounded logical size still lags.
void TCloneForm::DeviceClientSize(std::int32_t& Width, std::int32_t& Height) {
    std::int32_t Left = 0, Top = 0;
    Width = Height = 0;
    GetMonitorRect(FMonitorNum, Left, Top, Width, Height);
    if (Width > 0 && Height > 0)
        return;
    if (Platform::WindowClientSize(OwnWindowHandle(this), Width, Height))
        return;
    Width = qRound(width() * devicePixelRatio());
    Height = qRound(height() * devicePixelRatio());
}

void TCloneForm::FormResize() {
    if (FThumbnailId == 0)
        return;
    std::int32_t SourceWidth = 0, SourceHeight = 0;
    // A source that cannot report its size (it is going away) keeps the last layout.
    if (!Platform::QueryThumbnailSourceSize(FThumbnailId, SourceWidth, SourceHeight))
        return;
    FLaidOutWidth = SourceWidth;
    FLaidOutHeight = SourceHeight;
    std::int32_t ClientWidth = 0, ClientHeight = 0;
    DeviceClientSize(ClientWidth, ClientHeight);
    const TDestinationRect R =
        CalcDestinationRect(SourceWidth, SourceHeight, ClientWidth, ClientHeight, FZoomToFit);
    Platform::TThumbnailProperties Properties;
    Properties.Left = R.Left;
    Properties.Top = R.Top;
    Properties.Right = R.Right;
    Properties.Bottom = R.Bottom;
    Properties.Visible = true;
    Properties.SourceClientAreaOnly = true;
    Properties.ShowPointer = FShowPointer;
    Platform::UpdateThumbnailProperties(FThumbnailId, Properties);
}

void TCloneForm::SetShowPointer(bool On) {
    if (FShowPointer == On)
        return;
    FShowPointer = On;
    FormResize();
}

void TCloneForm::FollowSourceSize() {
    std::int32_t Width = 0, Height = 0;
    if (FThumbnailId != 0 && Platform::QueryThumbnailSourceSize(FThumbnailId, Width, Height) &&
        (Width != FLaidOutWidth || Height != FLaidOutHeight))
        FormResize();
}

void TCloneForm::FormClose() {
    if (FThumbnailId != 0) {
        Platform::UnregisterThumbnail(FThumbnailId);
        PaintThroughPlatform(false);
    }
    FThumbnailId = 0;
}

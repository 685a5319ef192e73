// The clone window, and its layout arithmetic: how large the mirrored image is
// and where it sits, fitted to the clone or at natural size, always centred.
#pragma once

#include "CloneShape.h"
#include "platform/Platform.h"

#include <QWidget>
#include <array>
#include <cstdint>

using Platform::NativeUInt;

// The source scaled to fit the client area with its proportions kept. All four
// inputs must be positive; otherwise the result is 0 x 0 (nothing to show).
void CalcZoomSize(std::int32_t SourceWidth, std::int32_t SourceHeight, std::int32_t ClientWidth,
                  std::int32_t ClientHeight, std::int32_t& Width, std::int32_t& Height);

struct TDestinationRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    friend bool operator==(const TDestinationRect&, const TDestinationRect&) = default;
};

// Where the image goes in the clone's client area, scaled as Scaling says.
// The margins on opposite sides are equal (offsets truncated toward zero), so
// an odd leftover pixel goes into the image; an image larger than the client
// (natural size, Fill) is cropped evenly.
TDestinationRect CalcScaledRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                std::int32_t ClientWidth, std::int32_t ClientHeight,
                                TScaling Scaling);
// The same, fitted or at natural size.
TDestinationRect CalcDestinationRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                     std::int32_t ClientWidth, std::int32_t ClientHeight,
                                     bool ZoomToFit);

// ---------------------------------------------------------------------------
// The clone: a borderless black window covering one monitor, showing a live
// image of its source window. It refuses every close until Shutdown.

class QLabel;
class QMenu;
class QAction;

class TCloneForm : public QWidget {
    Q_OBJECT
public:
    explicit TCloneForm(QWidget* Parent = nullptr);
    ~TCloneForm() override;

    // Starts the live image of Window and covers monitor MonitorNum.
    void Initialize(NativeUInt Window, int MonitorNum);
    // Allows closing and closes; the image ends.
    void Shutdown();
    // Says on the monitor why the clone shows nothing, when the desktop has
    // given up on the image; hides that again once the image comes.
    void UpdateTrouble();
    // Lays the image out again when its source has a new size (or the
    // desktop has only now told it).
    void FollowSourceSize();
    // Whether the image shows the mouse pointer where it is over the window.
    void SetShowPointer(bool On);
    // How the image is shaped; a region outside the source shows what is left.
    void SetShape(const TCloneShape& Shape);
    const TCloneShape& Shape() const { return FShape; }
    // Live, frozen or blank; never remembered.
    void SetState(Platform::TThumbnailState State);
    Platform::TThumbnailState State() const { return FState; }

    NativeUInt ThumbnailId() const { return FThumbnailId; }
    NativeUInt SourceWindow() const { return FWindow; }
    bool ZoomToFit() const { return FZoomToFit; }
    // The clone's menu, made when first opened.
    QMenu* Menu() const { return FMenu; }
    bool ChoosingRegion() const { return FChoosing; }
    // Lets the user drag a new region over the whole window, fitted and
    // frozen; Enter or a double click takes it, Esc keeps the old one.
    void ChooseRegion();

signals:
    // The user changed the shape (not the state) through the menu or a key.
    void ShapeChanged();
    void StateChanged();
    // The user chose "Close clone": the clone is to go as its toggle's release
    // makes it go. Emitted queued, once the menu has closed.
    void CloseRequested();

protected:
    bool event(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    QPaintEngine* paintEngine() const override { return nullptr; }

private:
    void PaintThroughPlatform(bool On);
    void FormClick();
    void FormResize();
    void DeviceClientSize(std::int32_t& Width, std::int32_t& Height);
    void FormClose();
    void PlaceTroubleLabel();
    void SetClassName();
    // The properties for the image as it is to show now, with the region as
    // it is left in a source of SourceWidth x SourceHeight.
    Platform::TThumbnailProperties Layout(std::int32_t SourceWidth, std::int32_t SourceHeight);
    void CreateMenu();
    void UpdateMenu();
    void ChangeShape(const TCloneShape& Shape);
    void ToggleState(Platform::TThumbnailState State);
    void RotateRight();
    void ToggleMirror();
    // The region chooser.
    void EndChoosing(bool Take);
    void ShowOutline(const QRect& DeviceRect);
    void HideOutline();
    // The drag in device pixels of the clone, as a region of the source.
    TCloneRegion DraggedRegion() const;
    QPoint DevicePoint(const QPointF& Logical) const;

    bool FCanClose = true;
    NativeUInt FThumbnailId = 0;
    NativeUInt FWindow = 0;
    int FMonitorNum = -1;
    bool FZoomToFit = true;
    bool FShowPointer = true;
    TCloneShape FShape;
    Platform::TThumbnailState FState = Platform::TThumbnailState::Live;
    // The source's size the image was last laid out for, and the properties
    // it was laid out with.
    std::int32_t FLaidOutWidth = 0, FLaidOutHeight = 0;
    Platform::TThumbnailProperties FLaidOut;
    bool FLeftPressed = false;
    Platform::TThumbnailTrouble FTrouble = Platform::TThumbnailTrouble::None;
    QLabel* FTroubleLabel = nullptr; // made when first needed
    QMenu* FMenu = nullptr;          // made when first opened
    struct TMenuItems {
        std::array<QAction*, 5> Scaling{};
        QAction* Sharp = nullptr;
        QAction* Rotate = nullptr;
        QAction* Mirror = nullptr;
        QAction* ChooseRegion = nullptr;
        QAction* WholeWindow = nullptr;
        QAction* Freeze = nullptr;
        QAction* Blank = nullptr;
        QAction* Live = nullptr;
        QAction* Close = nullptr;
    } FItems;
    // While choosing a region: the state to return to, the drag's corners in
    // device pixels, and the last drag that spanned an area.
    bool FChoosing = false;
    Platform::TThumbnailState FStateBeforeChoosing = Platform::TThumbnailState::Live;
    bool FDragging = false;
    QPoint FDragFrom, FDragTo;
    QRect FDragged;
    // The outline: drawn by the desktop, else four native edges of Qt's
    // above the image.
    bool FPlatformOutline = false;
    std::array<QWidget*, 4> FOutline{};
};

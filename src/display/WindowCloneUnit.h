// The clone window, and its layout arithmetic: how large the mirrored image is
// and where it sits, fitted to the clone or at natural size, always centred.
#pragma once

#include "platform/Platform.h"

#include <QWidget>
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

// Where the image goes in the clone's client area. The margins on opposite
// sides are equal (offsets truncated toward zero), so an odd leftover pixel
// goes into the image; at natural size a larger source is cropped evenly.
TDestinationRect CalcDestinationRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                     std::int32_t ClientWidth, std::int32_t ClientHeight,
                                     bool ZoomToFit);

// ---------------------------------------------------------------------------
// The clone: a borderless black window covering one monitor, showing a live
// image of its source window. It refuses every close until Shutdown.

class QLabel;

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

    NativeUInt ThumbnailId() const { return FThumbnailId; }
    NativeUInt SourceWindow() const { return FWindow; }
    bool ZoomToFit() const { return FZoomToFit; }

protected:
    bool event(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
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

    bool FCanClose = true;
    NativeUInt FThumbnailId = 0;
    NativeUInt FWindow = 0;
    int FMonitorNum = -1;
    bool FZoomToFit = true;
    bool FShowPointer = true;
    // The source's size the image was last laid out for.
    std::int32_t FLaidOutWidth = 0, FLaidOutHeight = 0;
    bool FLeftPressed = false;
    Platform::TThumbnailTrouble FTrouble = Platform::TThumbnailTrouble::None;
    QLabel* FTroubleLabel = nullptr; // made when first needed
};

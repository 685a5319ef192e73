// The black around a mirror: the clone window's own surface shows black under
// the images, and Qt paints nothing into it. Mostly a single black pixel,
// stretched by a viewport to the window's size, so that the window holds no
// image of its own size. A compositor that sizes a stream of the window by
// its surface's buffer rather than by the surface (Mutter 45 and later)
// would stream such a window as one black pixel: there the window gets a
// black buffer as large as it is in its device pixels, made once for each
// size it takes, which the program never maps or writes.
#pragma once

#include "SurfaceGlobals.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <cstdint>

struct wl_buffer;
struct wp_viewport;

namespace Platform::Wayland {

enum class TBackgroundKind {
    // One pixel, stretched.
    Pixel,
    // A buffer of the window's size; one pixel where the buffer cannot be
    // made.
    WholeWindow,
};

// A buffer's size in pixels and its scale.
struct TBackgroundBuffer {
    std::int32_t Width = 1, Height = 1, Scale = 1;
    bool operator==(const TBackgroundBuffer&) const = default;
};

class TWindowBackground : public QObject {
public:
    explicit TWindowBackground(QWindow* Window, TBackgroundKind Kind = TBackgroundKind::Pixel);
    ~TWindowBackground() override;

    bool Valid() const { return FPixel != nullptr; }
    // Follows the window's new surface after it was shown anew; the black
    // goes on it once the compositor has configured it, at its next expose
    // (Qt may still call the window exposed from before).
    void Rebind();
    // Commits the window's surface at the scale of the black it shows, which
    // Qt may have changed for the buffers it no longer draws.
    static void CommitWindowSurface(wl_surface* Surface);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Unbind();
    void Show();
    bool MakePixel();
    // The buffer of the window's size as it is now, and its size; null when
    // it cannot be made, which is tried once for each size. Old: the buffer
    // of the size before, to be destroyed by the caller.
    wl_buffer* WholeWindow(TBackgroundBuffer& Size, wl_buffer*& Old);

    QPointer<QWindow> FWindow;
    TBackgroundKind FKind;
    std::shared_ptr<TSurfaceGlobals> FGlobals = SharedSurfaceGlobals();
    wl_buffer* FPixel = nullptr;
    wl_buffer* FWhole = nullptr;
    // The size FWhole has, or failed to be made at.
    TBackgroundBuffer FWholeSize;
    bool FWholeTried = false;
    wl_surface* FSurface = nullptr;
    // The buffer on FSurface, while the window shows.
    wl_buffer* FAttached = nullptr;
    // Ours where Qt has no viewport on its surface; where it has one, it
    // already stretches the surface's buffer to the window's size.
    wp_viewport* FViewport = nullptr;
    bool FQtViewport = false;
};

} // namespace Platform::Wayland

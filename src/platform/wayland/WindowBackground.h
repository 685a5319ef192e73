// The black around a mirror: the clone window's own surface shows a single
// black pixel, stretched by a viewport to the window's size, so that the
// window holds no image of its own size. Qt paints nothing into it.
#pragma once

#include "SurfaceGlobals.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

struct wl_buffer;
struct wp_viewport;

namespace Platform::Wayland {

class TWindowBackground : public QObject {
public:
    explicit TWindowBackground(QWindow* Window);
    ~TWindowBackground() override;

    bool Valid() const { return FBuffer != nullptr; }
    // Follows the window's new surface after it was shown anew; the pixel
    // goes on it once the compositor has configured it, at its next expose
    // (Qt may still call the window exposed from before).
    void Rebind();
    // Commits the window's surface: its one pixel is always at scale 1, which
    // Qt may have changed for the buffers it no longer draws.
    static void CommitWindowSurface(wl_surface* Surface);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Unbind();
    void Show();
    bool MakeBuffer();

    QPointer<QWindow> FWindow;
    TSurfaceGlobals FGlobals;
    wl_buffer* FBuffer = nullptr;
    wl_surface* FSurface = nullptr;
    // Ours where Qt has no viewport on its surface; where it has one, it
    // already stretches the surface's buffer to the window's size.
    wp_viewport* FViewport = nullptr;
    bool FQtViewport = false;
};

} // namespace Platform::Wayland

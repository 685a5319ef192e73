// The drawing of mirrors with Render: the source's named pixmap, each
// mirror's pictures of it and of the cursor, and the composites that put them
// into the mirror's child window.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

namespace Platform::X11 {

struct TSource;
struct TThumbnail;

// The Render format of windows of this visual; 0 when Render has none.
xcb_render_pictformat_t FormatOfVisual(xcb_visualid_t Visual);

// The server makes a new backing pixmap at every map and resize; naming fails
// while the window is not viewable, and then the last image stays.
void NameImage(TSource& S);
// Pictures made of the pixmap keep it alive in the server until they go.
void FreeImage(TSource& S);

// A frozen mirror's copy of what the source shows now, in a pixmap of its own;
// none when the source has no image.
void FreezeImage(TThumbnail& T, const TSource* S);
void FreeFrozen(TThumbnail& T);
// Frees the mirror's picture of the image it drew from, which keeps that
// image alive in the server.
void FreeImagePicture(TThumbnail& T);

// The window the mirror draws into, inside the destination, and its picture.
void MakeChild(TThumbnail& T, xcb_render_pictformat_t Format);
// Frees the mirror's pictures and its child window.
void FreeChild(TThumbnail& T);

// Draws what the mirror has to draw again, and clears what it had to.
void Paint(TThumbnail& T);

} // namespace Platform::X11

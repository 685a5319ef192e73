// The mirrors' lives: a source is redirected and watched while a mirror shows
// it, and a mirror's child window lives as long as the mirror.
#include "X11Thumbnails.h"
#include "X11Damage.h"
#include "X11Painting.h"

#include <xcb/composite.h>

namespace Platform::X11 {

namespace {

TSource* AddSourceUser(NativeUInt Handle) {
    xcb_window_t Window = 0;
    if (!LiveWindow(Handle, Window))
        return nullptr;
    auto& Sources = Mirrors().Sources;
    if (const auto It = Sources.find(Handle); It != Sources.end()) {
        if (It->second.Gone)
            return nullptr;
        ++It->second.Users;
        return &It->second;
    }
    const auto AttributesCookie = xcb_get_window_attributes(Conn(), Window);
    const auto GeometryCookie = xcb_get_geometry(Conn(), Window);
    TReply<xcb_get_window_attributes_reply_t> Attributes(
        xcb_get_window_attributes_reply(Conn(), AttributesCookie, nullptr));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Conn(), GeometryCookie, nullptr));
    if (!Attributes || !Geometry || Attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        return nullptr;
    const auto Format = FormatOfVisual(Attributes->visual);
    if (!Format)
        return nullptr;
    // Watch first: a change after this point arrives as an event.
    const std::uint32_t Since = Watch(Window);
    TReply<xcb_generic_error_t> Error(xcb_request_check(
        Conn(),
        xcb_composite_redirect_window_checked(Conn(), Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (Error)
        return nullptr;
    TSource& S = Sources[Handle];
    S.Window = Window;
    S.Handle = Handle;
    S.Users = 1;
    S.Since = Since;
    S.Format = Format;
    S.Width = Geometry->width;
    S.Height = Geometry->height;
    StartDamage(S);
    ReadMargins(S);
    NameImage(S);
    return &S;
}

void DropSourceUser(NativeUInt Handle) {
    auto& Sources = Mirrors().Sources;
    const auto It = Sources.find(Handle);
    if (It == Sources.end() || --It->second.Users > 0)
        return;
    TSource& S = It->second;
    FreeImage(S);
    PointerLeft(S.Handle);
    // Once the window is gone, the server has freed its damage and ended its
    // redirection, and forgotten what was selected on it.
    if (!S.Gone) {
        if (S.PointerSelected)
            SelectXInput(Conn(), S.Window, 0);
        xcb_damage_destroy(Conn(), S.Damage);
        xcb_composite_unredirect_window(Conn(), S.Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    FreeParts(S);
    Sources.erase(It);
}

// Null also without a connection, where there are no mirrors.
TThumbnail* Find(NativeUInt Id) {
    if (!Connection())
        return nullptr;
    auto& Thumbnails = Mirrors().Thumbnails;
    const auto It = Thumbnails.find(Id);
    return It == Thumbnails.end() ? nullptr : &It->second;
}

// The events that concern a source follow whether its mirrors show the pointer.
void SelectSourcePointerEvents(NativeUInt Source) {
    if (const auto It = Mirrors().Sources.find(Source); It != Mirrors().Sources.end())
        SelectPointerEvents(It->second);
}

} // namespace

TSource* LiveSource(xcb_window_t Window) {
    for (auto& [Handle, S] : Mirrors().Sources)
        if (S.Window == Window && !S.Gone)
            return &S;
    return nullptr;
}

void MarkSourceDirty(NativeUInt Source) {
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == Source)
            T.Dirty = T.Whole = true;
}

NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) {
    if (!LiveMirroringAvailable() || Destination == 0 || Source == 0 || Destination > 0xffffffffu ||
        Destination == Source)
        return 0;
    const auto Dest = static_cast<xcb_window_t>(Destination);
    // Watched before its size is asked, so that no resize slips by.
    const std::uint32_t Since = Watch(Dest);
    const auto AttributesCookie = xcb_get_window_attributes(Conn(), Dest);
    const auto GeometryCookie = xcb_get_geometry(Conn(), Dest);
    TReply<xcb_get_window_attributes_reply_t> Attributes(
        xcb_get_window_attributes_reply(Conn(), AttributesCookie, nullptr));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Conn(), GeometryCookie, nullptr));
    if (!Attributes || !Geometry)
        return 0;
    const auto ChildFormat = FormatOfVisual(Attributes->visual);
    if (!ChildFormat)
        return 0;
    TSource* S = AddSourceUser(Source);
    if (!S)
        return 0;
    TThumbnail T;
    T.Since = Since;
    T.Destination = Dest;
    T.Source = S->Handle;
    T.Width = Geometry->width;
    T.Height = Geometry->height;
    MakeChild(T, ChildFormat);
    xcb_flush(Conn());
    const NativeUInt Id = Mirrors().NextId++;
    Mirrors().Thumbnails[Id] = T;
    return Id;
}

bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width, std::int32_t& Height) {
    const TThumbnail* T = Find(Thumbnail);
    if (!T)
        return false;
    const auto It = Mirrors().Sources.find(T->Source);
    if (It == Mirrors().Sources.end() || It->second.Gone)
        return false;
    ClientSize(It->second, Width, Height);
    return true;
}

void UpdateThumbnailProperties(NativeUInt Thumbnail, const TThumbnailProperties& Properties) {
    TThumbnail* T = Find(Thumbnail);
    if (!T || !T->Child)
        return;
    T->Properties = Properties;
    T->Whole = true;
    SelectSourcePointerEvents(T->Source);
    if (Properties.Visible != T->Mapped) {
        T->Mapped = Properties.Visible;
        if (T->Mapped)
            xcb_map_window(Conn(), T->Child);
        else
            xcb_unmap_window(Conn(), T->Child);
    }
    Paint(*T);
    xcb_flush(Conn());
}

void UnregisterThumbnail(NativeUInt Thumbnail) {
    TThumbnail* T = Find(Thumbnail);
    if (!T)
        return;
    FreeChild(*T);
    const NativeUInt Source = T->Source;
    Mirrors().Thumbnails.erase(Thumbnail);
    SelectSourcePointerEvents(Source);
    DropSourceUser(Source);
    xcb_flush(Conn());
}

} // namespace Platform::X11

// The mirrors' lives: a source is redirected and watched while a mirror shows
// it, and a mirror's child window lives as long as the mirror.
#include "X11Thumbnails.h"
#include "../Logging.h"
#include "X11Damage.h"
#include "X11Painting.h"

#include <xcb/composite.h>

namespace Platform::X11 {

namespace {

// Counts one more mirror on the source and returns its entry; the first mirror sets up the
// watching, the redirection and the damage. Null means nothing was counted, so only a call that
// succeeded is matched by a DropSourceUser.
TSource* AddSourceUser(NativeUInt Handle) {
    xcb_window_t Window = 0;
    if (!LiveWindow(Handle, Window))
        return nullptr;
    auto& Sources = Mirrors().Sources;
    if (const auto It = Sources.find(Handle); It != Sources.end()) {
        // The entry of a gone window stays until its last mirror lets go of it; no new mirror may
        // join it.
        if (It->second.Gone)
            return nullptr;
        ++It->second.Users;
        return &It->second;
    }
    // Both requests go out before either reply is awaited, which costs one round trip instead of
    // two.
    const auto AttributesCookie = xcb_get_window_attributes(Conn(), Window);
    const auto GeometryCookie = xcb_get_geometry(Conn(), Window);
    TReply<xcb_get_window_attributes_reply_t> Attributes(
        xcb_get_window_attributes_reply(Conn(), AttributesCookie, nullptr));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Conn(), GeometryCookie, nullptr));
    // An InputOnly window has no contents to mirror.
    if (!Attributes || !Geometry || Attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        return nullptr;
    const auto Format = FormatOfVisual(Attributes->visual);
    if (!Format)
        return nullptr;
    // Watch first: a change after this point arrives as an event.
    const std::uint32_t Since = Watch(Window);
    // The checked request waits for the server's answer. The entry is made only after it, so a
    // refused redirection leaves nothing in Sources.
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
    S.Depth = Geometry->depth;
    S.Redirected = true;
    S.Width = Geometry->width;
    S.Height = Geometry->height;
    // These read the fields filled in above. An image can only be named while the window is
    // redirected, so NameImage has to follow the redirection.
    StartDamage(S);
    ReadMargins(S);
    NameImage(S);
    return &S;
}

// False while other mirrors still show the source.
bool DropSourceUser(NativeUInt Handle) {
    auto& Sources = Mirrors().Sources;
    const auto It = Sources.find(Handle);
    // A source without an entry counts as dropped: after true the caller must not look it up.
    if (It == Sources.end())
        return true;
    // With three mirrors the count goes 3, 2, 1 and the first two calls return here; the third
    // brings it to 0 and takes the source down.
    if (--It->second.Users > 0)
        return false;
    TSource& S = It->second;
    FreeImage(S);
    // Otherwise the pointer's state would go on naming a source whose entry is erased below.
    PointerLeft(S.Handle);
    // Once the window is gone, the server has freed its damage and ended its
    // redirection, and forgotten what was selected on it.
    if (!S.Gone) {
        if (S.PointerSelected)
            SelectXInput(Conn(), S.Window, 0);
        if (S.Redirected)
            xcb_composite_unredirect_window(Conn(), S.Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    StopDamage(S);
    FreeInterest(S);
    // S refers into this entry, so nothing may use it from here on.
    Sources.erase(It);
    return true;
}

// Null also without a connection, where there are no mirrors.
TThumbnail* Find(NativeUInt Id) {
    if (!Connection())
        return nullptr;
    auto& Thumbnails = Mirrors().Thumbnails;
    const auto It = Thumbnails.find(Id);
    return It == Thumbnails.end() ? nullptr : &It->second;
}

// In hexadecimal, as X tools print window ids: 41943046 becomes 0x2800006.
QString Named(xcb_window_t Window) {
    return QStringLiteral("0x%1").arg(Window, 0, 16);
}

// Unlike LiveSource, this also finds a source whose window is gone; callers that talk to the
// server about it have to look at Gone.
TSource* SourceOf(const TThumbnail& T) {
    const auto It = Mirrors().Sources.find(T.Source);
    return It == Mirrors().Sources.end() ? nullptr : &It->second;
}

// The server makes the window an image of its own again, from what the
// screen shows of it; what was covered is drawn anew by its program.
void Redirect(TSource& S) {
    TReply<xcb_generic_error_t> Error(xcb_request_check(
        Conn(),
        xcb_composite_redirect_window_checked(Conn(), S.Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    // Redirected stays false here, so the next UpdateSourceWatch with a live or blank mirror tries
    // again.
    if (Error) {
        qCInfo(X11Log).noquote() << "source" << Named(S.Window)
                                 << "cannot be redirected again, error" << Error->error_code;
        return;
    }
    S.Redirected = true;
    NameImage(S);
}

// Drawn straight to the screen, the window costs the server no more than
// unmirrored. Its last image is stale from then on, and is let go of.
void Unredirect(TSource& S) {
    xcb_composite_unredirect_window(Conn(), S.Window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    S.Redirected = false;
    // A picture keeps its pixmap alive in the server, so freeing the source's image alone would
    // not release it while mirrors hold pictures of that same image.
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == S.Handle && T.ImageSerial == S.ImageSerial)
            FreeImagePicture(T);
    FreeImage(S);
}

// With no default label, a compiler can warn when a new state is not handled here.
const char* StateName(TThumbnailState State) {
    switch (State) {
    case TThumbnailState::Frozen:
        return "frozen";
    case TThumbnailState::Blank:
        return "blank";
    case TThumbnailState::Live:
        break;
    }
    return "live";
}

// A frozen mirror keeps a copy of what it showed; a mirror that is not live
// holds nothing of the source's image.
void ChangeState(TThumbnail& T, TSource* S, TThumbnailState Old) {
    // The new properties are already in place, so the state before them has to be passed in. Live
    // to frozen drops the picture and takes a copy; frozen to live only frees the copy.
    const TThumbnailState New = T.Properties.State;
    if (Old == TThumbnailState::Frozen)
        FreeFrozen(T);
    if (New != TThumbnailState::Live)
        FreeImagePicture(T);
    if (New == TThumbnailState::Frozen)
        FreezeImage(T, S);
}

// Runs after ChangeState, so that T.Frozen already tells whether the freeze got an image.
void LogShape(NativeUInt Id, const TThumbnail& T, const TSource* S,
              const TThumbnailProperties& Old) {
    const TThumbnailProperties& P = T.Properties;
    if (P.State != Old.State)
        qCInfo(X11Log).nospace() << "mirror " << Id << ": " << StateName(P.State)
                                 << (P.State == TThumbnailState::Frozen
                                         ? (T.Frozen ? ", image copied" : ", no image to copy")
                                         : "");
    const bool Shape = P.RegionLeft != Old.RegionLeft || P.RegionTop != Old.RegionTop ||
                       P.RegionWidth != Old.RegionWidth || P.RegionHeight != Old.RegionHeight ||
                       P.Rotation != Old.Rotation || P.Mirrored != Old.Mirrored ||
                       P.Sharp != Old.Sharp;
    if (Shape)
        qCInfo(X11Log).noquote().nospace()
            << "mirror " << Id << ": region "
            << (P.RegionWidth > 0 && P.RegionHeight > 0 ? QStringLiteral("%1,%2 %3x%4")
                                                              .arg(P.RegionLeft)
                                                              .arg(P.RegionTop)
                                                              .arg(P.RegionWidth)
                                                              .arg(P.RegionHeight)
                                                        : QStringLiteral("whole"))
            << ", turned " << NormalRotation(P.Rotation) << (P.Mirrored ? ", mirrored" : "")
            << (Layout(T, S).Nearest ? ", unfiltered" : ", smooth");
    // The edges are logged as a position and a size: Left 10 and Right 210 give a width of 200.
    if (Shape || P.Left != Old.Left || P.Top != Old.Top || P.Right != Old.Right ||
        P.Bottom != Old.Bottom)
        qCDebug(X11Log).nospace() << "mirror " << Id << ": onto " << P.Left << "," << P.Top << " "
                                  << P.Right - P.Left << "x" << P.Bottom - P.Top << " of "
                                  << T.Width << "x" << T.Height;
}

} // namespace

// Events carry the window while Sources is keyed by handle, hence the search. Gone entries are
// skipped because the server may give a destroyed window's id to a new one.
TSource* LiveSource(xcb_window_t Window) {
    for (auto& [Handle, S] : Mirrors().Sources)
        if (S.Window == Window && !S.Gone)
            return &S;
    return nullptr;
}

// Frozen and blank mirrors are passed over, as neither shows the source's current image.
void MarkSourceDirty(NativeUInt Source) {
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == Source && T.Properties.State == TThumbnailState::Live)
            T.Dirty = T.Whole = true;
    if (const auto It = Mirrors().Sources.find(Source); It != Mirrors().Sources.end())
        It->second.NeedInterest = true;
}

// Fits what the server does for the source to the states of its mirrors. One live mirror is enough
// for redirection and damage; blank ones without a live one need redirection only; frozen ones
// alone need neither. Call it after each change to a mirror's state or to the set of mirrors, with
// the change already in Thumbnails.
void UpdateSourceWatch(TSource& S) {
    if (S.Gone)
        return;
    bool Live = false, Blank = false;
    for (const auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Source == S.Handle) {
            Live = Live || T.Properties.State == TThumbnailState::Live;
            Blank = Blank || T.Properties.State == TThumbnailState::Blank;
        }
    // A blank mirror keeps the source's image current, for a freeze to take.
    const bool Redirected = S.Redirected;
    // Redirecting comes before damage is started, and damage is stopped before unredirecting, so
    // damage is not followed on a window without an image of its own.
    if ((Live || Blank) && !S.Redirected)
        Redirect(S);
    if (!Live && S.Damage) {
        StopDamage(S);
        qCInfo(X11Log).noquote() << "source" << Named(S.Window)
                                 << "no longer followed: no live mirror";
    }
    if (!Live && !Blank && S.Redirected)
        Unredirect(S);
    // Compares the flag itself, so a redirection that failed is not logged as done.
    if (Redirected != S.Redirected)
        qCInfo(X11Log).noquote() << "source" << Named(S.Window)
                                 << (S.Redirected ? "redirected again"
                                                  : "unredirected: only frozen mirrors show it");
    UpdateInterest(S);
    // After a failed Redirect no damage is started; a later call makes up for both.
    if (Live && S.Redirected && !S.Damage) {
        StartDamage(S);
        qCInfo(X11Log).noquote() << "source" << Named(S.Window) << "followed again";
    }
    SelectPointerEvents(S);
}

NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) {
    // X window ids have 32 bits: without the range check the cast below would turn 0x100000005
    // into window 5.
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
    // The last step that can return early. A failure after it would have to call DropSourceUser,
    // or the source would stay redirected with no mirror.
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
    const NativeUInt Id = Mirrors().NextId++;
    // The map holds a copy, so the child must be made before this, and later changes to T would be
    // lost.
    Mirrors().Thumbnails[Id] = T;
    // Its other mirrors may all be frozen: the new one is live.
    UpdateSourceWatch(*S);
    xcb_flush(Conn());
    return Id;
}

bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width, std::int32_t& Height) {
    const TThumbnail* T = Find(Thumbnail);
    if (!T)
        return false;
    // Asked before the frozen case, so a frozen mirror of a gone window also reports false. The
    // caller's Width and Height are then left as they were.
    const auto It = Mirrors().Sources.find(T->Source);
    if (It == Mirrors().Sources.end() || It->second.Gone)
        return false;
    // Frozen, the mirror shows its copy, whatever size the window has now.
    if (T->Properties.State == TThumbnailState::Frozen && T->Frozen) {
        Width = T->FrozenWidth;
        Height = T->FrozenHeight;
        return true;
    }
    ClientSize(It->second, Width, Height);
    return true;
}

void UpdateThumbnailProperties(NativeUInt Thumbnail, const TThumbnailProperties& Properties) {
    TThumbnail* T = Find(Thumbnail);
    if (!T || !T->Child)
        return;
    // A copy, as the next line overwrites the properties that ChangeState and LogShape compare
    // with.
    const TThumbnailProperties Old = T->Properties;
    T->Properties = Properties;
    T->Whole = true;
    TSource* S = SourceOf(*T);
    // Must come before UpdateSourceWatch: when the last live mirror freezes, that call unredirects
    // the source and frees the image the copy is taken from.
    if (Properties.State != Old.State)
        ChangeState(*T, S, Old.State);
    LogShape(Thumbnail, *T, S, Old);
    // Mapped remembers what was last asked of the server, so a request goes out only when
    // visibility changes.
    if (Properties.Visible != T->Mapped) {
        T->Mapped = Properties.Visible;
        if (T->Mapped)
            xcb_map_window(Conn(), T->Child);
        else
            xcb_unmap_window(Conn(), T->Child);
    }
    if (S)
        UpdateSourceWatch(*S);
    // Painted last, since UpdateSourceWatch may just have redirected the source and named a new
    // image to draw from.
    Paint(*T);
    xcb_flush(Conn());
}

void UnregisterThumbnail(NativeUInt Thumbnail) {
    TThumbnail* T = Find(Thumbnail);
    if (!T)
        return;
    FreeChild(*T);
    // T points into the entry erased next, so the handle is copied out first.
    const NativeUInt Source = T->Source;
    Mirrors().Thumbnails.erase(Thumbnail);
    // The mirror is already out of Thumbnails, so the remaining ones alone decide: if they are all
    // frozen, the source is unredirected. False means the entry still exists, so at() finds it.
    if (!DropSourceUser(Source))
        UpdateSourceWatch(Mirrors().Sources.at(Source));
    // xcb only queues requests; without the flush the child could stay on the screen until
    // something else sends them.
    xcb_flush(Conn());
}

} // namespace Platform::X11

// The mirrors' share of the event pump: each event goes to the part it is
// about, and the work the events asked for is done once a wake-up is over.
#include "X11Connection.h"
#include "X11Damage.h"
#include "X11Painting.h"
#include "X11Pointer.h"
#include "X11Thumbnails.h"

namespace Platform::X11 {

namespace {

// A new size or border needs a new image.
bool SourceConfigured(const xcb_configure_notify_event_t* E) {
    TSource* S = LiveSource(E->window);
    if (!S)
        return false;
    const bool Resized =
        S->Width != E->width || S->Height != E->height || S->ImageBorder != E->border_width;
    if (Resized)
        S->NeedName = true;
    S->Width = E->width;
    S->Height = E->height;
    return Resized;
}

// The child follows the destination's size, and is drawn again whole.
bool DestinationConfigured(const xcb_configure_notify_event_t* E) {
    bool Changed = false;
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Destination == E->window && (T.Width != E->width || T.Height != E->height)) {
            T.Width = E->width;
            T.Height = E->height;
            const std::uint32_t Size[] = {E->width, E->height};
            xcb_configure_window(Conn(), T.Child,
                                 XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, Size);
            T.Dirty = T.Whole = Changed = true;
            // More or less of the region may show.
            if (const auto It = Mirrors().Sources.find(T.Source); It != Mirrors().Sources.end())
                It->second.NeedInterest = true;
        }
    return Changed;
}

bool Destroyed(const xcb_generic_event_t* Event) {
    const auto* E = reinterpret_cast<const xcb_destroy_notify_event_t*>(Event);
    bool Changed = false;
    if (TSource* S = LiveSource(E->window); S && !Older(Event, S->Since)) {
        // The server freed the damage and ended the redirection with it.
        S->Gone = Changed = true;
        FreeImage(*S);
        PointerLeft(S->Handle);
        MarkSourceDirty(S->Handle);
    }
    for (auto& [Id, T] : Mirrors().Thumbnails)
        if (T.Destination == E->window && !Older(Event, T.Since)) {
            // Our child and its picture went with the destination.
            T.Child = 0;
            T.ChildPicture = 0;
            Changed = true;
        }
    return Changed;
}

// Pointer moves that waited for the gap since the last one drawn are drawn
// once the frame is over; without the pump's timer, at once.
void PaintThumbnails() {
    auto& M = Mirrors();
    TPointer& P = M.Pointer;
    const auto Now = std::chrono::steady_clock::now();
    const bool PointerDue = Now >= P.Drawn + PointerGap;
    bool PointerWaits = false;
    for (auto& [Id, T] : M.Thumbnails)
        if (T.Dirty || (T.PointerMoved && PointerDue)) {
            if (T.PointerMoved)
                P.Drawn = Now;
            Paint(T);
        } else if (T.PointerMoved)
            PointerWaits = true;
    if (!PointerWaits)
        CancelWake();
    else if (!WakeAt(P.Drawn + PointerFrame))
        for (auto& [Id, T] : M.Thumbnails)
            if (T.PointerMoved)
                Paint(T);
}

} // namespace

bool ThumbnailsHandleEvent(const xcb_generic_event_t* Event) {
    auto& M = Mirrors();
    if (M.Thumbnails.empty())
        return false;
    // Damage and exposures only change pixels; the rest may change a clone's
    // size or notice, which the program reads at its next refresh.
    bool Changed = false;
    const std::uint8_t Type = Event->response_type & 0x7f;
    const TConnection* C = Connection();
    if (Type == XCB_GE_GENERIC) {
        if (const auto* E = reinterpret_cast<const xcb_ge_generic_event_t*>(Event);
            C->HaveXInput && E->extension == C->XInputOpcode)
            HandlePointerEvent(E);
        return false;
    }
    if (C->HaveXFixes && Type == C->XFixesEventBase + XCB_XFIXES_CURSOR_NOTIFY) {
        HandleCursorNotify(reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(Event));
        return false;
    }
    if (C->HaveDamage && Type == C->DamageEventBase + XCB_DAMAGE_NOTIFY) {
        HandleDamage(reinterpret_cast<const xcb_damage_notify_event_t*>(Event));
        return false;
    }
    switch (Type) {
    case XCB_EXPOSE: {
        const auto* E = reinterpret_cast<const xcb_expose_event_t*>(Event);
        for (auto& [Id, T] : M.Thumbnails)
            if (T.Child == E->window)
                T.Dirty = T.Whole = true;
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_map_notify_event_t*>(Event);
        if (TSource* S = LiveSource(E->window); S && E->event == E->window)
            S->NeedName = Changed = true;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_configure_notify_event_t*>(Event);
        if (E->event != E->window)
            break;
        Changed = SourceConfigured(E);
        if (DestinationConfigured(E))
            Changed = true;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_property_notify_event_t*>(Event);
        if (TSource* S = LiveSource(E->window); S && E->atom == Atom(A_GTK_FRAME_EXTENTS))
            S->NeedMargins = Changed = true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_destroy_notify_event_t*>(Event);
        if (E->event == E->window)
            Changed = Destroyed(Event);
        break;
    }
    default:
        break;
    }
    return Changed;
}

void ThumbnailsPaintPending() {
    TakePointer();
    for (auto& [Window, S] : Mirrors().Sources) {
        TakeDamage(S);
        if (S.NeedMargins)
            ReadMargins(S);
        if (S.NeedName)
            NameImage(S);
        if (S.NeedInterest)
            UpdateInterest(S);
    }
    PaintThumbnails();
}

} // namespace Platform::X11

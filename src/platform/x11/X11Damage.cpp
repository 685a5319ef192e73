// Damage tracking of the mirrored sources.
#include "X11Damage.h"
#include "X11Diagnostics.h"
#include "X11Thumbnails.h"

#include <xcb/xcbext.h>

namespace Platform::X11 {

namespace {

// Damage events in one wake-up that make a source one that draws in pieces.
constexpr int PiecesOfABurst = 16;

// Changed: in the source's image coordinates.
void MarkSourceChanged(NativeUInt Source, const TArea& Changed) {
    auto& M = Mirrors();
    for (auto& [Id, T] : M.Thumbnails)
        if (T.Source == Source) {
            T.Dirty = true;
            T.Whole = T.Whole || M.AlwaysWhole;
            AddChanged(T.Changed, Changed);
        }
}

void WatchDamage(TSource& S, xcb_damage_report_level_t Level) {
    S.Damage = xcb_generate_id(Conn());
    xcb_damage_create(Conn(), S.Damage, S.Window, Level);
}

// A new damage object sees only what changes after it: the clones are drawn
// whole once, so that nothing drawn before is missed.
void WatchPieces(TSource& S) {
    const xcb_damage_damage_t Old = S.Damage;
    WatchDamage(S, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_damage_destroy(Conn(), Old);
    S.Parts = xcb_generate_id(Conn());
    xcb_xfixes_create_region(Conn(), S.Parts, 0, nullptr);
    S.Pieces = true;
    S.NeedSubtract = false;
    MarkSourceDirty(S.Handle);
}

// Empties the damage into the source's own region and asks for it.
void FetchParts(TSource& S) {
    xcb_damage_subtract(Conn(), S.Damage, XCB_NONE, S.Parts);
    S.Fetch = xcb_xfixes_fetch_region(Conn(), S.Parts);
    S.DamagedSinceFetch = false;
}

// The changed parts, once the server has answered: painted as one change.
void TakeParts(TSource& S) {
    xcb_xfixes_fetch_region_reply_t* Reply = nullptr;
    xcb_generic_error_t* Error = nullptr;
    if (!xcb_poll_for_reply(Conn(), S.Fetch->sequence, reinterpret_cast<void**>(&Reply), &Error))
        return;
    S.Fetch.reset();
    std::free(Error);
    TReply<xcb_xfixes_fetch_region_reply_t> Parts(Reply);
    if (!Parts || S.Gone)
        MarkSourceDirty(S.Handle);
    else {
        const auto* Rects = xcb_xfixes_fetch_region_rectangles(Parts.get());
        for (int I = 0, N = xcb_xfixes_fetch_region_rectangles_length(Parts.get()); I < N; ++I)
            MarkSourceChanged(S.Handle, {Rects[I].x + S.ImageBorder, Rects[I].y + S.ImageBorder,
                                         Rects[I].width, Rects[I].height});
    }
    if (S.DamagedSinceFetch && !S.Gone)
        FetchParts(S);
}

} // namespace

void AddChanged(std::vector<TArea>& Areas, TArea Area) {
    constexpr std::size_t MaxAreas = 16;
    for (bool Merged = true; Merged;) {
        Merged = false;
        for (auto It = Areas.begin(); It != Areas.end(); ++It)
            if (Touch(*It, Area)) {
                Area = Union(Area, *It);
                Areas.erase(It);
                Merged = true;
                break;
            }
    }
    Areas.push_back(Area);
    if (Areas.size() > MaxAreas) {
        TArea All;
        for (const TArea& A : Areas)
            All = Union(All, A);
        Areas = {All};
    }
}

void StartDamage(TSource& S) {
    WatchDamage(S, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
}

void FreeParts(TSource& S) {
    if (S.Fetch)
        xcb_discard_reply(Conn(), S.Fetch->sequence);
    if (S.Parts)
        xcb_xfixes_destroy_region(Conn(), S.Parts);
}

void HandleDamage(const xcb_damage_notify_event_t* Event) {
    TSource* S = LiveSource(Event->drawable);
    if (!S || Event->damage != S->Damage)
        return;
    if (S->Pieces) {
        if (S->Fetch)
            S->DamagedSinceFetch = true;
        else
            FetchParts(*S);
        return;
    }
    ++S->PieceEvents;
    S->NeedSubtract = true;
    if (Event->area.width > 0 && Event->area.height > 0)
        MarkSourceChanged(S->Handle,
                          {Event->area.x + S->ImageBorder, Event->area.y + S->ImageBorder,
                           Event->area.width, Event->area.height});
}

void TakeDamage(TSource& S) {
    if (S.Fetch)
        TakeParts(S);
    if (S.PieceEvents >= PiecesOfABurst && !S.Pieces && !S.Gone)
        WatchPieces(S);
    S.PieceEvents = 0;
}

void SubtractDamage(TSource& S) {
    if (S.NeedSubtract && !S.Gone) {
        xcb_damage_subtract(Conn(), S.Damage, XCB_NONE, XCB_NONE);
        S.NeedSubtract = false;
    }
}

} // namespace Platform::X11

namespace Platform::X11Diagnostics {

bool DrawsInPieces(std::uintptr_t Source) {
    const X11::TConnection* C = X11::Connection();
    if (!C)
        return false;
    const auto& Sources = C->Thumbnails->Sources;
    const auto It = Sources.find(Source);
    return It != Sources.end() && It->second.Pieces;
}

} // namespace Platform::X11Diagnostics

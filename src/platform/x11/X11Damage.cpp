// Damage tracking of the mirrored sources.
#include "X11Damage.h"
#include "../Logging.h"
#include "X11Diagnostics.h"
#include "X11Thumbnails.h"

#include <QStringList>
#include <algorithm>
#include <xcb/xcbext.h>

namespace Platform::X11 {

namespace {

// Damage events in one wake-up that make a source one that draws in pieces.
constexpr int PiecesOfABurst = 16;

// Changed: in the source's image coordinates. Frozen and blank mirrors show
// nothing of it.
void MarkSourceChanged(NativeUInt Source, const TArea& Changed) {
    auto& M = Mirrors();
    for (auto& [Id, T] : M.Thumbnails)
        if (T.Source == Source && T.Properties.State == TThumbnailState::Live) {
            T.Dirty = true;
            T.Whole = T.Whole || M.AlwaysWhole;
            AddChanged(T.Changed, Changed);
        }
}

// Area: in the window's coordinates.
bool Interesting(const TSource& S, const TArea& Area) {
    if (S.InterestAll || Area.Empty())
        return true;
    return std::any_of(S.Interest.begin(), S.Interest.end(),
                       [&](const TArea& I) { return !Intersect(I, Area).Empty(); });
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
    // What is reported at this level is fetched and emptied whole: nothing
    // outside the mirrors' areas stays reported.
    S.Seed = false;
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
            if (const TArea Area{Rects[I].x, Rects[I].y, Rects[I].width, Rects[I].height};
                Interesting(S, Area))
                MarkSourceChanged(S.Handle,
                                  {Area.X + S.ImageBorder, Area.Y + S.ImageBorder, Area.W, Area.H});
    }
    if (S.DamagedSinceFetch && !S.Gone)
        FetchParts(S);
}

xcb_rectangle_t Rectangle(const TArea& A) {
    const auto Coordinate = [](std::int32_t V) {
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(V, -32768, 32767));
    };
    const auto Size = [](std::int32_t V) {
        return static_cast<std::uint16_t>(std::clamp<std::int32_t>(V, 0, 65535));
    };
    return {Coordinate(A.X), Coordinate(A.Y), Size(A.W), Size(A.H)};
}

// The areas of the source that its live mirrors show, in the window's
// coordinates; none at all when one of them shows all of it.
void WorkOutInterest(const TSource& S, bool& All, std::vector<TArea>& Areas) {
    All = false;
    Areas.clear();
    const TArea Window{0, 0, S.ImageWidth, S.ImageHeight};
    for (const auto& [Id, T] : Mirrors().Thumbnails) {
        if (T.Source != S.Handle || T.Properties.State != TThumbnailState::Live || !T.Mapped)
            continue;
        // Before the first image nothing tells what a region covers.
        if (!S.Pixmap) {
            All = true;
            break;
        }
        const TArea Part = VisiblePart(Layout(T, &S));
        if (Part.Empty())
            continue;
        const TArea Area{Part.X - S.ImageBorder, Part.Y - S.ImageBorder, Part.W, Part.H};
        if (Contains(Area, Window)) {
            All = true;
            break;
        }
        AddChanged(Areas, Area);
    }
    // A mirror that shows nothing yet (new, hidden) follows all of it, as
    // every mirror did before it had a region.
    if (Areas.empty())
        All = true;
    if (All)
        Areas.clear();
}

// The new object counts the whole window as changed: the first paint
// subtracts only what the mirrors show, and what the server still counts as
// reported is never reported again.
void RestartDamage(TSource& S) {
    const xcb_damage_damage_t Old = S.Damage;
    FreeParts(S);
    StartDamage(S);
    xcb_damage_destroy(Conn(), Old);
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
    S.NeedSubtract = false;
    S.Seed = !S.InterestAll && S.InterestRegion;
}

void StopDamage(TSource& S) {
    if (S.Damage && !S.Gone)
        xcb_damage_destroy(Conn(), S.Damage);
    S.Damage = 0;
    S.NeedSubtract = S.Seed = false;
    FreeParts(S);
}

void FreeParts(TSource& S) {
    if (S.Fetch)
        xcb_discard_reply(Conn(), S.Fetch->sequence);
    if (S.Parts)
        xcb_xfixes_destroy_region(Conn(), S.Parts);
    S.Fetch.reset();
    S.Parts = 0;
    S.Pieces = S.DamagedSinceFetch = false;
    S.PieceEvents = 0;
}

void UpdateInterest(TSource& S) {
    S.NeedInterest = false;
    bool All = false;
    std::vector<TArea> Areas;
    WorkOutInterest(S, All, Areas);
    if (All == S.InterestAll && Areas == S.Interest)
        return;
    S.InterestAll = All;
    S.Interest = Areas;
    QStringList Where;
    for (const TArea& A : Areas)
        Where << QStringLiteral("%1,%2 %3x%4").arg(A.X).arg(A.Y).arg(A.W).arg(A.H);
    qCDebug(X11Log).noquote().nospace()
        << "source 0x" << QString::number(S.Window, 16) << ": damage followed "
        << (All ? QStringLiteral("whole")
                : QStringLiteral("in ") + Where.join(QStringLiteral(", ")));
    if (!All && Connection()->HaveXFixes) {
        std::vector<xcb_rectangle_t> Rects;
        for (const TArea& A : Areas)
            Rects.push_back(Rectangle(A));
        if (!S.InterestRegion) {
            S.InterestRegion = xcb_generate_id(Conn());
            xcb_xfixes_create_region(Conn(), S.InterestRegion, Rects.size(), Rects.data());
        } else
            xcb_xfixes_set_region(Conn(), S.InterestRegion, Rects.size(), Rects.data());
    }
    if (S.Damage && !S.Gone)
        RestartDamage(S);
}

void FreeInterest(TSource& S) {
    if (S.InterestRegion)
        xcb_xfixes_destroy_region(Conn(), S.InterestRegion);
    S.InterestRegion = 0;
}

void HandleDamage(const xcb_damage_notify_event_t* Event) {
    TSource* S = LiveSource(Event->drawable);
    if (!S || !S->Damage || Event->damage != S->Damage)
        return;
    if (S->Pieces) {
        if (S->Fetch)
            S->DamagedSinceFetch = true;
        else
            FetchParts(*S);
        return;
    }
    const TArea Area{Event->area.x, Event->area.y, Event->area.width, Event->area.height};
    // Left reported: the server reports no further change there.
    if (!Interesting(*S, Area))
        return;
    ++S->PieceEvents;
    S->NeedSubtract = true;
    if (!Area.Empty())
        MarkSourceChanged(S->Handle,
                          {Area.X + S->ImageBorder, Area.Y + S->ImageBorder, Area.W, Area.H});
}

void TakeDamage(TSource& S) {
    if (S.Fetch)
        TakeParts(S);
    if (S.PieceEvents >= PiecesOfABurst && !S.Pieces && !S.Gone && S.Damage)
        WatchPieces(S);
    S.PieceEvents = 0;
}

void SubtractDamage(TSource& S) {
    if (!S.NeedSubtract || S.Gone || !S.Damage)
        return;
    // Once, after the damage object is new: what the mirrors do not show
    // stays reported, and its changes wake nothing. Every later subtract
    // empties it all, which the server answers with no report.
    const bool KeepOutside = S.Seed && !S.Pieces;
    xcb_damage_subtract(Conn(), S.Damage, KeepOutside ? S.InterestRegion : XCB_NONE, XCB_NONE);
    S.NeedSubtract = S.Seed = false;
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

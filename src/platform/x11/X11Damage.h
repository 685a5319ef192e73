// What changed in a source's image: its Damage object, the changed areas its
// mirrors have still to draw, and the switch to reports of "something
// changed" for sources that draw in many small pieces.
#pragma once

#include "X11Geometry.h"

#include <vector>
#include <xcb/damage.h>

namespace Platform::X11 {

struct TSource;

// Areas that overlap or touch become one; past a handful, one box holds all,
// so that a scattered change costs a few requests, not one per rectangle.
void AddChanged(std::vector<TArea>& Areas, TArea Area);

// Each event carries a rectangle newly changed since the last subtract: no
// round trip to learn what changed. A new damage object counts the whole
// window as changed, and reports it.
void StartDamage(TSource& S);
// No damage event comes for the source any more.
void StopDamage(TSource& S);
// Frees the region of a source that drew in pieces, and forgets an answer
// still awaited for it.
void FreeParts(TSource& S);
// Works out what the source's live mirrors show of it; where that changed,
// its damage is followed anew, so that what was reported before hides no
// change that shows now.
void UpdateInterest(TSource& S);
// Frees the region that holds what the live mirrors show.
void FreeInterest(TSource& S);
void HandleDamage(const xcb_damage_notify_event_t* Event);
// What the server has answered and what the wake-up's events showed of the
// source: the fetched parts are marked, and a source that drew in pieces is
// watched as one.
void TakeDamage(TSource& S);
// What was reported so far is drawn after this; what is drawn after it is
// reported anew. A paint without it could miss a change made in an area the
// server still counts as reported.
void SubtractDamage(TSource& S);

} // namespace Platform::X11

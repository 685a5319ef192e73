// Test-only views into the X11 layer; the program never includes this.
#pragma once

#include <cstdint>

namespace Platform::X11Diagnostics {

// Sends a no-op and returns its sequence number: the difference between two
// calls, less one, is the number of requests the layer sent in between.
std::uint32_t SequenceNow();
// Waits for a reply of the server, so that every event caused by requests
// the server handled before is in the layer's queue (FlushEvents takes it).
void Sync();
// Forgets the window list and every cached fact, as if nothing had been read.
void DropWindowCache();
// An id in the layer's own client range, to ask X-Resource about its
// resources.
std::uint32_t ClientXidBase();
// The handle the layer gives the window that has this id now.
std::uintptr_t HandleOf(std::uint32_t Window);
// Passes over the first Count ways of finding monitors (RandR 1.5 monitors,
// RandR 1.2 CRTCs, Xinerama), as on a server without them; 0 uses them all.
void SkipMonitorSources(int Count);
// Whether the layer watches this mirrored window as one that draws in many
// small pieces: one damage event a burst, its parts fetched as one region.
bool DrawsInPieces(std::uintptr_t Source);

} // namespace Platform::X11Diagnostics

// Round trips to the X server, counted per connection (see RoundTrips.cpp).
#pragma once

#include <cstdint>
#include <xcb/xcb.h>

namespace RoundTrips {

// Waits for a reply on this connection that needed a trip to the server.
std::uint64_t Of(xcb_connection_t* Conn);
// The same over every connection of the process.
std::uint64_t All();

} // namespace RoundTrips

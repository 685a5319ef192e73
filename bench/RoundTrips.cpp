// Counts round trips: times a client waited for a reply to a request sent
// after its previous wait. Requests sent in one batch and then collected cost
// one round trip; one request and one reply at a time cost one each.
//
// The executable defines libxcb's send and wait functions itself, so that
// every library's calls pass through here, and forwards them to libxcb.
#include "RoundTrips.h"

#include <dlfcn.h>
#include <mutex>
#include <xcb/xcbext.h>

namespace {

// One connection's tally, with sequence numbers kept in 64 bits. A wait is free when its request
// is at or below Horizon, so Trips grows only when a wait goes past it.
struct TCounter {
    // Null marks a free slot.
    xcb_connection_t* Conn = nullptr;
    std::uint64_t LastSent = 0;
    // Highest sequence number covered by a wait already counted.
    std::uint64_t Horizon = 0;
    std::uint64_t Trips = 0;
};

// Guards Counters and OtherTrips. It is released before the real wait starts, so a blocked client
// does not hold up sends on other threads.
std::mutex Lock;
TCounter Counters[8];
// Waits on connections that found no free slot, each counted as a trip.
std::uint64_t OtherTrips = 0;

// Finds the connection's slot or claims the first free one; the caller must hold Lock. Slots fill
// from the front and are not given back, so a free slot ends the search. With all eight taken, a
// further connection gets null.
TCounter* CounterOf(xcb_connection_t* C) {
    for (auto& Counter : Counters) {
        if (Counter.Conn == C)
            return &Counter;
        if (!Counter.Conn) {
            Counter.Conn = C;
            return &Counter;
        }
    }
    return nullptr;
}

// Only raises LastSent, so threads that record their sends out of order cannot move it back. A
// failed send, for which libxcb returns 0, changes nothing.
void Sent(xcb_connection_t* C, std::uint64_t Sequence) {
    std::lock_guard Guard(Lock);
    if (TCounter* Counter = CounterOf(C); Counter && Sequence > Counter->LastSent)
        Counter->LastSent = Sequence;
}

// Sequence numbers of the 32-bit calls are widened against the last one sent.
std::uint64_t Widen(const TCounter& Counter, unsigned int Request) {
    std::uint64_t Wide = (Counter.LastSent & ~0xffffffffull) | Request;
    // A wait cannot be for a request later than the last one sent, so such a result belongs to the
    // previous 2^32 block: with LastSent 0x100000005, request 0xfffffffe first becomes
    // 0x1fffffffe, then 0xfffffffe. The second test keeps the subtraction from going below zero.
    if (Wide > Counter.LastSent && Wide >= 0x100000000ull)
        Wide -= 0x100000000ull;
    return Wide;
}

// Called before the real wait, so that LastSent holds what was sent up to then.
void Waiting(xcb_connection_t* C, std::uint64_t Request, bool Narrow) {
    std::lock_guard Guard(Lock);
    TCounter* Counter = CounterOf(C);
    if (!Counter) {
        ++OtherTrips;
        return;
    }
    if (Narrow)
        Request = Widen(*Counter, static_cast<unsigned int>(Request));
    if (Request > Counter->Horizon) {
        ++Counter->Trips;
        // The trip covers everything sent so far: after sends 1, 2 and 3, waiting for 1 counts a
        // trip and sets Horizon to 3, so waits for 2 and 3 are free; send 4 and its wait make the
        // second trip.
        Counter->Horizon = Counter->LastSent > Request ? Counter->LastSent : Request;
    }
}

// RTLD_NEXT skips this executable's own definition, which would otherwise call itself without end.
// The cast is unchecked, so T must match the named function's signature.
template <typename T> T Next(const char* Name) {
    return reinterpret_cast<T>(::dlsym(RTLD_NEXT, Name));
}

} // namespace

namespace RoundTrips {

// Asking about a connection not seen before claims a slot for it.
std::uint64_t Of(xcb_connection_t* C) {
    std::lock_guard Guard(Lock);
    const TCounter* Counter = CounterOf(C);
    return Counter ? Counter->Trips : 0;
}

std::uint64_t All() {
    std::lock_guard Guard(Lock);
    std::uint64_t Sum = OtherTrips;
    for (const auto& Counter : Counters)
        Sum += Counter.Trips;
    return Sum;
}

} // namespace RoundTrips

extern "C" {

unsigned int xcb_send_request(xcb_connection_t* C, int Flags, struct iovec* Vector,
                              const xcb_protocol_request_t* Request) {
    using TFn =
        unsigned int (*)(xcb_connection_t*, int, struct iovec*, const xcb_protocol_request_t*);
    // Looked up on the first call only; initialisation of a static local is thread-safe.
    static const auto Real = Next<TFn>("xcb_send_request");
    const unsigned int Sequence = Real(C, Flags, Vector, Request);
    std::uint64_t Wide = 0;
    {
        // This scope must end before Sent, which takes the same non-recursive mutex.
        std::lock_guard Guard(Lock);
        if (const TCounter* Counter = CounterOf(C))
            Wide = Widen(*Counter, Sequence);
    }
    Sent(C, Wide < Sequence ? Sequence : Wide);
    return Sequence;
}

uint64_t xcb_send_request64(xcb_connection_t* C, int Flags, struct iovec* Vector,
                            const xcb_protocol_request_t* Request) {
    using TFn = uint64_t (*)(xcb_connection_t*, int, struct iovec*, const xcb_protocol_request_t*);
    static const auto Real = Next<TFn>("xcb_send_request64");
    const uint64_t Sequence = Real(C, Flags, Vector, Request);
    Sent(C, Sequence);
    return Sequence;
}

unsigned int xcb_send_request_with_fds(xcb_connection_t* C, int Flags, struct iovec* Vector,
                                       const xcb_protocol_request_t* Request, unsigned int NumFds,
                                       int* Fds) {
    using TFn = unsigned int (*)(xcb_connection_t*, int, struct iovec*,
                                 const xcb_protocol_request_t*, unsigned int, int*);
    static const auto Real = Next<TFn>("xcb_send_request_with_fds");
    const unsigned int Sequence = Real(C, Flags, Vector, Request, NumFds, Fds);
    Sent(C, Sequence);
    return Sequence;
}

uint64_t xcb_send_request_with_fds64(xcb_connection_t* C, int Flags, struct iovec* Vector,
                                     const xcb_protocol_request_t* Request, unsigned int NumFds,
                                     int* Fds) {
    using TFn = uint64_t (*)(xcb_connection_t*, int, struct iovec*, const xcb_protocol_request_t*,
                             unsigned int, int*);
    static const auto Real = Next<TFn>("xcb_send_request_with_fds64");
    const uint64_t Sequence = Real(C, Flags, Vector, Request, NumFds, Fds);
    Sent(C, Sequence);
    return Sequence;
}

void* xcb_wait_for_reply(xcb_connection_t* C, unsigned int Request, xcb_generic_error_t** E) {
    using TFn = void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**);
    static const auto Real = Next<TFn>("xcb_wait_for_reply");
    Waiting(C, Request, true);
    return Real(C, Request, E);
}

void* xcb_wait_for_reply64(xcb_connection_t* C, uint64_t Request, xcb_generic_error_t** E) {
    using TFn = void* (*)(xcb_connection_t*, uint64_t, xcb_generic_error_t**);
    static const auto Real = Next<TFn>("xcb_wait_for_reply64");
    Waiting(C, Request, false);
    return Real(C, Request, E);
}

// A request without a reply still needs word from the server to be confirmed, so checking it
// counts like waiting for a reply.
xcb_generic_error_t* xcb_request_check(xcb_connection_t* C, xcb_void_cookie_t Cookie) {
    using TFn = xcb_generic_error_t* (*)(xcb_connection_t*, xcb_void_cookie_t);
    static const auto Real = Next<TFn>("xcb_request_check");
    Waiting(C, Cookie.sequence, true);
    return Real(C, Cookie);
}
}

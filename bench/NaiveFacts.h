// The facts of one window read the naive way, one request and its reply at a
// time: the yardstick the layer's refresh is measured against.
#pragma once

#include "../src/platform/Platform.h"

#include <cstdlib>
#include <span>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

// Returns a sum of what was read, so that the compiler keeps every read.
inline std::size_t ReadFactsNaively(xcb_connection_t* C, xcb_window_t W,
                                    std::span<const xcb_atom_t> Atoms) {
    std::size_t Sum = 0;
    auto* A = xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, W), nullptr);
    Sum += A ? A->map_state : 0;
    std::free(A);
    for (const auto Atom : Atoms) {
        auto* P = xcb_get_property_reply(C, xcb_get_property(C, 0, W, Atom, XCB_ATOM_ANY, 0, 16384),
                                         nullptr);
        Sum += P ? P->value_len : 0;
        std::free(P);
    }
    xcb_res_client_id_spec_t ClientId{W, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    std::free(
        xcb_res_query_client_ids_reply(C, xcb_res_query_client_ids(C, 1, &ClientId), nullptr));
    return Sum + Platform::ProcessExeName(::getpid()).size();
}

/*
 * Checks expected colours against the X screen and counts the server resources under the layer's
 * XID base. Mismatches grabs one rectangle covering all samples, then judges each pixel with Near.
 * ResourceCount works separately, querying the X-Resource extension over the test client's
 * connection.
 */
#include "X11TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <xcb/res.h>

namespace TestX11 {

// Compares the three low bytes separately and ignores the top one. A difference equal to Tolerance
// passes: at 24, 0x10 matches 0x28 but not 0x29.
bool Near(TColour A, TColour B, int Tolerance) {
    for (int Shift = 0; Shift < 24; Shift += 8)
        if (std::abs(int((A >> Shift) & 0xff) - int((B >> Shift) & 0xff)) > Tolerance)
            return false;
    return true;
}

std::string Mismatches(TTestClient& Client, const std::vector<TSample>& Samples) {
    if (Samples.empty())
        return {};
    int Left = Samples[0].X, Top = Samples[0].Y, Right = Left, Bottom = Top;
    for (const auto& S : Samples) {
        Left = std::min(Left, S.X), Top = std::min(Top, S.Y);
        Right = std::max(Right, S.X), Bottom = std::max(Bottom, S.Y);
    }
    const int Width = Right - Left + 1;
    const auto Screen = Client.Screen(Left, Top, Width, Bottom - Top + 1);
    std::string Report;
    for (const auto& S : Samples) {
        // Rows are Width pixels long, relative to the rectangle's corner: with samples (10,5) and
        // (12,6), Width is 3 and the second reads index 5.
        const TColour Got = Screen[(S.Y - Top) * Width + S.X - Left];
        if (!Near(Got, S.Colour)) {
            char Line[80];
            std::snprintf(Line, sizeof Line, "(%d,%d) %06x, expected %06x; ", S.X, S.Y, Got,
                          S.Colour);
            Report += Line;
        }
    }
    return Report;
}

std::uint32_t ResourceCount(TTestClient& Client) {
    xcb_prefetch_extension_data(Client.Conn(), &xcb_res_id);
    auto* R = xcb_res_query_client_resources_reply(
        Client.Conn(),
        xcb_res_query_client_resources(Client.Conn(), Platform::X11Diagnostics::ClientXidBase()),
        nullptr);
    // Selecting events on another client's window is a resource too, also
    // XInput's; those live as long as the windows.
    const xcb_atom_t OtherClient = Client.Atom("OTHER CLIENT");
    const xcb_atom_t InputClient = Client.Atom("INPUTCLIENT");
    std::uint32_t Count = 0;
    for (auto It = xcb_res_query_client_resources_types_iterator(R); It.rem; xcb_res_type_next(&It))
        if (It.data->resource_type != OtherClient && It.data->resource_type != InputClient)
            Count += It.data->count;
    // The iterator points into the reply, so it is freed only after the loop.
    std::free(R);
    return Count;
}

} // namespace TestX11

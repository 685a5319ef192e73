// The pointer of a wlroots clone against a compositor of the test's own,
// which gives the cursor session that sway and labwc do not give for a
// window yet: a window, a seat with a pointer, shared memory, and
// ext_image_copy_capture_v1's cursor session, driven step by step from the
// test on one thread.
#include "../../src/platform/wlroots/PointerCapture.h"
#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "ext-foreign-toplevel-list-v1-server-protocol.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-capture-source-v1-server-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-server-protocol.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <tuple>
#include <vector>
#include <wayland-client.h>
#include <wayland-server.h>

namespace {

using Platform::Wayland::TCursor;
using Platform::Wlroots::TCaptureGlobals;
using Platform::Wlroots::TPointerCapture;

// Serves as the destroy request in the handler tables below. Destroying the resource also runs its
// destroy listener, which is what empties the compositor's slots.
void Destroy(wl_client*, wl_resource* Resource) {
    wl_resource_destroy(Resource);
}

// The compositor: what it offers, and what the client asked of it.
struct TCompositor {
    // Made by the member initializer, so it exists before the constructor's body adds globals to
    // it.
    wl_display* Display = wl_display_create();
    // The cursor image's constraints.
    std::uint32_t Width = 12, Height = 12;
    // Sent to the client in this order, one event for each. The values are wl_shm format codes.
    std::vector<std::uint32_t> Formats = {WL_SHM_FORMAT_ARGB8888, WL_SHM_FORMAT_XRGB8888};
    // Whether the cursor session stops at once, as sway's and labwc's do.
    bool Refuse = false;

    // These three point at the live resource of their kind, or are null. Make fills them and the
    // destroy listener clears them, so a test can check for null to learn whether the client has
    // let go.
    wl_resource* CursorSession = nullptr;
    wl_resource* Session = nullptr;
    wl_resource* Frame = nullptr;
    // The buffer the client attached to its frame. It is not made by Make, so it has no listener
    // of its own and is dropped along with the frame.
    wl_resource* Buffer = nullptr;
    // A capture waits for the next image.
    bool Waiting = false;
    // Counts frames created and never goes down, so an unchanged number proves that the client
    // asked for nothing more.
    int FramesAsked = 0;
    // Counts live sources: up when one is created, down when the client destroys it. Zero at the
    // end means each was given back.
    int Sources = 0;

    // Each global carries this object as its user data, which the bind functions get as Data, so
    // the compositor must stay at one address. Shared memory needs no bind function here because
    // libwayland serves wl_shm itself.
    TCompositor() {
        wl_display_init_shm(Display);
        wl_global_create(Display, &ext_foreign_toplevel_list_v1_interface, 1, this, BindList);
        wl_global_create(Display, &ext_foreign_toplevel_image_capture_source_manager_v1_interface,
                         1, this, BindSources);
        wl_global_create(Display, &ext_image_copy_capture_manager_v1_interface, 1, this,
                         BindCaptures);
        wl_global_create(Display, &wl_seat_interface, 1, this, BindSeat);
    }
    // Clients go first, since wl_display_destroy does not destroy them. Their resources' listeners
    // write to the slots of this object, which are still alive while the destructor's body runs.
    ~TCompositor() {
        wl_display_destroy_clients(Display);
        wl_display_destroy(Display);
    }

    // The next image, in the colour, once the client asked for one.
    bool Deliver(std::uint32_t Colour) {
        // False unless the client has both attached a shared memory buffer and asked for a
        // capture. The tests use that result to see whether a capture was pending.
        wl_shm_buffer* Shm = Buffer ? wl_shm_buffer_get(Buffer) : nullptr;
        if (!Waiting || !Shm)
            return false;
        // The access pair makes libwayland handle the fault if the client's memory pool turns out
        // shorter than it claimed.
        wl_shm_buffer_begin_access(Shm);
        auto* Pixels = static_cast<std::uint32_t*>(wl_shm_buffer_get_data(Shm));
        // Writes the pixels as one run of 32-bit values, so it counts on rows without padding: a
        // 12 by 12 buffer takes 144 writes.
        for (std::int32_t I = 0; I < wl_shm_buffer_get_width(Shm) * wl_shm_buffer_get_height(Shm);
             ++I)
            Pixels[I] = Colour;
        wl_shm_buffer_end_access(Shm);
        // One capture yields one image. A second call returns false until the client captures
        // again. The ready event is only queued here and reaches the client at the next Pump.
        Waiting = false;
        ext_image_copy_capture_frame_v1_send_ready(Frame);
        return true;
    }

    // Valid only for resources made by Make with the compositor as user data. The client's buffer
    // is not one of them.
    static TCompositor& Of(wl_resource* Resource) {
        return *static_cast<TCompositor*>(wl_resource_get_user_data(Resource));
    }
    // A resource that forgets itself in the compositor when it goes.
    template <class TImplementation>
    static wl_resource* Make(wl_client* Client, const wl_interface* Interface, std::uint32_t Id,
                             const TImplementation* Implementation, TCompositor* Self,
                             wl_resource* TCompositor::*Slot = nullptr) {
        // With Id 0 libwayland picks an id from the server's own range, which is how an object the
        // client did not ask for, such as the toplevel handle, is created.
        wl_resource* R = wl_resource_create(Client, Interface, 1, Id);
        wl_resource_set_implementation(R, Implementation, Self, nullptr);
        // Slot is a pointer to member naming the field that tracks this resource. Without one the
        // resource is made but not tracked.
        if (Slot) {
            Self->*Slot = R;
            // On the heap because it must live as long as the resource. It deletes itself when it
            // fires, which happens once.
            auto* Listener = new wl_listener;
            Listener->notify = [](wl_listener* L, void* Data) {
                // The notify function is a plain function pointer and can capture nothing, so it
                // finds the compositor through the resource that libwayland passes as Data.
                auto* R = static_cast<wl_resource*>(Data);
                TCompositor& C = Of(R);
                // The comparison with R matters when a client makes a new frame before destroying
                // the old one: the slot already holds the new frame and must keep it.
                for (auto Each :
                     {&TCompositor::CursorSession, &TCompositor::Session, &TCompositor::Frame})
                    if (C.*Each == R)
                        C.*Each = nullptr;
                // A frame that goes captures nothing more.
                if (!C.Frame) {
                    // Reached when any tracked resource goes, but only acts if no frame is left,
                    // so a replaced frame does not cancel the capture of its successor.
                    C.Waiting = false;
                    C.Buffer = nullptr;
                }
                delete L;
            };
            wl_resource_add_destroy_listener(R, Listener);
        }
        return R;
    }

    // Announces the one window as soon as the client binds. The handle is introduced first, then
    // described, and the done event closes the description.
    static void BindList(wl_client* Client, void* Data, std::uint32_t, std::uint32_t Id) {
        // The handler tables here and below are static because libwayland keeps a pointer to the
        // table, not a copy.
        static const struct ext_foreign_toplevel_list_v1_interface List = {
            [](wl_client*, wl_resource* R) { ext_foreign_toplevel_list_v1_send_finished(R); },
            Destroy};
        static const struct ext_foreign_toplevel_handle_v1_interface Handle = {Destroy};
        auto* Self = static_cast<TCompositor*>(Data);
        wl_resource* L = Make(Client, &ext_foreign_toplevel_list_v1_interface, Id, &List, Self);
        wl_resource* H = Make(Client, &ext_foreign_toplevel_handle_v1_interface, 0, &Handle, Self);
        ext_foreign_toplevel_list_v1_send_toplevel(L, H);
        ext_foreign_toplevel_handle_v1_send_identifier(H, "w1");
        ext_foreign_toplevel_handle_v1_send_title(H, "Pointed");
        ext_foreign_toplevel_handle_v1_send_app_id(H, "pointed");
        ext_foreign_toplevel_handle_v1_send_done(H);
    }
    static void BindSources(wl_client* Client, void* Data, std::uint32_t, std::uint32_t Id) {
        static const struct ext_image_capture_source_v1_interface Source = {
            [](wl_client*, wl_resource* R) {
                // Counted before the destroy, since Of reads the resource.
                --Of(R).Sources;
                wl_resource_destroy(R);
            }};
        static const struct ext_foreign_toplevel_image_capture_source_manager_v1_interface Manager =
            {[](wl_client* Client, wl_resource* R, std::uint32_t Id, wl_resource*) {
                 // The toplevel argument is ignored, as this compositor has only one window to
                 // capture.
                 ++Of(R).Sources;
                 Make(Client, &ext_image_capture_source_v1_interface, Id, &Source, &Of(R));
             },
             Destroy};
        Make(Client, &ext_foreign_toplevel_image_capture_source_manager_v1_interface, Id, &Manager,
             static_cast<TCompositor*>(Data));
    }
    static void BindCaptures(wl_client* Client, void* Data, std::uint32_t, std::uint32_t Id) {
        // Attaching a buffer and asking for a capture only record the fact. Nothing is answered
        // until the test calls Deliver, so a test decides when an image arrives. Damage is ignored
        // because Deliver paints the whole buffer.
        static const struct ext_image_copy_capture_frame_v1_interface Frame = {
            Destroy, [](wl_client*, wl_resource* R, wl_resource* Buffer) { Of(R).Buffer = Buffer; },
            [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
            [](wl_client*, wl_resource* R) { Of(R).Waiting = true; }};
        static const struct ext_image_copy_capture_session_v1_interface Session = {
            [](wl_client* Client, wl_resource* R, std::uint32_t Id) {
                ++Of(R).FramesAsked;
                Make(Client, &ext_image_copy_capture_frame_v1_interface, Id, &Frame, &Of(R),
                     &TCompositor::Frame);
            },
            Destroy};
        static const struct ext_image_copy_capture_cursor_session_v1_interface CursorSession = {
            Destroy, [](wl_client* Client, wl_resource* R, std::uint32_t Id) {
                // Make has to come before either answer: SendConstraints sends on the Session
                // slot, which Make fills.
                TCompositor& C = Of(R);
                wl_resource* S = Make(Client, &ext_image_copy_capture_session_v1_interface, Id,
                                      &Session, &C, &TCompositor::Session);
                // A refusing compositor sends stopped and no constraints, so the client never
                // learns a size or format to make a buffer from.
                if (C.Refuse) {
                    ext_image_copy_capture_session_v1_send_stopped(S);
                    return;
                }
                C.SendConstraints();
            }};
        static const struct ext_image_copy_capture_manager_v1_interface Manager = {
            [](wl_client*, wl_resource*, std::uint32_t, wl_resource*, std::uint32_t) {
                // The pointer capture should go through the cursor session alone, so this request
                // fails the running test.
                ADD_FAILURE() << "a window capture was asked for";
            },
            [](wl_client* Client, wl_resource* R, std::uint32_t Id, wl_resource*, wl_resource*) {
                Make(Client, &ext_image_copy_capture_cursor_session_v1_interface, Id,
                     &CursorSession, &Of(R), &TCompositor::CursorSession);
            },
            Destroy};
        Make(Client, &ext_image_copy_capture_manager_v1_interface, Id, &Manager,
             static_cast<TCompositor*>(Data));
    }
    // Offers a pointer and nothing else. The seat exists so that the client has a wl_pointer to
    // name when it asks for the cursor session. Keyboard and touch requests are ignored.
    static void BindSeat(wl_client* Client, void* Data, std::uint32_t, std::uint32_t Id) {
        static const struct wl_pointer_interface Pointer = {[](wl_client*, wl_resource*,
                                                               std::uint32_t, wl_resource*,
                                                               std::int32_t, std::int32_t) {},
                                                            Destroy};
        static const struct wl_seat_interface Seat = {
            [](wl_client* Client, wl_resource* R, std::uint32_t Id) {
                Make(Client, &wl_pointer_interface, Id, &Pointer, &Of(R));
            },
            [](wl_client*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource*, std::uint32_t) {}, Destroy};
        wl_resource* R =
            Make(Client, &wl_seat_interface, Id, &Seat, static_cast<TCompositor*>(Data));
        wl_seat_send_capabilities(R, WL_SEAT_CAPABILITY_POINTER);
    }

    // Sends size and formats as one batch, which the done event completes. Session must not be
    // null. A test may change the fields and call it again to announce a new size on a live
    // session.
    void SendConstraints() {
        ext_image_copy_capture_session_v1_send_buffer_size(Session, Width, Height);
        for (const std::uint32_t Format : Formats)
            ext_image_copy_capture_session_v1_send_shm_format(Session, Format);
        ext_image_copy_capture_session_v1_send_done(Session);
    }
};

// The program's side: its connection to the compositor, with what a pointer
// capture needs, and every pointer it was told of.
class PointerCapture : public testing::Test {
protected:
    // Joins both sides through a socket pair, so no compositor socket or running desktop is
    // needed. Each libwayland side takes over its end of the pair and closes it.
    void SetUp() override {
        int Ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends), 0);
        wl_client_create(FCompositor.Display, Ends[0]);
        FDisplay = wl_display_connect_to_fd(Ends[1]);
        ASSERT_TRUE(FDisplay);
        FGlobals.Display = FDisplay;
        wl_registry* Registry = wl_display_get_registry(FDisplay);
        // Static for the same reason as the server's tables: the proxy keeps the pointer after
        // SetUp has returned.
        static const wl_registry_listener Listener = {
            [](void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
               std::uint32_t) {
                auto& Self = *static_cast<PointerCapture*>(Data);
                const std::string_view I(Interface);
                // Binds at version 1, the version at which the compositor creates its resources.
                const auto Bind = [&](const wl_interface* Wanted) {
                    return wl_registry_bind(Registry, Name, Wanted, 1);
                };
                if (I == wl_shm_interface.name)
                    Self.FGlobals.Shm = static_cast<wl_shm*>(Bind(&wl_shm_interface));
                else if (I == ext_foreign_toplevel_image_capture_source_manager_v1_interface.name)
                    Self.FGlobals.Sources =
                        static_cast<ext_foreign_toplevel_image_capture_source_manager_v1*>(
                            Bind(&ext_foreign_toplevel_image_capture_source_manager_v1_interface));
                else if (I == ext_image_copy_capture_manager_v1_interface.name)
                    Self.FGlobals.Captures = static_cast<ext_image_copy_capture_manager_v1*>(
                        Bind(&ext_image_copy_capture_manager_v1_interface));
                else if (I == wl_seat_interface.name)
                    Self.FSeat = static_cast<wl_seat*>(Bind(&wl_seat_interface));
                else if (I == ext_foreign_toplevel_list_v1_interface.name) {
                    auto* List = static_cast<ext_foreign_toplevel_list_v1*>(
                        Bind(&ext_foreign_toplevel_list_v1_interface));
                    static const ext_foreign_toplevel_list_v1_listener Toplevels = {
                        [](void* Data, ext_foreign_toplevel_list_v1*,
                           ext_foreign_toplevel_handle_v1* Handle) {
                            static_cast<PointerCapture*>(Data)->FToplevel = Handle;
                        },
                        [](void*, ext_foreign_toplevel_list_v1*) {}};
                    // Added in the same callback as the bind, before any answer can be dispatched.
                    // libwayland drops events for an object without a listener, and the toplevel
                    // is announced only once.
                    ext_foreign_toplevel_list_v1_add_listener(List, &Toplevels, &Self);
                }
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(Registry, &Listener, this);
        // Takes two rounds of the pump: the first brings the globals and queues the binds, the
        // second carries the binds over and brings back the toplevel.
        Pump();
        ASSERT_TRUE(FGlobals.Shm && FGlobals.Sources && FGlobals.Captures && FSeat && FToplevel);
        FPointer = wl_seat_get_pointer(FSeat);
    }
    // The capture goes while the connection is still open, and the pump then carries its last
    // requests to the compositor before the client disconnects.
    void TearDown() override {
        FCapture.reset();
        Pump();
        if (FDisplay)
            wl_display_disconnect(FDisplay);
    }

    // Kept apart from SetUp so that a test can first change what the compositor offers;
    // constraints are sent when the session is made, not at bind. Every report is stored, so tests
    // can check the number of reports as well as the latest one.
    void Start() {
        FCapture = std::make_unique<TPointerCapture>(
            FGlobals, FToplevel, FPointer, [this](const TCursor& C) { FTold.push_back(C); });
        Pump();
    }

    // Both sides handle what the other sent, until neither has more.
    void Pump() {
        // Both ends run on this thread, so a blocking call such as wl_display_roundtrip would wait
        // forever for a compositor that never gets its turn. Every step here returns at once
        // instead.
        wl_event_loop* Loop = wl_display_get_event_loop(FCompositor.Display);
        // A fixed number of round trips rather than a test for silence. An exchange that needs
        // more than eight would be cut short.
        for (int Round = 0; Round < 8; ++Round) {
            // The client's requests are flushed before the compositor looks, and its events before
            // the client looks, so one round carries a request and its answer.
            wl_display_flush(FDisplay);
            wl_event_loop_dispatch(Loop, 0);
            wl_display_flush_clients(FCompositor.Display);
            // libwayland refuses to prepare a read while events are still queued, so those are
            // dispatched until it agrees.
            while (wl_display_prepare_read(FDisplay) != 0)
                wl_display_dispatch_pending(FDisplay);
            // A prepared read must end in either a read or a cancel. The poll with no timeout
            // chooses between them.
            pollfd Ready{wl_display_get_fd(FDisplay), POLLIN, 0};
            if (::poll(&Ready, 1, 0) > 0)
                wl_display_read_events(FDisplay);
            else
                wl_display_cancel_read(FDisplay);
            // Reading only queues the events; the listeners run here.
            wl_display_dispatch_pending(FDisplay);
        }
    }

    TCompositor FCompositor;
    wl_display* FDisplay = nullptr;
    TCaptureGlobals FGlobals;
    wl_seat* FSeat = nullptr;
    wl_pointer* FPointer = nullptr;
    ext_foreign_toplevel_handle_v1* FToplevel = nullptr;
    // Null until Start.
    std::unique_ptr<TPointerCapture> FCapture;
    std::vector<TCursor> FTold;
};

// Needs a width because all_of holds for an empty range, so a cursor without an image would
// otherwise pass. The size must match too: 12 by 12 needs exactly 144 pixels.
bool AllPixels(const TCursor& C, std::uint32_t Colour) {
    return C.Width > 0 && C.Pixels.size() == std::size_t(C.Width) * C.Height &&
           std::all_of(C.Pixels.begin(), C.Pixels.end(),
                       [&](std::uint32_t P) { return P == Colour; });
}

TEST_F(PointerCapture, PlaceHotspotAndImageFollowTheCompositorAndAStillPointerCostsNothing) {
    Start();
    // Asked for the image at once, and told nothing before the pointer came.
    EXPECT_EQ(FCompositor.FramesAsked, 1);
    EXPECT_TRUE(FCompositor.Waiting);
    EXPECT_TRUE(FTold.empty());

    // These events and the ready event are queued together and arrive in one Pump, with place and
    // hotspot ahead of the image they belong to.
    ext_image_copy_capture_cursor_session_v1_send_enter(FCompositor.CursorSession);
    ext_image_copy_capture_cursor_session_v1_send_position(FCompositor.CursorSession, 100, 50);
    ext_image_copy_capture_cursor_session_v1_send_hotspot(FCompositor.CursorSession, 3, 4);
    ASSERT_TRUE(FCompositor.Deliver(0xffff0000u));
    Pump();
    ASSERT_FALSE(FTold.empty());
    TCursor C = FTold.back();
    EXPECT_TRUE(C.Visible);
    EXPECT_EQ(std::tie(C.X, C.Y, C.HotX, C.HotY, C.Width, C.Height),
              std::make_tuple(100, 50, 3, 4, 12, 12));
    EXPECT_TRUE(AllPixels(C, 0xffff0000u));
    // Identifies the image. It must stay the same through a move and change with the next image.
    const auto Serial = C.Serial;
    // The next image is waited for.
    EXPECT_EQ(FCompositor.FramesAsked, 2);

    // A move: the place only.
    ext_image_copy_capture_cursor_session_v1_send_position(FCompositor.CursorSession, 110, 60);
    Pump();
    // The serial is compared along with the place, so a move that passed for a new image would
    // fail here.
    C = FTold.back();
    EXPECT_EQ(std::tie(C.X, C.Y, C.Serial), std::make_tuple(110, 60, Serial));

    // Nothing new, nothing done.
    const std::size_t Told = FTold.size();
    Pump();
    EXPECT_EQ(FTold.size(), Told);
    EXPECT_EQ(FCompositor.FramesAsked, 2);

    // A new hotspot counts from the next image on.
    ext_image_copy_capture_cursor_session_v1_send_hotspot(FCompositor.CursorSession, 5, 6);
    Pump();
    // Still the hotspot of the image on show. The new one must not be paired with the old picture.
    EXPECT_EQ(FTold.back().HotX, 3);
    ASSERT_TRUE(FCompositor.Deliver(0x800000ffu));
    Pump();
    C = FTold.back();
    EXPECT_EQ(std::tie(C.HotX, C.HotY), std::make_tuple(5, 6));
    EXPECT_NE(C.Serial, Serial);
    EXPECT_TRUE(AllPixels(C, 0x800000ffu));

    // Gone, and back with the last image.
    ext_image_copy_capture_cursor_session_v1_send_leave(FCompositor.CursorSession);
    Pump();
    EXPECT_FALSE(FTold.back().Visible);
    ext_image_copy_capture_cursor_session_v1_send_enter(FCompositor.CursorSession);
    ext_image_copy_capture_cursor_session_v1_send_position(FCompositor.CursorSession, 7, 8);
    Pump();
    C = FTold.back();
    EXPECT_TRUE(C.Visible);
    EXPECT_EQ(std::tie(C.X, C.Y), std::make_tuple(7, 8));
    EXPECT_TRUE(AllPixels(C, 0x800000ffu));

    // A new size: a new buffer, and the capture asked for into it.
    FCompositor.Width = 24;
    // The client's capture is still pending for a 12 by 12 buffer at this point. Deliver paints
    // whichever buffer is attached, so the 24 by 12 result below shows that the client replaced
    // it.
    FCompositor.SendConstraints();
    Pump();
    ASSERT_TRUE(FCompositor.Deliver(0xff00ff00u));
    Pump();
    EXPECT_EQ(std::tie(FTold.back().Width, FTold.back().Height), std::make_tuple(24, 12));
    EXPECT_TRUE(AllPixels(FTold.back(), 0xff00ff00u));

    // Gone with everything it asked for, its capture still waiting.
    FCapture.reset();
    Pump();
    // The slots are emptied by the destroy listeners, so null means the client's destroy requests
    // really arrived.
    EXPECT_FALSE(FCompositor.CursorSession || FCompositor.Session || FCompositor.Frame);
    EXPECT_EQ(FCompositor.Sources, 0);
}

// What the compositor offers for the image; what the program then shows.
struct TOffer {
    // Becomes part of the test's name, so it must hold only characters that GoogleTest accepts
    // there.
    const char* Name;
    std::uint32_t Width, Height;
    std::vector<std::uint32_t> Formats;
    bool Refuse;
    // The colour read back from an image of 0x00123456; 0 for no image.
    std::uint32_t Shown;
};

// Adds the parameter to the same fixture, so SetUp has already connected both sides when the body
// runs.
class PointerCaptureOffers : public PointerCapture, public testing::WithParamInterface<TOffer> {};

TEST_P(PointerCaptureOffers, AnImageIsShownOnlyWhereItCanBeRead) {
    const TOffer& O = GetParam();
    // Early enough although the client is connected: the compositor reads these fields only when a
    // capture session is created, which Start brings about.
    FCompositor.Width = O.Width;
    FCompositor.Height = O.Height;
    FCompositor.Formats = O.Formats;
    FCompositor.Refuse = O.Refuse;
    Start();
    // Null once the client has let go of a refused session, and an event cannot be sent on a null
    // resource.
    if (FCompositor.CursorSession) {
        ext_image_copy_capture_cursor_session_v1_send_enter(FCompositor.CursorSession);
        ext_image_copy_capture_cursor_session_v1_send_position(FCompositor.CursorSession, 1, 2);
    }
    // Fails when the client asked for no capture, which is the expected outcome for each offer
    // that shows no image.
    const bool Delivered = FCompositor.Deliver(0x00123456u);
    Pump();
    EXPECT_EQ(Delivered, O.Shown != 0);
    if (O.Shown) {
        ASSERT_FALSE(FTold.empty());
        EXPECT_TRUE(FTold.back().Visible);
        EXPECT_TRUE(AllPixels(FTold.back(), O.Shown));
    } else {
        // The pointer did enter in the cases that are not refused, yet without a readable image it
        // must not be reported as visible.
        EXPECT_TRUE(FTold.empty() || !FTold.back().Visible);
        EXPECT_EQ(FCompositor.FramesAsked, 0);
    }
    // A refused session is let go of at once, and nothing more is asked.
    EXPECT_EQ(FCapture->Stopped(), O.Refuse);
    if (O.Refuse) {
        // Both are gone after the pumping alone, while the capture object itself still exists.
        EXPECT_FALSE(FCompositor.CursorSession || FCompositor.Session);
    }
}

// The image's alpha byte is 00. ARGB keeps it, even with XRGB listed first, so the order of the
// offer does not decide. XRGB has no alpha, so 0x00123456 is read back as 0xff123456. The rest
// show nothing: a refusal, a width of 0, 5000 by 5000, which is 25 million pixels, and a 16-bit
// format.
INSTANTIATE_TEST_SUITE_P(
    Offers, PointerCaptureOffers,
    testing::Values(TOffer{"ArgbAsItIs",
                           12,
                           12,
                           {WL_SHM_FORMAT_XRGB8888, WL_SHM_FORMAT_ARGB8888},
                           false,
                           0x00123456u},
                    TOffer{"XrgbOpaque", 12, 12, {WL_SHM_FORMAT_XRGB8888}, false, 0xff123456u},
                    TOffer{"RefusedAsSwayDoes", 12, 12, {WL_SHM_FORMAT_ARGB8888}, true, 0},
                    TOffer{"NoSize", 0, 12, {WL_SHM_FORMAT_ARGB8888}, false, 0},
                    TOffer{"TooLarge", 5000, 5000, {WL_SHM_FORMAT_ARGB8888}, false, 0},
                    TOffer{"UnknownFormat", 12, 12, {WL_SHM_FORMAT_RGB565}, false, 0}),
    [](const testing::TestParamInfo<TOffer>& Info) { return std::string(Info.param.Name); });

} // namespace

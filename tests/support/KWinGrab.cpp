/*
 * Lists KWin's windows, copies one frame of a window and counts the frames of several. Each call
 * opens a session of its own, which binds the window list and the screencast global and ends with
 * the call. For pictures, a window's uuid is turned into a PipeWire node by asking KWin for a
 * stream, and a PipeWire stream then reads that node while a Qt event loop runs and keeps the
 * Wayland connection served. The KWin stream has to stay open until the reading is over.
 */
#include "KWinGrab.h"

#include "plasma-window-management-client-protocol.h"
#include "platform/TextCodec.h"
#include "platform/kde/PlasmaWindows.h"
#include "platform/wayland/PipeWireStream.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>
#include <memory>
#include <poll.h>
#include <wayland-client.h>

namespace TestKWin {

namespace {

// Stands in for a listener event that needs no action; the template arguments fit it to the
// event's signature after the data pointer.
template <typename... TArgs> void Ignore(void*, TArgs...) {}

// A connection of its own with KWin's window list, as the program has one.
struct TSession {
    wl_display* Display = nullptr;
    // Null when KWin did not offer screencasts; GrabWindow and CountFrames check it before they
    // ask for a stream.
    zkde_screencast_unstable_v1* Screencast = nullptr;
    // Null when the window list was not offered, which Ordered turns into an empty list.
    std::unique_ptr<Platform::Kde::TPlasmaWindows> Windows;

    TSession() {
        Display = wl_display_connect(nullptr);
        if (!Display)
            return;
        org_kde_plasma_window_management* Management = nullptr;
        wl_registry* Registry = wl_display_get_registry(Display);
        static const wl_registry_listener Listener = {
            [](void* Data, wl_registry* R, std::uint32_t Id, const char* I, std::uint32_t V) {
                auto* S =
                    static_cast<std::pair<TSession*, org_kde_plasma_window_management**>*>(Data);
                // Binds at most version 16, and less when KWin offers less: 18 offered binds 16,
                // 14 offered binds 14.
                if (std::strcmp(I, org_kde_plasma_window_management_interface.name) == 0)
                    *S->second = static_cast<org_kde_plasma_window_management*>(
                        wl_registry_bind(R, Id, &org_kde_plasma_window_management_interface,
                                         std::min<std::uint32_t>(V, 16)));
                else if (std::strcmp(I, zkde_screencast_unstable_v1_interface.name) == 0)
                    S->first->Screencast = static_cast<zkde_screencast_unstable_v1*>(
                        wl_registry_bind(R, Id, &zkde_screencast_unstable_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        // A listener has one data pointer, so the pair carries both places to fill. It need only
        // live until the registry is destroyed below.
        std::pair<TSession*, org_kde_plasma_window_management**> Found{this, &Management};
        wl_registry_add_listener(Registry, &Listener, &Found);
        wl_display_roundtrip(Display);
        wl_registry_destroy(Registry);
        if (!Management)
            return;
        Windows = std::make_unique<Platform::Kde::TPlasmaWindows>(Management, [] {});
        // The windows, then their facts.
        wl_display_roundtrip(Display);
        wl_display_roundtrip(Display);
    }
    ~TSession() {
        // The window list holds objects of this connection. Left to the member's own destructor,
        // it would go only after the disconnect.
        Windows.reset();
        if (Display)
            wl_display_disconnect(Display);
    }
};

// Copies the facts into plain values, in the order Stacked() gives, so that the result outlives
// the session it was read from.
std::vector<TKWinWindow> Ordered(const TSession& S) {
    std::vector<TKWinWindow> Result;
    if (!S.Windows)
        return Result;
    for (const auto* P : S.Windows->Stacked()) {
        TKWinWindow W;
        W.Uuid = P->Uuid;
        W.Title = Platform::Utf16ToUtf8(P->Title);
        W.AppId = Platform::Utf16ToUtf8(P->AppId);
        W.Pid = P->Pid;
        W.Geometry =
            QRect(P->Geometry.Left, P->Geometry.Top, P->Geometry.Width, P->Geometry.Height);
        W.Minimized = P->Minimized();
        Result.push_back(W);
    }
    return Result;
}

} // namespace

std::vector<TKWinWindow> ListWindows() {
    TSession S;
    return Ordered(S);
}

namespace {

// What KWin said to one stream request. Node 0 with Failed unset means no answer yet.
struct TStreamAnswer {
    std::uint32_t Node = 0;
    bool Failed = false;
};

// KWin lists a new window a moment before it can stream it: a refused stream
// is asked for again until the time is up.
zkde_screencast_stream_unstable_v1* StreamOf(TSession& S, const std::string& Uuid, int TimeoutMs,
                                             std::uint32_t& Node) {
    // Static because libwayland keeps the pointer, and a stream that was returned goes on using it
    // after this function ends.
    static const zkde_screencast_stream_unstable_v1_listener Listener = [] {
        zkde_screencast_stream_unstable_v1_listener L{};
        L.closed = Ignore<zkde_screencast_stream_unstable_v1*>;
        L.created = [](void* D, zkde_screencast_stream_unstable_v1*, std::uint32_t N) {
            if (D)
                static_cast<TStreamAnswer*>(D)->Node = N;
        };
        L.failed = [](void* D, zkde_screencast_stream_unstable_v1*, const char*) {
            if (D)
                static_cast<TStreamAnswer*>(D)->Failed = true;
        };
        return L;
    }();
    QElapsedTimer Clock;
    Clock.start();
    // One clock covers all the attempts; with a TimeoutMs of 0 no stream is asked for and the
    // result is null.
    while (Clock.elapsed() < TimeoutMs) {
        TStreamAnswer Answer;
        auto* Stream = zkde_screencast_unstable_v1_stream_window(
            S.Screencast, Uuid.c_str(), ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
        zkde_screencast_stream_unstable_v1_add_listener(Stream, &Listener, &Answer);
        while (Answer.Node == 0 && !Answer.Failed && Clock.elapsed() < TimeoutMs)
            wl_display_roundtrip(S.Display);
        // The answer lives on this frame: nothing may reach the listener later.
        zkde_screencast_stream_unstable_v1_set_user_data(Stream, nullptr);
        // The caller now has to close the stream, and only once it has finished with the node.
        if (Answer.Node != 0) {
            Node = Answer.Node;
            return Stream;
        }
        // Refused or unanswered: this request is dropped, and a tenth of a second passes before
        // the next one.
        zkde_screencast_stream_unstable_v1_close(Stream);
        ::poll(nullptr, 0, 100);
    }
    return nullptr;
}

// Runs the streams' loop until Done or the time is up. The timer goes with
// the call, so that a test that counts the process's wake-ups afterwards
// meets none of its own.
void RunStreams(TSession& S, int Milliseconds, QEventLoop& Loop) {
    // Inside a Qt loop nobody else reads the Wayland socket, so its events are dispatched whenever
    // it turns readable.
    QSocketNotifier Wayland(wl_display_get_fd(S.Display), QSocketNotifier::Read);
    QObject::connect(&Wayland, &QSocketNotifier::activated,
                     [&] { wl_display_dispatch(S.Display); });
    QTimer Limit;
    Limit.setSingleShot(true);
    QObject::connect(&Limit, &QTimer::timeout, &Loop, &QEventLoop::quit);
    // The caller may have used up its time already: 5000 - 5100 gives -100, which becomes 0 and
    // ends the loop almost at once.
    Limit.start(std::max(0, Milliseconds));
    // The notifier only watches for input, so requests still queued must be sent before the loop
    // starts to wait.
    wl_display_flush(S.Display);
    Loop.exec();
}

} // namespace

QImage GrabWindow(const std::function<bool(const TKWinWindow&)>& Match, int TimeoutMs) {
    TSession S;
    if (!S.Screencast)
        return {};
    std::string Uuid;
    // The loop does not stop at a match, so the last one counts: with windows listed bottom to
    // top, that is the topmost.
    for (const auto& W : Ordered(S))
        if (Match(W))
            Uuid = W.Uuid;
    if (Uuid.empty())
        return {};
    // The time limit is shared by both steps: if the stream takes 1200 of 5000 ms, 3800 are left
    // for the first frame.
    QElapsedTimer Clock;
    Clock.start();
    std::uint32_t Node = 0;
    auto* Stream = StreamOf(S, Uuid, TimeoutMs, Node);
    if (!Stream)
        return {};
    QImage Image;
    {
        // The inner scope ends the PipeWire reading before the KWin stream that feeds it is
        // closed. Video is declared last and so goes first, before the loop and the connection it
        // refers to.
        Platform::Wayland::TPipeWire PipeWire;
        QEventLoop Loop;
        Platform::Wayland::TPipeWireStream Video(
            PipeWire, Node, [&](const Platform::Wayland::TFrame& F) {
                // More frames may come before the loop has ended; the first one is kept.
                if (!Image.isNull())
                    return;
                // BGRx and BGRA are Qt's 32-bit formats on little-endian machines.
                QImage Frame(F.Pixels, F.Width, F.Height, F.Stride, QImage::Format_RGB32);
                // Frame only wraps the pixels of F, so the copy is what lets the picture outlive
                // the callback. It also cuts away what lies outside the crop.
                Image = Frame.copy(F.CropLeft, F.CropTop, F.CropWidth, F.CropHeight);
                Loop.quit();
            });
        RunStreams(S, static_cast<int>(TimeoutMs - Clock.elapsed()), Loop);
    }
    zkde_screencast_stream_unstable_v1_close(Stream);
    // Closing only queues a request; it is sent here, before the session disconnects.
    wl_display_flush(S.Display);
    return Image;
}

// Counts, Streams and Nodes share the index of Uuids. A window that gets no stream keeps a null
// stream and node 0, and its count stays 0.
std::vector<std::uint64_t> CountFrames(const std::vector<std::string>& Uuids, int Milliseconds,
                                       const std::function<void()>& Started) {
    std::vector<std::uint64_t> Counts(Uuids.size(), 0);
    TSession S;
    if (!S.Screencast)
        return Counts;
    std::vector<zkde_screencast_stream_unstable_v1*> Streams;
    std::vector<std::uint32_t> Nodes;
    for (const auto& Uuid : Uuids) {
        std::uint32_t Node = 0;
        // Each window has up to 5 s of its own, one after the other: three that cannot be streamed
        // take about 15 s.
        Streams.push_back(StreamOf(S, Uuid, 5000, Node));
        Nodes.push_back(Node);
    }
    {
        Platform::Wayland::TPipeWire PipeWire;
        std::vector<std::unique_ptr<Platform::Wayland::TPipeWireStream>> Videos;
        for (std::size_t I = 0; I < Nodes.size(); ++I)
            if (Nodes[I] != 0)
                Videos.push_back(std::make_unique<Platform::Wayland::TPipeWireStream>(
                    PipeWire, Nodes[I],
                    [&Counts, I](const Platform::Wayland::TFrame&) { ++Counts[I]; }));
        // Counted from the first frame of each, so that start-up is not counted.
        QEventLoop Settle;
        // Nothing quits this loop early, so it runs its full second; what was counted meanwhile is
        // thrown away.
        RunStreams(S, 1000, Settle);
        std::fill(Counts.begin(), Counts.end(), 0);
        if (Started)
            Started();
        QEventLoop Loop;
        RunStreams(S, Milliseconds, Loop);
    }
    for (auto* Stream : Streams)
        if (Stream)
            zkde_screencast_stream_unstable_v1_close(Stream);
    wl_display_flush(S.Display);
    return Counts;
}

} // namespace TestKWin

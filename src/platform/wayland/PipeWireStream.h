// A PipeWire video stream of one window, as the compositors hand them out:
// the newest frame of each wake-up, in one of the 32-bit RGB layouts. The
// PipeWire loop runs on the program's own event loop through its descriptor;
// nothing polls and no thread is started.
#pragma once

#include "Owned.h"
#include "StreamFormats.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QString;
class QTimer;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_buffer;
struct pw_registry;
struct pw_stream;
struct spa_hook;
struct spa_pod;

namespace Platform::Wayland {

// The most buffers that a stream asks for.
constexpr std::size_t MostStreamBuffers = 16;

// A frame's memory where the compositor can map it as it is: a memory file
// of the stream's. The descriptor stays the stream's; whoever shares it with
// the compositor holds the frame's buffer while the compositor may read it.
struct TFrameMemory {
    int Fd = -1;
    // The bytes of the file that the buffer spans, and where the frame's
    // first row starts in it.
    std::uint32_t Size = 0;
    std::uint32_t Offset = 0;
    // The stream's buffer: the same for each frame that comes in it while
    // Generation stays. A new size, format or stream gives a new generation,
    // and every memory of the ones before is gone or going.
    const void* Key = nullptr;
    std::uint64_t Generation = 0;
    // Keeps the buffer from the stream until the last copy of what it
    // returns goes (after the stream, or the buffer, went, that is a no-op);
    // null when holding it would leave the stream nothing to fill.
    std::function<std::shared_ptr<void>()> Hold;
    // GPU memory (a DMA-BUF) in DRM's layout with a modifier, in one plane
    // or, with some modifiers, more; Size is then 0.
    bool DmaBuf = false;
    struct TPlane {
        int Fd = -1;
        std::uint32_t Offset = 0, Stride = 0;
    };
    std::vector<TPlane> Planes;
    std::uint32_t DrmFormat = 0;
    std::uint64_t Modifier = 0;
    // Says that the compositor could not show it: the stream negotiates
    // anew without this layout and modifier (memory once none is left), from
    // the event loop.
    std::function<void()> Refuse;
};

// The layouts a frame can have, named by wl_shm's format codes so that a frame
// can be shown as it arrives.
struct TFrame {
    const std::uint8_t* Pixels = nullptr;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Stride = 0;
    std::uint32_t ShmFormat = 0;
    // The part of the frame that shows the window (the whole frame unless the
    // compositor says otherwise).
    std::int32_t CropLeft = 0, CropTop = 0, CropWidth = 0, CropHeight = 0;
    // What changed since the frame handed on before, in frame pixels; empty
    // when the whole frame may have.
    struct TRect {
        std::int32_t Left, Top, Width, Height;
    };
    std::vector<TRect> Damage;
    // Set when the frame lies in memory that can be shared (Fd >= 0).
    TFrameMemory Memory;
};

// One connection to the session's PipeWire, shared by the streams. PipeWire
// restarts (on package updates, or by users mending their sound): a lost
// connection, or one that could not be made, is tried again, at growing
// intervals up to a few seconds, until PipeWire answers.
class TPipeWire {
public:
    // OnState runs from the event loop, never within a PipeWire call: false
    // once the connection is lost, true once it is made again. At the call
    // with false the old connection still exists, so that streams made on it
    // can be destroyed; it goes right after.
    explicit TPipeWire(std::function<void(bool)> OnState = {});
    ~TPipeWire();
    TPipeWire(const TPipeWire&) = delete;
    TPipeWire& operator=(const TPipeWire&) = delete;

    // False while no PipeWire daemon could be reached.
    bool Connected() const { return FCore != nullptr && !FLost; }
    pw_core* Core() const { return FCore; }
    pw_context* Context() const { return FContext; }

private:
    static void OnCoreError(void* Data, std::uint32_t Id, int Seq, int Result, const char* Message);
    void Iterate();
    bool Connect();
    void Disconnect();
    void Lost();
    void Retry();

    std::function<void(bool)> FOnState;
    pw_loop* FLoop = nullptr;
    pw_context* FContext = nullptr;
    pw_core* FCore = nullptr;
    std::unique_ptr<spa_hook> FCoreListener;
    // The connection failed, and is let go once the loop is back.
    bool FLost = false;
    int FRetryMs = 0;
    std::unique_ptr<QTimer> FRetry;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

class TPipeWireStream {
public:
    using TFrameHandler = std::function<void(const TFrame&)>;
    // Connects to the node the compositor named. Frames are handed to OnFrame
    // while it runs; the frame's pixels are valid only during the call,
    // unless OnFrame holds its buffer (TFrameMemory::Hold).
    // OnRepeating runs once when the stream is best asked for anew: the
    // compositor keeps sending frames without a change (KWin does after a
    // burst of changes, until the stream ends), or may have no buffer left to
    // send the next one in; it must not end the stream from within the call.
    // DmaBuf: what the compositor showing the frames imports from GPU
    // memory, which the stream offers its producer first.
    TPipeWireStream(TPipeWire& PipeWire, std::uint32_t Node, TFrameHandler OnFrame,
                    std::function<void()> OnRepeating = {}, TDmaBufFormats DmaBuf = {});
    ~TPipeWireStream();
    TPipeWireStream(const TPipeWireStream&) = delete;
    TPipeWireStream& operator=(const TPipeWireStream&) = delete;

    // Asks the compositor for the pointer beside the frames, handed to
    // OnCursor whenever it moves or changes; before the stream is set up.
    void FollowCursor(std::function<void(const TCursor&)> OnCursor) {
        FOnCursor = std::move(OnCursor);
    }

    // OnEnded runs once, from the event loop, when the stream cannot go on:
    // it did not connect, or PipeWire ended it or its link (the producer's
    // node went). The owner may end the stream then.
    void WhenEnded(std::function<void()> OnEnded) { FOnEnded = std::move(OnEnded); }

    // A stream that is not active takes no frames: its producer is told that
    // the stream pauses, and nothing is asked anew meanwhile. Frames held
    // from it stay valid.
    void SetActive(bool Active);
    bool Active() const { return FActive; }

    // The size the stream negotiated; 0 before that.
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    std::uint64_t FramesReceived() const { return FFrames; }
    // The node, size, layout and buffers negotiated, and the frames shown, for
    // a bug report.
    std::string Describe() const;

private:
    struct TBuffers;

    // The states are pw_stream_state's.
    static void OnStateChanged(void* Data, int Old, int State, const char* Error);
    static void OnParamChanged(void* Data, std::uint32_t Id, const spa_pod* Param);
    static void OnProcess(void* Data);
    static void OnAddBuffer(void* Data, pw_buffer* Buffer);
    static void OnRemoveBuffer(void* Data, pw_buffer* Buffer);
    void HandOn(pw_buffer* Newest);
    void AskAnewIfShort();
    void OfferFormats(bool Connect, std::uint32_t Node);
    void DropModifier(std::uint32_t DrmFormat, std::uint64_t Modifier);
    void Fail(const QString& Why);
    void WatchProducer();

    static void DestroyCore(pw_core* Core);
    static void DestroyStream(pw_stream* Stream);
    static void DestroyRegistry(pw_registry* Registry);
    TOwned<pw_core, DestroyCore> FCore;
    TOwned<pw_stream, DestroyStream> FStream;
    std::unique_ptr<spa_hook> FListener;
    TOwned<pw_registry, DestroyRegistry> FRegistry;
    std::unique_ptr<spa_hook> FRegistryListener;
    // Which of the stream's buffers are held; shared with the holds, which
    // may outlive the stream.
    std::shared_ptr<TBuffers> FBuffers;
    TFrameHandler FOnFrame;
    std::function<void()> FOnRepeating;
    std::function<void()> FOnEnded;
    bool FEnded = false;
    bool FActive = true;
    std::uint32_t FNode = 0;
    // The data type of the stream's buffers (SPA_DATA_*), once it has some.
    std::uint32_t FDataType = 0;
    std::function<void(const TCursor&)> FOnCursor;
    TCursor FCursor;
    int FUnchangedRun = 0;
    // The damage of frames not handed on yet; Whole when it is unknown.
    std::vector<TFrame::TRect> FDamage;
    bool FWholeDamage = true;
    bool FAskedAnew = false;
    // Runs while the producer may have no buffer left.
    std::unique_ptr<QTimer> FShortWait;
    TDmaBufFormats FDmaBufFormats;
    // The frames come as DMA-BUFs, in this layout and modifier.
    bool FDmaBuf = false;
    std::uint32_t FDrmFormat = 0;
    std::uint64_t FModifier = 0;
    std::uint32_t FShmFormat = 0;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::uint64_t FFrames = 0;
};

} // namespace Platform::Wayland

#include "PipeWireStream.h"

#include "../Logging.h"
#include "MirrorStatistics.h"
#include "StreamFormats.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pipewire/pipewire.h>
#include <set>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <wayland-client-protocol.h>

namespace Platform::Wayland {

namespace {

const spa_pod* MetaParam(spa_pod_builder& B, spa_meta_type Type, std::size_t Size) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &B, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(Type),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(Size))));
}

// Unchanged frames in a row after which the compositor counts as repeating
// itself: at KWin's pace, about half a second.
constexpr int RepeatLimit = 30;
// How long a stream whose producer may have no buffer left may stay quiet
// before it is asked for anew: longer than a busy compositor takes for a frame.
constexpr int ShortWaitMs = 1000;

// A frame with a picture that differs from the one before. KWin goes on
// sending frames after a window has changed, marked as having no damage; they
// need not be shown again.
bool HasNewPicture(spa_buffer* Buffer) {
    const spa_data& Plane = Buffer->datas[0];
    if (!Plane.chunk || Plane.chunk->size == 0)
        return false;
    // Only the pointer moved: the buffer's pixels are an older frame's.
    if (Plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)
        return false;
    spa_meta* Damage = spa_buffer_find_meta(Buffer, SPA_META_VideoDamage);
    if (!Damage)
        return true;
    spa_meta_region* Region = nullptr;
    spa_meta_for_each(Region, Damage) {
        if (!spa_meta_region_is_valid(Region))
            break;
        return true;
    }
    return false;
}

// More rectangles than this are passed on as the whole frame.
constexpr std::size_t MaxDamageRects = 16;

// Adds a new frame's damage to what is not shown yet.
void AddDamage(spa_buffer* Buffer, std::vector<TFrame::TRect>& Damage, bool& Whole) {
    spa_meta* Meta = spa_buffer_find_meta(Buffer, SPA_META_VideoDamage);
    if (!Meta) {
        Whole = true;
        return;
    }
    spa_meta_region* Region = nullptr;
    spa_meta_for_each(Region, Meta) {
        if (!spa_meta_region_is_valid(Region))
            break;
        Damage.push_back({Region->region.position.x, Region->region.position.y,
                          static_cast<std::int32_t>(Region->region.size.width),
                          static_cast<std::int32_t>(Region->region.size.height)});
    }
    if (Damage.size() > MaxDamageRects)
        Whole = true;
}

// A buffer that only says where the pointer went.
bool OnlyCursor(spa_buffer* Buffer) {
    const spa_data& Plane = Buffer->datas[0];
    return Plane.chunk && (Plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) &&
           spa_buffer_find_meta(Buffer, SPA_META_Cursor);
}

// A DRM or wl_shm layout code as its four letters; wl_shm has codes of its
// own for the two most common ones.
QString FourCc(std::uint32_t Code, bool Shm = false) {
    if (Shm && Code == WL_SHM_FORMAT_ARGB8888)
        return QStringLiteral("AR24");
    if (Shm && Code == WL_SHM_FORMAT_XRGB8888)
        return QStringLiteral("XR24");
    if (Code == 0 || Code == ~0u)
        return QStringLiteral("none");
    QString Text;
    for (int I = 0; I < 4; ++I)
        Text += QChar(static_cast<char>((Code >> (8 * I)) & 0xff));
    return Text.trimmed();
}

QString DataTypeName(std::uint32_t Type) {
    switch (Type) {
    case SPA_DATA_MemPtr:
        return QStringLiteral("mapped memory");
    case SPA_DATA_MemFd:
        return QStringLiteral("memory file");
    case SPA_DATA_DmaBuf:
        return QStringLiteral("DMA-BUF");
    default:
        return QStringLiteral("type %1").arg(Type);
    }
}

} // namespace

namespace {

// The first retry comes soon (a restart takes well under a second); later
// ones less often, so that a PipeWire that stays away costs next to nothing.
constexpr int FirstRetryMs = 100;
constexpr int LastRetryMs = 2000;

} // namespace

TPipeWire::TPipeWire(std::function<void(bool)> OnState)
    : FOnState(std::move(OnState)), FCoreListener(std::make_unique<spa_hook>()),
      FRetry(std::make_unique<QTimer>()) {
    pw_init(nullptr, nullptr);
    FLoop = pw_loop_new(nullptr);
    if (!FLoop)
        return;
    // The loop belongs to the program's thread for good.
    pw_loop_enter(FLoop);
    FContext = pw_context_new(FLoop, nullptr, 0);
    FNotifier = std::make_unique<QSocketNotifier>(pw_loop_get_fd(FLoop), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Iterate(); });
    FRetry->setSingleShot(true);
    QObject::connect(FRetry.get(), &QTimer::timeout, [this] { Retry(); });
    if (!Connect()) {
        FRetryMs = FirstRetryMs;
        FRetry->start(FRetryMs);
    }
}

TPipeWire::~TPipeWire() {
    FRetry.reset();
    FNotifier.reset();
    Disconnect();
    if (FContext)
        pw_context_destroy(FContext);
    if (FLoop) {
        pw_loop_leave(FLoop);
        pw_loop_destroy(FLoop);
    }
}

bool TPipeWire::Connect() {
    if (!FContext)
        return false;
    FCore = pw_context_connect(FContext, nullptr, 0);
    if (!FCore) {
        qCInfo(PipeWireLog) << "PipeWire cannot be reached:" << std::strerror(errno);
        return false;
    }
    qCInfo(PipeWireLog) << "connected to PipeWire; the library is" << pw_get_library_version();
    static const pw_core_events Events = [] {
        pw_core_events E{};
        E.version = PW_VERSION_CORE_EVENTS;
        E.error = &TPipeWire::OnCoreError;
        return E;
    }();
    *FCoreListener = {};
    pw_core_add_listener(FCore, FCoreListener.get(), &Events, this);
    FLost = false;
    return true;
}

void TPipeWire::Disconnect() {
    if (!FCore)
        return;
    spa_hook_remove(FCoreListener.get());
    pw_core_disconnect(FCore);
    FCore = nullptr;
}

// PipeWire reports a broken connection as an error of the core object with
// EPIPE; other errors of the core end the connection too.
void TPipeWire::OnCoreError(void* Data, std::uint32_t Id, int, int Result, const char* Message) {
    auto* Self = static_cast<TPipeWire*>(Data);
    if (Id != PW_ID_CORE || Self->FLost)
        return;
    qCWarning(PipeWireLog).nospace()
        << "PipeWire's connection ended: " << Message << " (" << std::strerror(-Result) << ")";
    Self->FLost = true;
    // Not within PipeWire's own call: the connection is let go from the loop.
    QTimer::singleShot(0, Self->FRetry.get(), [Self] { Self->Lost(); });
}

void TPipeWire::Lost() {
    if (FOnState)
        FOnState(false);
    Disconnect();
    FRetryMs = FirstRetryMs;
    FRetry->start(FRetryMs);
}

void TPipeWire::Retry() {
    if (Connect()) {
        FRetryMs = 0;
        if (FOnState)
            FOnState(true);
        return;
    }
    FRetryMs = std::min(FRetryMs * 2, LastRetryMs);
    FRetry->start(FRetryMs);
}

void TPipeWire::Iterate() {
    if (const int Result = pw_loop_iterate(FLoop, 0); Result < 0 && Result != -EINTR)
        qCWarning(PipeWireLog) << "PipeWire's loop failed:" << std::strerror(-Result);
}

// The stream's buffers as PipeWire adds and removes them, and those that the
// program holds.
struct TPipeWireStream::TBuffers {
    // Null once the stream is gone.
    pw_stream* Stream = nullptr;
    TPipeWireStream* Owner = nullptr;
    std::set<pw_buffer*> Known;
    std::set<pw_buffer*> Held;
    std::uint64_t Generation = NewGeneration();

    // What the producer has left of the buffers. A buffer given back goes to
    // the producer with the next frame's cycle, one per cycle: a cycle that
    // finds none given back leaves the producer one buffer short for good,
    // and a producer without a free buffer sends nothing more. So the counts
    // since the buffers came: frames received, buffers given back, and a
    // lower bound of those that reached the producer, counting as given back
    // before a frame's cycle only what was given back before the frame
    // ahead of it was taken.
    std::uint64_t Received = 0;
    std::uint64_t GivenBack = 0;
    std::uint64_t GivenBackBeforeLastTake = 0;
    std::uint64_t Recycled = 0;

    static std::uint64_t NewGeneration() {
        static std::uint64_t Last = 0;
        return ++Last;
    }

    void GiveBack(pw_buffer* Buffer) {
        pw_stream_queue_buffer(Stream, Buffer);
        ++GivenBack;
    }
    void StartCounting() { Received = GivenBack = GivenBackBeforeLastTake = Recycled = 0; }
    // At least this many buffers are free at the producer.
    std::int64_t FreeAtProducer() const {
        return static_cast<std::int64_t>(Known.size()) - static_cast<std::int64_t>(Received) +
               static_cast<std::int64_t>(Recycled);
    }

    // The producer fills its next frame into a buffer it has, and has the
    // next one back as it sends that frame only if one waits to go back then:
    // two stay out of the holds, so that holding never starves it.
    std::shared_ptr<void> Hold(pw_buffer* Buffer, const std::shared_ptr<TBuffers>& Self) {
        if (!Stream || !Known.contains(Buffer) || Held.contains(Buffer) ||
            Held.size() + 3 > Known.size())
            return nullptr;
        Held.insert(Buffer);
        return std::shared_ptr<void>(Buffer, [Self](void* B) {
            auto* Buffer = static_cast<pw_buffer*>(B);
            if (Self->Held.erase(Buffer) && Self->Stream && Self->Known.contains(Buffer))
                Self->GiveBack(Buffer);
        });
    }
};

TPipeWireStream::TPipeWireStream(TPipeWire& PipeWire, std::uint32_t Node, TFrameHandler OnFrame,
                                 std::function<void()> OnRepeating, TDmaBufFormats DmaBuf)
    : FListener(std::make_unique<spa_hook>()), FRegistryListener(std::make_unique<spa_hook>()),
      FBuffers(std::make_shared<TBuffers>()), FOnFrame(std::move(OnFrame)),
      FOnRepeating(std::move(OnRepeating)), FDmaBufFormats(std::move(DmaBuf)) {
    FNode = Node;
    if (!PipeWire.Connected()) {
        Fail(QStringLiteral("PipeWire is not connected"));
        return;
    }
    // A connection of its own, which goes with the stream: PipeWire hands a
    // stream descriptors while it sets it up, and those of a stream that goes
    // before it is set up would otherwise stay open for good.
    FCore.reset(pw_context_connect(PipeWire.Context(), nullptr, 0));
    if (!FCore) {
        Fail(QStringLiteral("no connection to PipeWire for the stream: ") + std::strerror(errno));
        return;
    }
    FStream.reset(
        pw_stream_new(FCore.get(), "Twinpane mirror",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!FStream) {
        Fail(QStringLiteral("PipeWire made no stream: ") + std::strerror(errno));
        return;
    }
    static const pw_stream_events Events = [] {
        pw_stream_events E{};
        E.version = PW_VERSION_STREAM_EVENTS;
        E.state_changed = [](void* Data, pw_stream_state Old, pw_stream_state State,
                             const char* Error) { OnStateChanged(Data, Old, State, Error); };
        E.param_changed = &TPipeWireStream::OnParamChanged;
        E.process = &TPipeWireStream::OnProcess;
        E.add_buffer = &TPipeWireStream::OnAddBuffer;
        E.remove_buffer = &TPipeWireStream::OnRemoveBuffer;
        return E;
    }();
    *FListener = {};
    pw_stream_add_listener(FStream.get(), FListener.get(), &Events, this);
    FBuffers->Stream = FStream.get();
    FBuffers->Owner = this;
    OfferFormats(true, Node);
    WatchProducer();
}

void TPipeWireStream::DestroyCore(pw_core* Core) {
    pw_core_disconnect(Core);
}
void TPipeWireStream::DestroyStream(pw_stream* Stream) {
    pw_stream_destroy(Stream);
}
void TPipeWireStream::DestroyRegistry(pw_registry* Registry) {
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(Registry));
}

// A stream whose producer's node goes only pauses, waiting for another link;
// the registry says when the node goes.
void TPipeWireStream::WatchProducer() {
    FRegistry.reset(pw_core_get_registry(FCore.get(), PW_VERSION_REGISTRY, 0));
    if (!FRegistry)
        return;
    static const pw_registry_events Events = [] {
        pw_registry_events E{};
        E.version = PW_VERSION_REGISTRY_EVENTS;
        E.global_remove = [](void* Data, std::uint32_t Id) {
            auto* Self = static_cast<TPipeWireStream*>(Data);
            if (Id == Self->FNode)
                Self->Fail(QStringLiteral("the producer's node went"));
        };
        return E;
    }();
    *FRegistryListener = {};
    pw_registry_add_listener(FRegistry.get(), FRegistryListener.get(), &Events, this);
}

// Connects with the formats, or offers them anew.
void TPipeWireStream::OfferFormats(bool Connect, std::uint32_t Node) {
    std::size_t Modifiers = 0;
    for (const auto& [Format, Each] : FDmaBufFormats)
        Modifiers += Each.size();
    std::vector<std::uint8_t> Room(1024 + 512 * FDmaBufFormats.size() + 16 * Modifiers);
    spa_pod_builder B = SPA_POD_BUILDER_INIT(Room.data(), static_cast<std::uint32_t>(Room.size()));
    std::vector<const spa_pod*> Params = EnumFormats(B, FDmaBufFormats);
    qCDebug(PipeWireLog).nospace()
        << "stream of node " << FNode << " offers " << FDmaBufFormats.size()
        << " DMA-BUF layouts with " << Modifiers << " modifiers, and memory";
    int Result = 0;
    if (Connect)
        Result = pw_stream_connect(
            FStream.get(), PW_DIRECTION_INPUT, Node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            Params.data(), static_cast<std::uint32_t>(Params.size()));
    else
        Result = pw_stream_update_params(FStream.get(), Params.data(),
                                         static_cast<std::uint32_t>(Params.size()));
    if (Result < 0)
        Fail(QString::fromLatin1(Connect ? "the stream did not connect: "
                                         : "new formats refused: ") +
             QString::fromLocal8Bit(std::strerror(-Result)));
}

void TPipeWireStream::SetActive(bool Active) {
    if (Active == FActive || !FStream)
        return;
    FActive = Active;
    if (FShortWait)
        FShortWait->stop();
    FUnchangedRun = 0;
    qCDebug(PipeWireLog) << "stream of node" << FNode << (Active ? "resumes" : "pauses");
    pw_stream_set_active(FStream.get(), Active);
}

std::string TPipeWireStream::Describe() const {
    if (FWidth <= 0)
        return QStringLiteral("node %1, nothing negotiated").arg(FNode).toStdString();
    const std::string Text =
        QStringLiteral("node %1, %2 x %3, %4%5, buffers of %6, %7 frames shown")
            .arg(FNode)
            .arg(FWidth)
            .arg(FHeight)
            .arg(FDmaBuf ? FourCc(FDrmFormat) : FourCc(FShmFormat, true))
            .arg(FDmaBuf ? QStringLiteral(" with modifier 0x") + QString::number(FModifier, 16)
                         : QString())
            .arg(DataTypeName(FDataType))
            .arg(FFrames)
            .toStdString();
    return FActive ? Text : Text + ", paused";
}

// Said from the loop, not from within PipeWire's call or the constructor: the
// owner may end the stream when told.
void TPipeWireStream::Fail(const QString& Why) {
    qCWarning(PipeWireLog).noquote().nospace() << "stream of node " << FNode << " ended: " << Why;
    if (FEnded)
        return;
    FEnded = true;
    QTimer::singleShot(0, [Buffers = std::weak_ptr<TBuffers>(FBuffers)] {
        const auto Still = Buffers.lock();
        if (!Still || !Still->Owner || !Still->Owner->FOnEnded)
            return;
        // The owner may end the stream, and with it the handler, from within.
        const auto OnEnded = std::move(Still->Owner->FOnEnded);
        OnEnded();
    });
}

void TPipeWireStream::OnStateChanged(void* Data, int Old, int State, const char* Error) {
    auto* Self = static_cast<TPipeWireStream*>(Data);
    qCDebug(PipeWireLog).nospace() << "stream of node " << Self->FNode << ": "
                                   << pw_stream_state_as_string(pw_stream_state(Old)) << " -> "
                                   << pw_stream_state_as_string(pw_stream_state(State));
    if (State == PW_STREAM_STATE_ERROR)
        Self->Fail(QString::fromUtf8(Error ? Error : "an error without a message"));
    else if (State == PW_STREAM_STATE_UNCONNECTED)
        Self->Fail(QStringLiteral("it was disconnected"));
}

// The compositor could not show the producer's GPU memory in this layout and
// modifier: the stream offers the others it imports, and memory once none is
// left. Producers take a consumer's new formats from PipeWire 0.3.x on
// (pw_stream_update_params), as they take a resize.
void TPipeWireStream::DropModifier(std::uint32_t DrmFormat, std::uint64_t Modifier) {
    if (!Wayland::DropModifier(FDmaBufFormats, DrmFormat, Modifier))
        return;
    std::size_t Left = 0;
    for (const auto& [Format, Each] : FDmaBufFormats)
        Left += Each.size();
    qCWarning(PipeWireLog).nospace().noquote()
        << "stream of node " << FNode << ": the compositor did not import a DMA-BUF of layout "
        << FourCc(DrmFormat) << " with modifier 0x" << QString::number(Modifier, 16) << "; "
        << (Left ? QStringLiteral("%1 modifiers are left").arg(Left)
                 : QStringLiteral("the stream asks for memory"));
    OfferFormats(false, 0);
}

TPipeWireStream::~TPipeWireStream() {
    // Held frames stay with their holders; their memory goes with them.
    FBuffers->Stream = nullptr;
    FBuffers->Owner = nullptr;
    FBuffers->Known.clear();
    // Each listener goes before its object, the connection last.
    if (FStream)
        spa_hook_remove(FListener.get());
    FStream.reset();
    if (FRegistry)
        spa_hook_remove(FRegistryListener.get());
    FRegistry.reset();
    FCore.reset();
}

void TPipeWireStream::OnParamChanged(void* Data, std::uint32_t Id, const spa_pod* Param) {
    auto* Self = static_cast<TPipeWireStream*>(Data);
    if (!Param || Id != SPA_PARAM_Format)
        return;
    const std::optional<TStreamFormat> Format = ParseFormat(Param);
    if (!Format)
        return;
    // The producer fixes the modifier, and says so with a new format.
    if (Format->ModifierOpen) {
        qCDebug(PipeWireLog).nospace().noquote()
            << "stream of node " << Self->FNode << ": layout " << FourCc(Format->DrmFormat)
            << " as a DMA-BUF, its modifier still open";
        return;
    }
    qCInfo(PipeWireLog).nospace().noquote()
        << "stream of node " << Self->FNode << ": " << Format->Width << " x " << Format->Height
        << ", layout "
        << (Format->DmaBuf ? FourCc(Format->DrmFormat) : FourCc(Format->ShmFormat, true))
        << (Format->DmaBuf ? " as a DMA-BUF with modifier 0x" : " in memory")
        << (Format->DmaBuf ? QString::number(Format->Modifier, 16) : QString());
    Self->FShmFormat = Format->ShmFormat;
    Self->FDmaBuf = Format->DmaBuf;
    Self->FDrmFormat = Format->DrmFormat;
    Self->FModifier = Format->Modifier;
    Self->FWholeDamage = true;
    Self->FBuffers->Generation = TBuffers::NewGeneration();
    Self->FWidth = Format->Width;
    Self->FHeight = Format->Height;
    // Memory files, which the compositor can map and show as they are, or
    // else mapped memory, which is copied. Four buffers: the newest, which
    // the program holds, one the compositor may still read, one on its way
    // back and one that the producer fills (KWin and Mutter offer sixteen,
    // each mapped here); a stream left short is asked for anew.
    std::uint8_t Buffer[1024];
    spa_pod_builder B = SPA_POD_BUILDER_INIT(Buffer, sizeof Buffer);
    const spa_pod* Params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &B, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 3, static_cast<int>(MostStreamBuffers)),
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(static_cast<int>(BufferDataTypes(*Format))))),
        MetaParam(B, SPA_META_Header, sizeof(spa_meta_header)),
        MetaParam(B, SPA_META_VideoCrop, sizeof(spa_meta_region)),
        MetaParam(B, SPA_META_VideoDamage, sizeof(spa_meta_region) * 16),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &B, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(
                static_cast<int>(CursorMetaSize(64, 64)), static_cast<int>(CursorMetaSize(1, 1)),
                static_cast<int>(CursorMetaSize(MostCursorSide, MostCursorSide))))),
    };
    pw_stream_update_params(Self->FStream.get(), Params, Self->FOnCursor ? 5 : 4);
}

void TPipeWireStream::OnProcess(void* Data) {
    auto* Self = static_cast<TPipeWireStream*>(Data);
    // Only the newest frame matters, since each holds the whole picture; older
    // ones go straight back.
    pw_buffer* Newest = nullptr;
    bool Changed = false, Moved = false, Repeated = false;
    TBuffers& Buffers = *Self->FBuffers;
    const std::uint64_t GivenBack = Buffers.GivenBack;
    while (pw_buffer* Next = pw_stream_dequeue_buffer(Self->FStream.get())) {
        ++Buffers.Received;
        if (Buffers.GivenBackBeforeLastTake > Buffers.Recycled)
            ++Buffers.Recycled;
        if (const spa_meta* Cursor = spa_buffer_find_meta(Next->buffer, SPA_META_Cursor);
            Self->FOnCursor && Cursor && ReadCursorMeta(Cursor->data, Cursor->size, Self->FCursor))
            Moved = true;
        if (HasNewPicture(Next->buffer)) {
            Changed = true;
            ++MirrorStatistics().FramesDelivered;
            AddDamage(Next->buffer, Self->FDamage, Self->FWholeDamage);
        } else if (!OnlyCursor(Next->buffer)) {
            Repeated = true;
            ++MirrorStatistics().FramesUnchanged;
        }
        if (Newest)
            Buffers.GiveBack(Newest);
        Newest = Next;
    }
    Buffers.GivenBackBeforeLastTake = GivenBack;
    if (!Newest)
        return;
    if (!Changed) {
        Buffers.GiveBack(Newest);
        Self->AskAnewIfShort();
        if (Moved)
            Self->FOnCursor(Self->FCursor);
        if (Repeated && ++Self->FUnchangedRun == RepeatLimit && Self->FOnRepeating &&
            !Self->FAskedAnew) {
            Self->FAskedAnew = true;
            qCInfo(PipeWireLog) << "stream of node" << Self->FNode
                                << "is asked for anew: its producer repeats unchanged frames";
            Self->FOnRepeating();
        }
        return;
    }
    Self->FUnchangedRun = 0;
    Self->HandOn(Newest);
    if (Moved)
        Self->FOnCursor(Self->FCursor);
    Self->AskAnewIfShort();
}

// The producer may have no buffer left for the next frame, and then sends
// none: the stream is to be asked for anew, once. The count of what it has
// left is a lower bound, which a clone shown from the stream's memory (its
// buffers come back as the compositor releases them) keeps low while frames
// come as they should: only a stream that then stays quiet is asked for
// anew, since each new stream costs the compositor a stream start.
void TPipeWireStream::AskAnewIfShort() {
    if (FAskedAnew || FBuffers->FreeAtProducer() > 0) {
        if (FShortWait)
            FShortWait->stop();
        return;
    }
    if (!FShortWait) {
        FShortWait = std::make_unique<QTimer>();
        FShortWait->setSingleShot(true);
        QObject::connect(FShortWait.get(), &QTimer::timeout, [this] {
            if (FAskedAnew || !FActive || FBuffers->FreeAtProducer() > 0)
                return;
            FAskedAnew = true;
            qCInfo(PipeWireLog) << "stream of node" << FNode
                                << "is asked for anew: its producer may have no buffer left";
            if (FOnRepeating)
                FOnRepeating();
        });
    }
    FShortWait->start(ShortWaitMs);
}

void TPipeWireStream::OnAddBuffer(void* Data, pw_buffer* Buffer) {
    auto* Self = static_cast<TPipeWireStream*>(Data);
    auto& Buffers = *Self->FBuffers;
    if (Buffer->buffer->n_datas > 0)
        Self->FDataType = Buffer->buffer->datas[0].type;
    if (Buffers.Known.empty() && Buffer->buffer->n_datas > 0)
        qCInfo(PipeWireLog).nospace().noquote()
            << "stream of node " << Self->FNode << ": buffers of "
            << DataTypeName(Buffer->buffer->datas[0].type);
    Buffers.Known.insert(Buffer);
    Buffers.Generation = TBuffers::NewGeneration();
    // A new set: all of it with the producer.
    Buffers.StartCounting();
}

// A held buffer that goes is let go of by its holder: its memory file stays
// mapped wherever it is shown, and nothing is given back for it.
void TPipeWireStream::OnRemoveBuffer(void* Data, pw_buffer* Buffer) {
    auto& Buffers = *static_cast<TPipeWireStream*>(Data)->FBuffers;
    Buffers.Known.erase(Buffer);
    Buffers.Held.erase(Buffer);
    Buffers.Generation = TBuffers::NewGeneration();
}

// Hands the newest frame to the handler; its buffer goes back to the stream
// unless the handler holds it.
void TPipeWireStream::HandOn(pw_buffer* Newest) {
    spa_buffer* Buf = Newest->buffer;
    const spa_data& Plane = Buf->datas[0];
    const auto* Header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(Buf, SPA_META_Header, sizeof(spa_meta_header)));
    const bool Corrupted = Header && (Header->flags & SPA_META_HEADER_FLAG_CORRUPTED);

    // GPU memory is not mapped here: the compositor imports it.
    const bool DmaBuf = FDmaBuf && Plane.type == SPA_DATA_DmaBuf && Plane.fd >= 0;
    if (!Corrupted && (Plane.data || DmaBuf) && Plane.chunk && Plane.chunk->size > 0 &&
        FWidth > 0 && FHeight > 0 && FShmFormat != ~0u) {
        TFrame Frame;
        if (Plane.data)
            Frame.Pixels = static_cast<const std::uint8_t*>(Plane.data) + Plane.chunk->offset;
        Frame.Width = FWidth;
        Frame.Height = FHeight;
        Frame.Stride = Plane.chunk->stride > 0 ? Plane.chunk->stride : FWidth * 4;
        Frame.ShmFormat = FShmFormat;
        Frame.CropWidth = Frame.Width;
        Frame.CropHeight = Frame.Height;
        const auto* Crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(Buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        if (Crop && spa_meta_region_is_valid(Crop)) {
            Frame.CropLeft = Crop->region.position.x;
            Frame.CropTop = Crop->region.position.y;
            Frame.CropWidth = static_cast<std::int32_t>(Crop->region.size.width);
            Frame.CropHeight = static_cast<std::int32_t>(Crop->region.size.height);
        }
        const std::size_t Needed =
            static_cast<std::size_t>(Frame.Stride) * static_cast<std::size_t>(Frame.Height);
        if (DmaBuf || Plane.chunk->offset + Needed <= Plane.maxsize) {
            if (!FWholeDamage)
                Frame.Damage = std::move(FDamage);
            FDamage.clear();
            FWholeDamage = false;
            ++FFrames;
            const std::uint64_t Size = std::uint64_t(Plane.mapoffset) + Plane.maxsize;
            if ((Plane.type == SPA_DATA_MemFd && Plane.fd >= 0 && Size <= INT32_MAX) || DmaBuf) {
                Frame.Memory.Fd = static_cast<int>(Plane.fd);
                if (DmaBuf) {
                    Frame.Memory.Offset = Plane.chunk->offset;
                    Frame.Memory.DmaBuf = true;
                    for (std::uint32_t I = 0; I < Buf->n_datas; ++I) {
                        const spa_data& D = Buf->datas[I];
                        if (D.type != SPA_DATA_DmaBuf || D.fd < 0 || !D.chunk)
                            break;
                        Frame.Memory.Planes.push_back(
                            {static_cast<int>(D.fd), D.chunk->offset,
                             static_cast<std::uint32_t>(D.chunk->stride)});
                    }
                    Frame.Memory.DrmFormat = FDrmFormat;
                    Frame.Memory.Modifier = FModifier;
                    Frame.Memory.Refuse = [Buffers = FBuffers, Format = FDrmFormat,
                                           Modifier = FModifier] {
                        QTimer::singleShot(0, [Buffers, Format, Modifier] {
                            if (Buffers->Owner)
                                Buffers->Owner->DropModifier(Format, Modifier);
                        });
                    };
                } else {
                    Frame.Memory.Size = static_cast<std::uint32_t>(Size);
                    Frame.Memory.Offset = Plane.mapoffset + Plane.chunk->offset;
                }
                Frame.Memory.Key = Newest;
                Frame.Memory.Generation = FBuffers->Generation;
                Frame.Memory.Hold = [Buffers = FBuffers, Newest] {
                    return Buffers->Hold(Newest, Buffers);
                };
            }
            FOnFrame(Frame);
        }
    }
    if (!FBuffers->Held.contains(Newest))
        FBuffers->GiveBack(Newest);
}

} // namespace Platform::Wayland

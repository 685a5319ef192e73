// The program's stream against a producer of its own: one that offers GPU
// memory with two modifiers, then whatever the program still asks for. The
// clone's compositor refuses each modifier in turn; the stream drops it alone
// and negotiates anew, and takes memory once none is left.
#include "ProgramDriver.h"

#include "platform/wayland/PipeWireStream.h"

#include <QCoreApplication>
#include <algorithm>
#include <mutex>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

namespace TestKWinE2E {

namespace {

using namespace Platform::Wayland;

// The consumer's name for the format that Offer calls BGRx: one names the channels from the high
// bits of a little-endian word, the other in the order of bytes in memory.
constexpr std::uint32_t XRGB8888 = 0x34325258;
// The low bytes, 1 and 2, become the "refused 1" and "refused 2" of the test. First must stay the
// smaller, as ParamChanged sorts the modifiers and fixes the lowest.
constexpr std::uint64_t First = 0x0100000000000001, Second = 0x0100000000000002;
// A row takes 64 * 4 = 256 bytes and a frame 256 * 48 = 12288, figures that the buffer request,
// the allocation and each chunk must agree on.
constexpr int Width = 64, Height = 48;

// A video source on a thread of its own, which offers XRGB in GPU memory with
// both modifiers, or in memory, and sends a frame whenever asked to. Its "GPU
// memory" is a memory file: only its type says otherwise, and the program
// never maps it.
class TFakeProducer {
public:
    TFakeProducer() {
        FLoop = pw_thread_loop_new("fake-producer", nullptr);
        FContext = pw_context_new(pw_thread_loop_get_loop(FLoop), nullptr, 0);
        pw_thread_loop_start(FLoop);
        // The loop's thread runs from here on, so the core and the stream are set up under its
        // lock; otherwise callbacks could run on a half-built producer.
        pw_thread_loop_lock(FLoop);
        FCore = pw_context_connect(FContext, nullptr, 0);
        FStream = pw_stream_new(FCore, "fake producer",
                                pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        // Static because the listener refers to this table for as long as the stream lives. One
        // table serves any producer, since the object itself arrives as Data.
        static const pw_stream_events Events = [] {
            pw_stream_events E{};
            E.version = PW_VERSION_STREAM_EVENTS;
            E.param_changed = [](void* Data, std::uint32_t Id, const spa_pod* Param) {
                static_cast<TFakeProducer*>(Data)->ParamChanged(Id, Param);
            };
            E.add_buffer = [](void*, pw_buffer* Buffer) { AddBuffer(Buffer); };
            E.remove_buffer = [](void*, pw_buffer* Buffer) {
                spa_data& D = Buffer->buffer->datas[0];
                if (D.data)
                    ::munmap(D.data, D.maxsize);
                ::close(static_cast<int>(D.fd));
            };
            return E;
        }();
        pw_stream_add_listener(FStream, &FListener, &Events, this);
        // Both offers are built one after the other in this room, and the pointers in Params point
        // into it, so it has to outlive the connect call.
        std::uint8_t Room[1024];
        spa_pod_builder B = SPA_POD_BUILDER_INIT(Room, sizeof Room);
        const spa_pod* Params[] = {Offer(B, {First, Second}), Offer(B, {})};
        // As the driver, the producer starts each cycle itself, which Send does with its trigger.
        // With ALLOC_BUFFERS the memory comes from AddBuffer instead of from PipeWire.
        pw_stream_connect(
            FStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS),
            Params, 2);
        pw_thread_loop_unlock(FLoop);
    }
    ~TFakeProducer() {
        // The stream and core go under the lock while the thread still runs. The lock is released
        // before the stop, which waits for the thread and would hang if the thread needed it. The
        // context uses the loop, so the loop goes last.
        pw_thread_loop_lock(FLoop);
        pw_stream_destroy(FStream);
        pw_core_disconnect(FCore);
        pw_thread_loop_unlock(FLoop);
        pw_thread_loop_stop(FLoop);
        pw_context_destroy(FContext);
        pw_thread_loop_destroy(FLoop);
    }

    // Gives SPA_ID_INVALID until the server has named the node, so a caller has to poll before
    // passing the id on.
    std::uint32_t Node() {
        pw_thread_loop_lock(FLoop);
        const std::uint32_t Id = pw_stream_get_node_id(FStream);
        pw_thread_loop_unlock(FLoop);
        return Id;
    }
    // Fills and sends a frame, if the stream runs and has a buffer.
    void Send() {
        pw_thread_loop_lock(FLoop);
        // No buffer comes before the first format is settled or while a new one is negotiated. The
        // call then does nothing, so it can simply be repeated.
        if (pw_buffer* Buffer = pw_stream_dequeue_buffer(FStream)) {
            spa_data& D = Buffer->buffer->datas[0];
            // Only the layout of the frame is written, not its pixels: the test looks at the kind
            // of memory a frame came in, not at its picture.
            D.chunk->offset = 0;
            D.chunk->stride = Width * 4;
            D.chunk->size = Width * 4 * Height;
            D.chunk->flags = 0;
            pw_stream_queue_buffer(FStream, Buffer);
            pw_stream_trigger_process(FStream);
        }
        pw_thread_loop_unlock(FLoop);
    }
    // What each format the program took said: the modifiers it still
    // offered, or none for memory.
    std::vector<std::vector<std::uint64_t>> Taken() {
        // FTaken grows on the loop's thread and is read on the test's, so the copy is made under
        // the mutex.
        std::lock_guard Lock(FMutex);
        return FTaken;
    }

private:
    // An empty list leaves the modifier out, which offers plain memory. Otherwise the format
    // carries either the first modifier alone (Fixed) or an open choice of all. The pod returned
    // lies in B's buffer and is valid only as long as that is.
    static const spa_pod* Offer(spa_pod_builder& B, const std::vector<std::uint64_t>& Modifiers,
                                bool Fixed = false) {
        const spa_rectangle Size = SPA_RECTANGLE(Width, Height);
        const spa_fraction Rate = SPA_FRACTION(0, 1);
        spa_pod_frame Object;
        spa_pod_builder_push_object(&B, &Object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&B, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&Size),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&Rate), 0);
        if (!Modifiers.empty()) {
            if (Fixed) {
                spa_pod_builder_prop(&B, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
                spa_pod_builder_long(&B, static_cast<std::int64_t>(Modifiers[0]));
            } else {
                // MANDATORY keeps a consumer that names no modifier from matching this offer.
                // DONT_FIXATE keeps PipeWire from picking one, so ParamChanged receives the whole
                // set that both sides share.
                spa_pod_builder_prop(&B, SPA_FORMAT_VIDEO_modifier,
                                     SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
                spa_pod_frame Choice;
                spa_pod_builder_push_choice(&B, &Choice, SPA_CHOICE_Enum, 0);
                // The first value of an enum choice is its default and the alternatives follow, so
                // the first modifier is written twice: First, First, Second.
                spa_pod_builder_long(&B, static_cast<std::int64_t>(Modifiers[0]));
                for (const std::uint64_t M : Modifiers)
                    spa_pod_builder_long(&B, static_cast<std::int64_t>(M));
                spa_pod_builder_pop(&B, &Choice);
            }
        }
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&B, &Object));
    }

    // Runs on the loop's thread, twice for GPU memory: an open choice is answered with one fixed
    // modifier, and the fixed format that results is answered with the buffers. Memory needs only
    // the second step. A null Param means that the format was cleared, and nothing is answered.
    void ParamChanged(std::uint32_t Id, const spa_pod* Param) {
        if (!Param || Id != SPA_PARAM_Format)
            return;
        std::vector<std::uint64_t> Modifiers;
        bool Open = false;
        if (const spa_pod_prop* Prop =
                spa_pod_find_prop(Param, nullptr, SPA_FORMAT_VIDEO_modifier)) {
            std::uint32_t Count = 0, Choice = 0;
            // A plain value comes back as one value with no choice, so fixed and open formats
            // share the loop below. For an enum the loop starts at 1 to skip the default: First,
            // First, Second yields First and Second.
            const spa_pod* Values = spa_pod_get_values(&Prop->value, &Count, &Choice);
            const auto* Each = static_cast<const std::int64_t*>(SPA_POD_BODY_CONST(Values));
            // Newer PipeWires repeat values in the choice: the set counts.
            for (std::uint32_t I = Choice == SPA_CHOICE_Enum ? 1 : 0; I < Count; ++I)
                if (std::ranges::find(Modifiers, static_cast<std::uint64_t>(Each[I])) ==
                    Modifiers.end())
                    Modifiers.push_back(static_cast<std::uint64_t>(Each[I]));
            // Makes the record independent of the order the consumer used, and at(0) below the
            // lowest modifier left.
            std::ranges::sort(Modifiers);
            Open = (Prop->flags & SPA_POD_PROP_FLAG_DONT_FIXATE) != 0;
        }
        std::uint8_t Room[1024];
        spa_pod_builder B = SPA_POD_BUILDER_INIT(Room, sizeof Room);
        if (Open) {
            // The choice the program left: the producer fixes the first, and
            // goes on offering all of them after it, as PipeWire's DMA-BUF
            // negotiation has producers do, so that a consumer that takes
            // one back still finds the rest.
            {
                std::lock_guard Lock(FMutex);
                FTaken.push_back(Modifiers);
            }
            const spa_pod* Params[] = {Offer(B, {Modifiers.at(0)}, true), Offer(B, {First, Second}),
                                       Offer(B, {})};
            pw_stream_update_params(FStream, Params, 3);
            // Buffers have to wait: their type is asked for once the fixed format comes back
            // through this method.
            return;
        }
        // A fixed modifier is not recorded, as the open choice before it already was. Only memory,
        // which has no open step, adds its empty entry here.
        if (Modifiers.empty()) {
            std::lock_guard Lock(FMutex);
            FTaken.push_back({});
        }
        FDmaBuf = !Modifiers.empty();
        // Asks for four buffers of one block each. The data type is a mask with one bit per type,
        // not the type itself, and AddBuffer finds that mask in the buffer.
        const spa_pod* Params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &B, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_Int(4), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(Width * 4 * Height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(Width * 4),
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << (FDmaBuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd))))};
        pw_stream_update_params(FStream, Params, 1);
    }

    static void AddBuffer(pw_buffer* Buffer) {
        spa_data& D = Buffer->buffer->datas[0];
        // On entry the type field holds the mask of allowed types. It must be read before the
        // single type chosen overwrites it below.
        const bool DmaBuf = D.type & (1 << SPA_DATA_DmaBuf);
        const int Fd = ::memfd_create("fake-producer", MFD_CLOEXEC);
        const std::uint32_t Size = Width * 4 * Height;
        if (Fd < 0 || ::ftruncate(Fd, Size) != 0)
            return;
        D.type = DmaBuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd;
        D.flags = SPA_DATA_FLAG_READWRITE;
        D.fd = Fd;
        D.mapoffset = 0;
        D.maxsize = Size;
        // Buffers posing as GPU memory stay unmapped; the null pointer also tells remove_buffer
        // that there is nothing to unmap.
        D.data =
            DmaBuf ? nullptr : ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    }

    pw_thread_loop* FLoop = nullptr;
    pw_context* FContext = nullptr;
    pw_core* FCore = nullptr;
    pw_stream* FStream = nullptr;
    spa_hook FListener{};
    bool FDmaBuf = false;
    std::mutex FMutex;
    std::vector<std::vector<std::uint64_t>> FTaken;
};

TEST(FakeProducerTest, ARefusedModifierIsDroppedAloneThenMemoryIsTaken) {
    SharedDesktop().UseInThisProcess();
    pw_init(nullptr, nullptr);
    TFakeProducer Producer;
    // The stream below is opened by node id, which exists only once the server has answered.
    ASSERT_TRUE(WaitFor([&] { return Producer.Node() != SPA_ID_INVALID; }));
    TPipeWire PipeWire;
    ASSERT_TRUE(PipeWire.Connected());
    // What the clone's compositor did with each frame: a DMA-BUF's modifier
    // refused, or a frame in memory shown.
    std::vector<std::string> Frames;
    TPipeWireStream Stream(PipeWire, Producer.Node(),
                           [&](const TFrame& Frame) {
                               if (Frame.Memory.DmaBuf) {
                                   // The low byte is enough to tell the two modifiers apart:
                                   // 0x0100000000000002 gives "refused 2".
                                   Frames.push_back("refused " +
                                                    std::to_string(Frame.Memory.Modifier & 0xff));
                                   Frame.Memory.Refuse();
                               } else {
                                   Frames.push_back("memory");
                               }
                           },
                           {}, {{XRGB8888, {First, Second}}});
    // Every poll sends another frame, since one sent during a negotiation finds no buffer. Runs of
    // equal entries are folded, so "refused 1", "refused 1", "refused 2", "memory" matches, while
    // a modifier that came back after its refusal would add an entry and fail.
    const auto Saw = [&](const std::vector<std::string>& Wanted) {
        return WaitFor([&] {
            Producer.Send();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::vector<std::string> Distinct;
            for (const auto& F : Frames)
                if (Distinct.empty() || Distinct.back() != F)
                    Distinct.push_back(F);
            return Distinct == Wanted;
        });
    };
    EXPECT_TRUE(Saw({"refused 1", "refused 2", "memory"}))
        << Frames.size() << " frames, the last " << (Frames.empty() ? "" : Frames.back());
    // One entry per negotiation: both modifiers, then Second alone once First was refused, then
    // none, which is memory. Dropping both at the first refusal would leave out the middle entry.
    EXPECT_EQ(Producer.Taken(),
              (std::vector<std::vector<std::uint64_t>>{{First, Second}, {Second}, {}}));
}

} // namespace

} // namespace TestKWinE2E

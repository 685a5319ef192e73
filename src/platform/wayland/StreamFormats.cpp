#include "StreamFormats.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <wayland-client-protocol.h>

namespace Platform::Wayland {

namespace {

// The first character lands in the lowest byte: 'X', 'R', '2', '4' gives 0x34325258. Going through
// uint8_t keeps a negative char from spreading its sign bit over the higher bytes.
constexpr std::uint32_t FourCc(char A, char B, char C, char D) {
    return std::uint32_t(std::uint8_t(A)) | std::uint32_t(std::uint8_t(B)) << 8 |
           std::uint32_t(std::uint8_t(C)) << 16 | std::uint32_t(std::uint8_t(D)) << 24;
}

// The layouts, as SPA, wl_shm and DRM name them (a 32-bit word's bytes in
// memory: SPA names them in that order, DRM from the word's top down).
struct TLayout {
    std::uint32_t Video, Shm, Drm;
};
constexpr TLayout Layouts[] = {
    {SPA_VIDEO_FORMAT_BGRx, WL_SHM_FORMAT_XRGB8888, FourCc('X', 'R', '2', '4')},
    {SPA_VIDEO_FORMAT_BGRA, WL_SHM_FORMAT_ARGB8888, FourCc('A', 'R', '2', '4')},
    {SPA_VIDEO_FORMAT_RGBx, WL_SHM_FORMAT_XBGR8888, FourCc('X', 'B', '2', '4')},
    {SPA_VIDEO_FORMAT_RGBA, WL_SHM_FORMAT_ABGR8888, FourCc('A', 'B', '2', '4')},
};

// The default rate of 0/1 stands for a variable frame rate, where frames come as the content
// changes. The ranges let the producer settle on its own size and rate.
void AddSizeAndRate(spa_pod_builder& B) {
    spa_rectangle DefaultSize{1920, 1080}, MinSize{1, 1}, MaxSize{16384, 16384};
    spa_fraction DefaultRate{0, 1}, MinRate{0, 1}, MaxRate{1000, 1};
    spa_pod_builder_add(&B, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&DefaultSize, &MinSize, &MaxSize),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&DefaultRate, &MinRate, &MaxRate), 0);
}

void AddRawVideo(spa_pod_builder& B) {
    spa_pod_builder_add(&B, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
}

// One layout in GPU memory, with every modifier the compositor imports it
// with; the producer picks one that it can allocate.
const spa_pod* DmaBufFormat(spa_pod_builder& B, std::uint32_t Video,
                            const std::vector<std::uint64_t>& Modifiers) {
    spa_pod_frame Object, Choice;
    spa_pod_builder_push_object(&B, &Object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    AddRawVideo(B);
    spa_pod_builder_add(&B, SPA_FORMAT_VIDEO_format, SPA_POD_Id(Video), 0);
    // This writes only the property's key and flags, so the choice built next has to follow
    // directly as its value. DONT_FIXATE keeps the list open until the producer has found a
    // modifier it can allocate, and MANDATORY rules out a match with a peer that does not know
    // modifiers.
    spa_pod_builder_prop(&B, SPA_FORMAT_VIDEO_modifier,
                         SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
    // Modifiers A and B are written as A, A, B: the default, then the alternatives. The list must
    // not be empty, which EnumFormats checks before it calls.
    spa_pod_builder_push_choice(&B, &Choice, SPA_CHOICE_Enum, 0);
    // An enumeration's first value is its default.
    spa_pod_builder_long(&B, static_cast<std::int64_t>(Modifiers.front()));
    for (const std::uint64_t Modifier : Modifiers)
        spa_pod_builder_long(&B, static_cast<std::int64_t>(Modifier));
    spa_pod_builder_pop(&B, &Choice);
    AddSizeAndRate(B);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&B, &Object));
}

const spa_pod* MemoryFormat(spa_pod_builder& B) {
    spa_pod_frame Object;
    spa_pod_builder_push_object(&B, &Object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    AddRawVideo(B);
    // The count of 5 is the default plus the four alternatives, so a layout added to the table
    // needs a higher count and another argument here.
    spa_pod_builder_add(&B, SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(5, Layouts[0].Video, Layouts[0].Video,
                                               Layouts[1].Video, Layouts[2].Video,
                                               Layouts[3].Video),
                        0);
    AddSizeAndRate(B);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&B, &Object));
}

// One pixel of a cursor bitmap as premultiplied ARGB, from the byte order
// that Format names; false for a layout that is not 32-bit RGB.
bool CursorPixel(std::uint32_t Format, const std::uint8_t* P, std::uint32_t& Pixel) {
    // The channels are only reordered: BGRA bytes 10 20 30 FF (hex) become 0xFF302010. Layouts
    // with a filler byte get alpha 255, since that byte's content means nothing.
    std::uint32_t R, G, B, A;
    switch (Format) {
    case SPA_VIDEO_FORMAT_RGBA:
        R = P[0], G = P[1], B = P[2], A = P[3];
        break;
    case SPA_VIDEO_FORMAT_RGBx:
        R = P[0], G = P[1], B = P[2], A = 255;
        break;
    case SPA_VIDEO_FORMAT_BGRA:
        B = P[0], G = P[1], R = P[2], A = P[3];
        break;
    case SPA_VIDEO_FORMAT_BGRx:
        B = P[0], G = P[1], R = P[2], A = 255;
        break;
    case SPA_VIDEO_FORMAT_ARGB:
        A = P[0], R = P[1], G = P[2], B = P[3];
        break;
    case SPA_VIDEO_FORMAT_ABGR:
        A = P[0], B = P[1], G = P[2], R = P[3];
        break;
    default:
        return false;
    }
    Pixel = A << 24 | R << 16 | G << 8 | B;
    return true;
}

// Takes the bitmap at At into the cursor, when it lies within the room and
// has a known layout; false otherwise.
bool TakeCursorImage(const std::uint8_t* Room, std::uint64_t Size, std::uint64_t At,
                     TCursor& Cursor) {
    spa_meta_bitmap Bitmap;
    if (At + sizeof Bitmap > Size)
        return false;
    // Copied out because nothing ensures that this offset in the room is aligned for the struct.
    std::memcpy(&Bitmap, Room + At, sizeof Bitmap);
    const std::uint64_t W = Bitmap.size.width, H = Bitmap.size.height, Stride = Bitmap.stride;
    const std::uint64_t Start = At + Bitmap.offset;
    // The last row counts only its pixels, not a full stride: 24 x 24 pixels with a stride of 128
    // take 128 * 23 + 96 = 3040 bytes from Start.
    if (W == 0 || H == 0 || W > MostCursorSide || H > MostCursorSide || Stride < W * 4 ||
        Start + Stride * (H - 1) + W * 4 > Size)
        return false;
    // Filled aside and moved in at the end, so that an unknown layout leaves the cursor as it was
    // and the caller decides what a failure means.
    std::vector<std::uint32_t> Pixels(W * H);
    for (std::uint64_t Y = 0; Y < H; ++Y)
        for (std::uint64_t X = 0; X < W; ++X)
            if (!CursorPixel(Bitmap.format, Room + Start + Y * Stride + X * 4, Pixels[Y * W + X]))
                return false;
    Cursor.Width = static_cast<std::int32_t>(W);
    Cursor.Height = static_cast<std::int32_t>(H);
    Cursor.Pixels = std::move(Pixels);
    return true;
}

} // namespace

bool DropModifier(TDmaBufFormats& Formats, std::uint32_t DrmFormat, std::uint64_t Modifier) {
    const auto Layout = Formats.find(DrmFormat);
    if (Layout == Formats.end() || std::erase(Layout->second, Modifier) == 0)
        return false;
    if (Layout->second.empty())
        Formats.erase(Layout);
    return true;
}

// The returned pointers point into the builder's buffer, so they hold only as long as that buffer
// is neither freed nor reused.
std::vector<const spa_pod*> EnumFormats(spa_pod_builder& B, const TDmaBufFormats& DmaBuf) {
    std::vector<const spa_pod*> Params;
    for (const TLayout& L : Layouts)
        if (const auto It = DmaBuf.find(L.Drm); It != DmaBuf.end() && !It->second.empty())
            Params.push_back(DmaBufFormat(B, L.Video, It->second));
    Params.push_back(MemoryFormat(B));
    // A builder that ran out of room made none of them whole.
    if (B.state.offset > B.size || std::find(Params.begin(), Params.end(), nullptr) != Params.end())
        return {};
    return Params;
}

std::optional<TStreamFormat> ParseFormat(const spa_pod* Param) {
    std::uint32_t MediaType = 0, MediaSubtype = 0;
    if (!Param || spa_format_parse(Param, &MediaType, &MediaSubtype) < 0 ||
        MediaType != SPA_MEDIA_TYPE_video || MediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return std::nullopt;
    spa_video_info_raw Info{};
    if (spa_format_video_raw_parse(Param, &Info) < 0)
        return std::nullopt;
    // A raw format outside the table is still returned, with ShmFormat ~0u and DrmFormat 0, so
    // callers must look at these before they use them.
    TStreamFormat F;
    F.VideoFormat = Info.format;
    for (const TLayout& L : Layouts)
        if (L.Video == Info.format) {
            F.ShmFormat = L.Shm;
            F.DrmFormat = L.Drm;
        }
    F.Width = static_cast<std::int32_t>(Info.size.width);
    F.Height = static_cast<std::int32_t>(Info.size.height);
    // The property's presence decides, not its value, because modifier 0 is a valid one (linear).
    // The formats offered in memory carry no modifier property, which tells the two kinds apart.
    if (const spa_pod_prop* Modifier =
            spa_pod_find_prop(Param, nullptr, SPA_FORMAT_VIDEO_modifier)) {
        F.DmaBuf = true;
        F.Modifier = Info.modifier;
        // Still a choice: the producer fixes it and says so in a new format.
        F.ModifierOpen = (Modifier->flags & SPA_POD_PROP_FLAG_DONT_FIXATE) != 0 &&
                         Modifier->value.type == SPA_TYPE_Choice;
    }
    return F;
}

// A mask with one bit for each SPA data type number; the memory case leaves the producer the
// choice between a file descriptor and a plain pointer.
std::uint32_t BufferDataTypes(const TStreamFormat& Format) {
    if (Format.DmaBuf)
        return 1u << SPA_DATA_DmaBuf;
    return (1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr);
}

// A 64 x 64 cursor needs 64 * 64 * 4 = 16384 bytes on top of the two headers.
std::uint32_t CursorMetaSize(std::uint32_t Width, std::uint32_t Height) {
    return static_cast<std::uint32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) +
           Width * Height * 4;
}

// Counting up before returning makes 1 the first serial, so 0 stays the mark of a TCursor that
// never had an image. The counter is atomic, so that calls from several threads get different
// numbers.
std::uint64_t NewCursorSerial() {
    static std::atomic<std::uint64_t> Last{0};
    return ++Last;
}

// The compositor sends the image only when it changes: a cursor without a
// bitmap keeps the one before.
bool ReadCursorMeta(const void* Data, std::uint32_t Size, TCursor& Cursor) {
    spa_meta_cursor C;
    if (!Data || Size < sizeof C)
        return false;
    std::memcpy(&C, Data, sizeof C);
    // Only the visibility goes: position and image stay, so a pointer that returns without a
    // bitmap shows its last image. A second such report in a row returns false.
    if (C.id == SPA_ID_INVALID || C.id == 0) {
        const bool Was = Cursor.Visible;
        Cursor.Visible = false;
        return Was;
    }
    // Compared before the fields are overwritten below; afterwards a move could no longer be told.
    bool Changed = !Cursor.Visible || Cursor.X != C.position.x || Cursor.Y != C.position.y ||
                   Cursor.HotX != C.hotspot.x || Cursor.HotY != C.hotspot.y;
    Cursor.Visible = true;
    Cursor.X = C.position.x;
    Cursor.Y = C.position.y;
    Cursor.HotX = C.hotspot.x;
    Cursor.HotY = C.hotspot.y;
    // An offset inside the header itself, 0 included, means that no new image came.
    if (C.bitmap_offset >= sizeof C) {
        // An empty or broken bitmap is an invisible cursor.
        if (!TakeCursorImage(static_cast<const std::uint8_t*>(Data), Size, C.bitmap_offset,
                             Cursor)) {
            Cursor.Width = Cursor.Height = 0;
            Cursor.Pixels.clear();
        }
        // A failed bitmap gets a new serial too, so that whoever compares serials notices that the
        // old image is gone.
        Cursor.Serial = NewCursorSerial();
        Changed = true;
    }
    return Changed;
}

} // namespace Platform::Wayland

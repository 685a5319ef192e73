// What a window's stream offers its producer, and how the producer's choice
// reads: GPU memory with the compositor's modifiers first, memory always.
#include "../../src/platform/wayland/StreamFormats.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <tuple>
#include <wayland-client-protocol.h>

using namespace Platform::Wayland;

namespace {

constexpr std::uint32_t XRGB8888 = 0x34325258, ARGB8888 = 0x34325241, NV12 = 0x3231564e;
constexpr std::uint64_t Linear = 0, XTiled = 0x0100000000000001;

// The layout and modifiers of an EnumFormat, as a producer reads them.
struct TOffer {
    std::vector<std::uint32_t> Layouts;
    std::vector<std::uint64_t> Modifiers;
    std::uint32_t ModifierFlags = 0;
};

TOffer Read(const spa_pod* Param) {
    TOffer O;
    const spa_pod_prop* Format = spa_pod_find_prop(Param, nullptr, SPA_FORMAT_VIDEO_format);
    std::uint32_t Count = 0, Choice = 0;
    const spa_pod* Values = spa_pod_get_values(&Format->value, &Count, &Choice);
    const auto* Ids = static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(Values));
    // An enumeration's first value is its default, not one more choice.
    for (std::uint32_t I = Choice == SPA_CHOICE_Enum ? 1 : 0; I < Count; ++I)
        O.Layouts.push_back(Ids[I]);
    if (const spa_pod_prop* Modifier =
            spa_pod_find_prop(Param, nullptr, SPA_FORMAT_VIDEO_modifier)) {
        O.ModifierFlags = Modifier->flags;
        const spa_pod* Longs = spa_pod_get_values(&Modifier->value, &Count, &Choice);
        const auto* Each = static_cast<const std::int64_t*>(SPA_POD_BODY_CONST(Longs));
        for (std::uint32_t I = Choice == SPA_CHOICE_Enum ? 1 : 0; I < Count; ++I)
            O.Modifiers.push_back(static_cast<std::uint64_t>(Each[I]));
    }
    return O;
}

TEST(StreamFormats, GpuMemoryWithTheCompositorsModifiersComesFirstAndMemoryAlways) {
    std::uint8_t Room[4096];
    spa_pod_builder B = SPA_POD_BUILDER_INIT(Room, sizeof Room);
    const auto None = EnumFormats(B, {});
    ASSERT_EQ(None.size(), 1u);
    const TOffer Memory = Read(None[0]);
    EXPECT_EQ(Memory.Layouts,
              (std::vector<std::uint32_t>{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                          SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA}));
    EXPECT_TRUE(Memory.Modifiers.empty());

    // A layout that SPA's raw RGB does not know, and one without modifiers,
    // are left out.
    B = SPA_POD_BUILDER_INIT(Room, sizeof Room);
    const auto Offered =
        EnumFormats(B, {{XRGB8888, {Linear, XTiled}}, {NV12, {Linear}}, {ARGB8888, {}}});
    ASSERT_EQ(Offered.size(), 2u);
    const TOffer Gpu = Read(Offered[0]);
    EXPECT_EQ(Gpu.Layouts, std::vector<std::uint32_t>{SPA_VIDEO_FORMAT_BGRx});
    EXPECT_EQ(Gpu.Modifiers, (std::vector<std::uint64_t>{Linear, XTiled}));
    EXPECT_EQ(Gpu.ModifierFlags, SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
    EXPECT_EQ(Read(Offered[1]).Layouts, Memory.Layouts);

    // Too little room for them: none at all, rather than a broken one.
    std::uint8_t Little[64];
    B = SPA_POD_BUILDER_INIT(Little, sizeof Little);
    EXPECT_TRUE(EnumFormats(B, {{XRGB8888, {Linear}}}).empty());
}

// A refused import takes out its modifier alone; the offer keeps the rest of
// the layout's GPU memory, and offers memory alone once none is left.
TEST(StreamFormats, ARefusedModifierIsDroppedAloneAndMemoryStaysLast) {
    TDmaBufFormats Formats{{XRGB8888, {Linear, XTiled}}, {ARGB8888, {Linear}}};
    std::uint8_t Room[4096];
    const auto Offer = [&] {
        spa_pod_builder B = SPA_POD_BUILDER_INIT(Room, sizeof Room);
        std::vector<TOffer> Offers;
        for (const spa_pod* Param : EnumFormats(B, Formats))
            Offers.push_back(Read(Param));
        return Offers;
    };
    EXPECT_TRUE(DropModifier(Formats, XRGB8888, XTiled));
    // A second buffer of the same kind, refused after the first.
    EXPECT_FALSE(DropModifier(Formats, XRGB8888, XTiled));
    auto Offers = Offer();
    ASSERT_EQ(Offers.size(), 3u);
    EXPECT_EQ(Offers[0].Layouts, std::vector<std::uint32_t>{SPA_VIDEO_FORMAT_BGRx});
    EXPECT_EQ(Offers[0].Modifiers, std::vector<std::uint64_t>{Linear});
    EXPECT_EQ(Offers[1].Layouts, std::vector<std::uint32_t>{SPA_VIDEO_FORMAT_BGRA});
    EXPECT_TRUE(Offers[2].Modifiers.empty());

    EXPECT_TRUE(DropModifier(Formats, XRGB8888, Linear));
    EXPECT_TRUE(DropModifier(Formats, ARGB8888, Linear));
    EXPECT_TRUE(Formats.empty());
    Offers = Offer();
    ASSERT_EQ(Offers.size(), 1u);
    EXPECT_TRUE(Offers[0].Modifiers.empty());
    EXPECT_EQ(Offers[0].Layouts.size(), 4u);
}

// A fixed format as a producer answers with it.
const spa_pod* Chosen(spa_pod_builder& B, std::uint32_t Layout,
                      std::optional<std::uint64_t> Modifier) {
    spa_video_info_raw Info{};
    Info.format = static_cast<spa_video_format>(Layout);
    Info.size = {1280, 720};
    if (Modifier) {
        Info.flags = SPA_VIDEO_FLAG_MODIFIER;
        Info.modifier = *Modifier;
    }
    return spa_format_video_raw_build(&B, SPA_PARAM_Format, &Info);
}

TEST(StreamFormats, TheProducersChoiceSaysWhereTheFramesComeAndInWhichLayout) {
    std::uint8_t Room[4096];
    spa_pod_builder B = SPA_POD_BUILDER_INIT(Room, sizeof Room);

    const auto Memory = ParseFormat(Chosen(B, SPA_VIDEO_FORMAT_BGRx, std::nullopt));
    ASSERT_TRUE(Memory);
    EXPECT_FALSE(Memory->DmaBuf);
    EXPECT_EQ(Memory->ShmFormat, std::uint32_t(WL_SHM_FORMAT_XRGB8888));
    EXPECT_EQ(Memory->Width, 1280);
    EXPECT_EQ(Memory->Height, 720);
    EXPECT_EQ(BufferDataTypes(*Memory), (1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr));

    const auto Gpu = ParseFormat(Chosen(B, SPA_VIDEO_FORMAT_RGBA, XTiled));
    ASSERT_TRUE(Gpu);
    EXPECT_TRUE(Gpu->DmaBuf);
    EXPECT_FALSE(Gpu->ModifierOpen);
    EXPECT_EQ(Gpu->Modifier, XTiled);
    EXPECT_EQ(Gpu->DrmFormat, 0x34324241u); // ABGR8888
    EXPECT_EQ(Gpu->ShmFormat, std::uint32_t(WL_SHM_FORMAT_ABGR8888));
    EXPECT_EQ(BufferDataTypes(*Gpu), 1u << SPA_DATA_DmaBuf);

    // The modifiers still to be chosen: the producer negotiates again.
    const auto Offered = EnumFormats(B, {{XRGB8888, {Linear, XTiled}}});
    const auto Open = ParseFormat(Offered.front());
    ASSERT_TRUE(Open);
    EXPECT_TRUE(Open->DmaBuf);
    EXPECT_TRUE(Open->ModifierOpen);

    // A layout without a wl_shm or DRM name, and no video at all.
    const auto Yuv = ParseFormat(Chosen(B, SPA_VIDEO_FORMAT_NV12, std::nullopt));
    ASSERT_TRUE(Yuv);
    EXPECT_EQ(Yuv->ShmFormat, ~0u);
    spa_pod_frame Frame;
    spa_pod_builder_push_object(&B, &Frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    spa_pod_builder_add(&B, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    EXPECT_FALSE(ParseFormat(static_cast<const spa_pod*>(spa_pod_builder_pop(&B, &Frame))));
    EXPECT_FALSE(ParseFormat(nullptr));
}

} // namespace

namespace {

// Cursor metadata as a compositor writes it: the cursor, then optionally a
// bitmap header and its pixels, in a room of the size the stream agreed on.
struct TCursorMeta {
    std::vector<std::uint8_t> Room = std::vector<std::uint8_t>(CursorMetaSize(4, 4));

    spa_meta_cursor& Cursor() { return *reinterpret_cast<spa_meta_cursor*>(Room.data()); }
    TCursorMeta& At(std::uint32_t Id, int X, int Y, int HotX = 1, int HotY = 2) {
        Cursor() = {};
        Cursor().id = Id;
        Cursor().position = {X, Y};
        Cursor().hotspot = {HotX, HotY};
        return *this;
    }
    // A bitmap right after the cursor, its pixels right after its header.
    TCursorMeta& Bitmap(std::uint32_t Format, std::uint32_t Width, std::uint32_t Height,
                        std::int32_t Stride, const std::vector<std::uint8_t>& Pixels) {
        Cursor().bitmap_offset = sizeof(spa_meta_cursor);
        spa_meta_bitmap B{};
        B.format = Format;
        B.size = {Width, Height};
        B.stride = Stride;
        B.offset = sizeof(spa_meta_bitmap);
        std::memcpy(Room.data() + sizeof(spa_meta_cursor), &B, sizeof B);
        const std::size_t Start = sizeof(spa_meta_cursor) + sizeof B;
        std::copy_n(Pixels.begin(), std::min(Pixels.size(), Room.size() - Start),
                    Room.begin() + static_cast<std::ptrdiff_t>(Start));
        return *this;
    }
    bool ReadInto(TCursor& C) {
        return ReadCursorMeta(Room.data(), static_cast<std::uint32_t>(Room.size()), C);
    }
};

} // namespace

// The pointer's place, hotspot and image; an image comes only when it
// changes, and a cursor without one keeps the last.
TEST(CursorMeta, PlaceAndImageAreTakenAndAnImageStaysUntilTheNextOne) {
    TCursor C;
    TCursorMeta M;
    EXPECT_TRUE(M.At(1, 10, 20)
                    .Bitmap(SPA_VIDEO_FORMAT_RGBA, 2, 1, 8,
                            {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0xff})
                    .ReadInto(C));
    EXPECT_TRUE(C.Visible);
    EXPECT_EQ(std::tuple(C.X, C.Y, C.HotX, C.HotY, C.Width, C.Height),
              std::tuple(10, 20, 1, 2, 2, 1));
    EXPECT_EQ(C.Pixels, (std::vector<std::uint32_t>{0x44112233, 0xffff0080}));
    const auto Serial = C.Serial;

    // Moved, without a bitmap: the image stays.
    EXPECT_TRUE(M.At(1, 11, 20).ReadInto(C));
    EXPECT_EQ(C.X, 11);
    EXPECT_EQ(C.Serial, Serial);
    EXPECT_EQ(C.Width, 2);
    EXPECT_FALSE(M.ReadInto(C)); // nothing changed

    // Off the window, and back with another layout.
    EXPECT_TRUE(M.At(0, -1, -1).ReadInto(C));
    EXPECT_FALSE(C.Visible);
    EXPECT_FALSE(M.ReadInto(C));
    EXPECT_TRUE(
        M.At(1, 5, 5).Bitmap(SPA_VIDEO_FORMAT_BGRx, 1, 1, 4, {0x01, 0x02, 0x03, 0x00}).ReadInto(C));
    EXPECT_TRUE(C.Visible);
    EXPECT_EQ(C.Pixels, std::vector<std::uint32_t>{0xff030201});
    EXPECT_GT(C.Serial, Serial);
}

// Sizes and offsets come from another process: a bitmap that does not lie
// within the room, or that has no 32-bit layout, is no image, never a read
// beyond the room.
TEST(CursorMeta, BitmapsOutsideTheRoomOrInAnUnknownLayoutAreNoImage) {
    const std::vector<std::uint8_t> Pixels(64, 0xff);
    struct TCase {
        const char* Name;
        std::function<void(TCursorMeta&)> Damage;
    } Cases[] = {
        {"stride below the width",
         [&](TCursorMeta& M) { M.Bitmap(SPA_VIDEO_FORMAT_RGBA, 4, 4, 8, Pixels); }},
        {"rows beyond the room",
         [&](TCursorMeta& M) { M.Bitmap(SPA_VIDEO_FORMAT_RGBA, 4, 40, 16, Pixels); }},
        {"wider than any cursor",
         [&](TCursorMeta& M) { M.Bitmap(SPA_VIDEO_FORMAT_RGBA, 5000, 1, 20000, Pixels); }},
        {"three bytes a pixel",
         [&](TCursorMeta& M) { M.Bitmap(SPA_VIDEO_FORMAT_RGB, 4, 4, 16, Pixels); }},
        {"header beyond the room",
         [&](TCursorMeta& M) {
             M.Bitmap(SPA_VIDEO_FORMAT_RGBA, 1, 1, 4, Pixels);
             M.Cursor().bitmap_offset = static_cast<std::uint32_t>(M.Room.size()) - 4;
         }},
        {"pixels far beyond the room",
         [&](TCursorMeta& M) {
             M.Bitmap(SPA_VIDEO_FORMAT_RGBA, 1, 1, 4, Pixels);
             spa_meta_bitmap B;
             std::memcpy(&B, M.Room.data() + sizeof(spa_meta_cursor), sizeof B);
             B.offset = 0xfffffff0;
             std::memcpy(M.Room.data() + sizeof(spa_meta_cursor), &B, sizeof B);
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCursor C;
        TCursorMeta M;
        M.At(1, 3, 4);
        Case.Damage(M);
        EXPECT_TRUE(M.ReadInto(C));
        EXPECT_TRUE(C.Visible);
        EXPECT_EQ(C.X, 3);
        EXPECT_EQ(C.Width, 0);
        EXPECT_TRUE(C.Pixels.empty());
    }
    // Too small a room for the cursor itself says nothing.
    TCursor C;
    EXPECT_FALSE(ReadCursorMeta(Pixels.data(), 8, C));
    EXPECT_FALSE(C.Visible);
}

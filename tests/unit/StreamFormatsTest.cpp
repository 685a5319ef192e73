// What a window's stream offers its producer, and how the producer's choice
// reads: GPU memory with the compositor's modifiers first, memory always.
#include "../../src/platform/wayland/StreamFormats.h"

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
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

// The video formats that a window's stream offers its producer, and what the
// producer chose: the 32-bit RGB layouts, in memory (every compositor), and
// in GPU memory (DMA-BUF) with the modifiers that the compositor showing the
// clone can import, where it tells them. And the pointer that comes beside
// the frames.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace Platform::Wayland {

// DRM format codes with the modifiers that the compositor imports each with
// (zwp_linux_dmabuf_v1); empty where it imports none.
using TDmaBufFormats = std::map<std::uint32_t, std::vector<std::uint64_t>>;

// A format the producer chose.
struct TStreamFormat {
    // SPA's layout, and the same as wl_shm's and DRM's codes (~0u for a
    // layout that they do not have).
    std::uint32_t VideoFormat = 0;
    std::uint32_t ShmFormat = ~0u;
    std::uint32_t DrmFormat = 0;
    std::int32_t Width = 0, Height = 0;
    // Frames come as DMA-BUFs with this modifier.
    bool DmaBuf = false;
    std::uint64_t Modifier = 0;
    // The producer has yet to choose the modifier: it negotiates again.
    bool ModifierOpen = false;
};

// Takes the modifier out of the layout's list, and the layout out once none
// is left: what the compositor showing the clone refused to import. False
// when it was not there (another buffer of the same kind was refused first).
bool DropModifier(TDmaBufFormats& Formats, std::uint32_t DrmFormat, std::uint64_t Modifier);

// The EnumFormat params, built in B: for each layout that the compositor
// imports as a DMA-BUF, one with its modifiers, first; then the layouts in
// memory, which every producer can fill.
std::vector<const spa_pod*> EnumFormats(spa_pod_builder& B, const TDmaBufFormats& DmaBuf);
// The format in a Format param; none when it is no raw video format.
std::optional<TStreamFormat> ParseFormat(const spa_pod* Param);
// The data types that the stream's buffers are to have for a format.
std::uint32_t BufferDataTypes(const TStreamFormat& Format);

// The pointer over the streamed window, as the compositor sends it beside
// the frames (cursor metadata).
struct TCursor {
    // Over the window, with an image to show.
    bool Visible = false;
    // Where the hotspot is, in frame pixels, and where it is in the image.
    std::int32_t X = 0, Y = 0, HotX = 0, HotY = 0;
    // The image: premultiplied ARGB, as wl_shm's ARGB8888; Serial changes
    // with each new one, and names one image among all streams' (a stream
    // made anew may show another image than the last one's).
    std::int32_t Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint64_t Serial = 0;
};

// A serial that no image had before.
std::uint64_t NewCursorSerial();

// The room that cursor metadata with a Width x Height bitmap needs.
std::uint32_t CursorMetaSize(std::uint32_t Width, std::uint32_t Height);
// The largest cursor image taken, a side; a larger one counts as none.
constexpr std::uint32_t MostCursorSide = 1024;
// Takes the pointer from a buffer's cursor metadata (spa_meta_cursor, with a
// bitmap where the image changed), whose room is Size bytes at Data: true
// when the pointer moved, showed, went or changed its image. Every size and
// offset the compositor wrote is checked against the room; an image that does
// not fit it, or has an unknown layout, counts as none.
bool ReadCursorMeta(const void* Data, std::uint32_t Size, TCursor& Cursor);

} // namespace Platform::Wayland

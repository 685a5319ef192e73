// Handles for a compositor's windows, which the compositor names by keys of
// its own (KWin's uuids, Mutter's window ids). A handle names its window for
// as long as the compositor lists it and is never given to another one.
#pragma once

#include "../Platform.h"

#include <map>

namespace Platform::Wayland {

template <typename TKey> class TWindowHandles {
public:
    // Tag: the top 16 bits of every handle, apart from the ids Qt gives the
    // program's own windows, which the window list compares handles with.
    explicit TWindowHandles(NativeUInt Tag) : FNext(Tag << 48) {}

    NativeUInt HandleOf(const TKey& Key) {
        const auto [It, Added] = FHandles.try_emplace(Key, FNext);
        if (Added)
            FKeys[FNext++] = Key;
        return It->second;
    }
    // The window's key, or null for a handle never given.
    const TKey* KeyOf(NativeUInt Handle) const {
        const auto It = FKeys.find(Handle);
        return It == FKeys.end() ? nullptr : &It->second;
    }
    // The compositor no longer lists the window.
    void Forget(NativeUInt Handle) {
        const auto It = FKeys.find(Handle);
        if (It == FKeys.end())
            return;
        FHandles.erase(It->second);
        FKeys.erase(It);
    }

private:
    std::map<TKey, NativeUInt> FHandles;
    std::map<NativeUInt, TKey> FKeys;
    NativeUInt FNext;
};

} // namespace Platform::Wayland

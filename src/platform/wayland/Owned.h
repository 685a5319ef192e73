// Owning pointers for the C objects of libwayland and PipeWire, each
// destroyed in one place by its own function: TOwned<wl_registry,
// wl_registry_destroy> goes with its owner, on every path.
#pragma once

#include <memory>

namespace Platform::Wayland {

template <auto Destroy> struct TDestroyBy {
    template <typename T> void operator()(T* Object) const { Destroy(Object); }
};

template <typename T, auto Destroy> using TOwned = std::unique_ptr<T, TDestroyBy<Destroy>>;

} // namespace Platform::Wayland

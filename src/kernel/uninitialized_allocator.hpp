// UninitializedAllocator: a vector allocator whose resize leaves new doubles unwritten.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace tandil {

// A kernel row is written in full right after it is sized, so the zero fill
// of std::vector::resize is wasted work, and on a fresh big row it is also
// the first touch of every page. Value-initialisation without arguments
// becomes default-initialisation (nothing, for a double); every other
// construction is the standard one.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

}  // namespace tandil

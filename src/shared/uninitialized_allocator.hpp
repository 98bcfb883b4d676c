// UninitializedAllocator: a cache-line aligned vector allocator whose resize leaves new doubles unwritten.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tandil {

// A kernel row is written in full right after it is sized, so the zero fill
// of std::vector::resize is wasted work, and on a fresh big row it is also
// the first touch of every page.
//
// Storage starts on a cache line: the passes read it in whole vectors, and
// the C library's 16-byte alignment would split every other vector over two
// lines, each of which the distance pass then reads twice.
constexpr std::size_t kStorageAlignment = 64;

// The allocators' construct: value-initialisation without arguments becomes
// default-initialisation (nothing, for a double); every other construction
// is the standard one.
struct DefaultInitializingConstruct {
    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
struct UninitializedAllocator : std::allocator<T>, DefaultInitializingConstruct {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{kStorageAlignment}));
    }
    void deallocate(T* storage, std::size_t) noexcept {
        ::operator delete(storage, std::align_val_t{kStorageAlignment});
    }

    using DefaultInitializingConstruct::construct;
};

}  // namespace tandil

#pragma once
// Byte buffers for firmware images. An image buffer must start zero-filled
// and is often much larger than what a HEX file writes into it; taking the
// memory from calloc lets the system hand out zeroed pages that are only
// touched where data lands, instead of clearing every byte up front.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace zyn::isp {

template <typename T>
struct ZeroedAllocator {
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    // New elements are already zero: value-initialisation writes nothing.
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
};

using ImageBuffer = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

}  // namespace zyn::isp

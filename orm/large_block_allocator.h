#pragma once
// An allocator for the few big blocks of a large result table (the response text, the cell
// vector). Blocks of a megabyte and more are mapped on their own and marked for huge pages:
// filling tens of megabytes page by page otherwise costs more time in page faults than the
// parsing itself.
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>

namespace orm {

template <typename T>
class LargeBlockAllocator {
public:
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        const size_t bytes = count * sizeof(T);
        if (bytes < kMappedFrom) return static_cast<T*>(::operator new(bytes));
        void* block =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        madvise(block, bytes, MADV_HUGEPAGE);  // a hint; refused where huge pages are off
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t count) noexcept {
        const size_t bytes = count * sizeof(T);
        if (bytes < kMappedFrom)
            ::operator delete(block);
        else
            munmap(block, bytes);
    }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr size_t kMappedFrom = size_t{1} << 20;
};

using LargeString = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

}  // namespace orm

#include "server/store/sqlite_memory.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <limits>

namespace server {
namespace {

// Each block starts with its size, as in SQLite's own allocator; 8 bytes keep the alignment
// SQLite needs.
using Header = int64_t;

std::atomic<int64_t> used{0};
std::atomic<int64_t> limit{std::numeric_limits<int64_t>::max()};
std::atomic<bool> counting{false};

int Roundup(int bytes) { return (bytes + 7) & ~7; }

// Counts `bytes` more (fewer when negative); false, and nothing counted, past the limit.
bool Take(int64_t bytes) {
    const int64_t now = used.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (bytes <= 0 || now <= limit.load(std::memory_order_relaxed)) return true;
    used.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

Header* BlockOf(void* memory) { return static_cast<Header*>(memory) - 1; }

void* Allocate(int bytes) {
    const int size = Roundup(bytes);
    if (!Take(size)) return nullptr;
    auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + static_cast<size_t>(size)));
    if (!block) {
        Take(-size);
        return nullptr;
    }
    *block = size;
    return block + 1;
}

void Free(void* memory) {
    if (!memory) return;
    Header* block = BlockOf(memory);
    Take(-*block);
    std::free(block);
}

// SQLite passes neither a null block nor a zero size here.
void* Reallocate(void* memory, int bytes) {
    Header* block = BlockOf(memory);
    const int64_t before = *block, size = Roundup(bytes);
    if (!Take(size - before)) return nullptr;
    auto* moved =
        static_cast<Header*>(std::realloc(block, sizeof(Header) + static_cast<size_t>(size)));
    if (!moved) {
        Take(before - size);
        return nullptr;
    }
    *moved = size;
    return moved + 1;
}

int Size(void* memory) { return memory ? static_cast<int>(*BlockOf(memory)) : 0; }

int Init(void*) { return SQLITE_OK; }

void Shutdown(void*) {}

}  // namespace

void CountSqliteMemoryWithoutLock() {
    static const sqlite3_mem_methods methods{Allocate, Free, Reallocate, Size,
                                             Roundup,  Init, Shutdown,   nullptr};
    // Both fail alike once SQLite has started.
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK &&
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK)
        counting = true;
}

void LimitSqliteMemory(int64_t bytes) {
    if (counting)
        limit = bytes;
    else
        sqlite3_hard_heap_limit64(bytes);
}

}  // namespace server

#include "server/api/heap_trim.h"

#include <malloc.h>

namespace server {

void KeepOneHeapUntilQuiet() {
    // One heap for every thread: a trim gives back its free end, which glibc never does for a
    // thread's own heap.
    mallopt(M_ARENA_MAX, 1);
    // Blocks up to 32 MiB (the most glibc allows; a list of 100 000 patients grows to that)
    // come from the heap, and its free end is not given back on each free: fresh pages for
    // every list tripled a list's CPU on a virtual machine. HeapTrim gives them back instead.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

HeapTrim::HeapTrim(const AnswerMemory& answers, const Clock& clock, Limits limits)
    : answers_(answers), clock_(clock), limits_(limits), thread_([this] { Run(); }) {}

HeapTrim::~HeapTrim() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_one();
    thread_.join();
}

void HeapTrim::Run() {
    AnswerMemory::Use seen = answers_.Now();
    size_t trimmedAt = seen.givenBack;
    Clock::time_point lastActive = clock_.Now();
    std::unique_lock lock(mutex_);
    while (!stopped_.wait_for(lock, limits_.poll, [&] { return stopping_; })) {
        const AnswerMemory::Use now = answers_.Now();
        if (now.held > 0 || now.givenBack != seen.givenBack) lastActive = clock_.Now();
        seen = now;
        if (now.givenBack - trimmedAt >= limits_.afterBytes &&
            clock_.Now() - lastActive >= limits_.quiet) {
            malloc_trim(0);
            trimmedAt = now.givenBack;
        }
    }
}

}  // namespace server

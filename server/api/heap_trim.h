#pragma once
// The server's heap between answers. By default glibc gives each busy thread a heap of its own
// and, past the first long list, serves answers of megabytes from them: each statement thread
// that had built a list of 100 000 patients (20 MB, grown step by step) kept some 50 MB, which
// no trim gives back. The server keeps one heap for all threads, and its free pages while
// answers follow one another (fresh pages for every list tripled a list's CPU on a virtual
// machine); once no answer has been held for a moment, they go back.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "server/api/answer_memory.h"
#include "server/api/clock.h"

namespace server {

// Puts every thread's blocks in one heap and keeps its free pages until HeapTrim gives them
// back. Call it before any thread starts.
void KeepOneHeapUntilQuiet();

class HeapTrim {
public:
    struct Limits {
        size_t afterBytes = size_t{8} << 20;    // answers given back since the last trim
        std::chrono::milliseconds quiet{1000};  // with no answer held nor given back meanwhile
        std::chrono::milliseconds poll{250};
    };

    HeapTrim(const AnswerMemory& answers, const Clock& clock, Limits limits);
    ~HeapTrim();
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;

private:
    void Run();

    const AnswerMemory& answers_;
    const Clock& clock_;
    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace server

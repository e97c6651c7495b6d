#pragma once
// The memory answers hold, from the first row written until the last byte is sent, kept
// within one budget for the whole server: a few slow readers of large lists cannot take it all.
#include <atomic>
#include <cstddef>

namespace server {

class AnswerMemory {
public:
    explicit AnswerMemory(size_t limitBytes) : limit_(limitBytes) {}
    // Takes `bytes` from the budget; false (nothing taken) when they are not left.
    bool Reserve(size_t bytes);
    void Release(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

// The share of the budget one answer holds, given back when the charge is destroyed.
class AnswerCharge {
public:
    AnswerCharge() = default;
    explicit AnswerCharge(AnswerMemory& memory) : memory_(&memory) {}
    AnswerCharge(AnswerCharge&& other) noexcept;
    AnswerCharge& operator=(AnswerCharge&& other) noexcept;
    AnswerCharge(const AnswerCharge&) = delete;
    AnswerCharge& operator=(const AnswerCharge&) = delete;
    ~AnswerCharge() { Clear(); }

    // Grows the share to `bytes`; false when the budget cannot give that much.
    bool Cover(size_t bytes);

private:
    void Clear();

    AnswerMemory* memory_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace server

#pragma once
// The memory answers hold, from the first row written until the last byte is sent, kept
// within one budget for the whole server and a smaller one for each account: a few slow
// readers of large lists cannot take it all, and one account cannot take it from the others.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace server {

class AnswerMemory {
public:
    AnswerMemory(size_t limitBytes, size_t perAccountBytes)
        : limit_(limitBytes), perAccount_(perAccountBytes) {}
    // Takes `bytes` from both budgets; false (nothing taken) when either has not that much.
    bool Reserve(int64_t account, size_t bytes);
    void Release(int64_t account, size_t bytes);

    struct Use {
        size_t held = 0;       // by the answers now
        size_t givenBack = 0;  // by all answers since the start
    };
    Use Now() const;

private:
    const size_t limit_, perAccount_;
    mutable std::mutex mutex_;
    size_t used_ = 0, released_ = 0;
    std::unordered_map<int64_t, size_t> usedByAccount_;
};

// The share of the budgets one answer holds, given back when the charge is destroyed.
class AnswerCharge {
public:
    AnswerCharge() = default;
    AnswerCharge(AnswerMemory& memory, int64_t account) : memory_(&memory), account_(account) {}
    AnswerCharge(AnswerCharge&& other) noexcept;
    AnswerCharge& operator=(AnswerCharge&& other) noexcept;
    AnswerCharge(const AnswerCharge&) = delete;
    AnswerCharge& operator=(const AnswerCharge&) = delete;
    ~AnswerCharge() { Clear(); }

    // Grows the share to `bytes`; false when the budgets cannot give that much.
    bool Cover(size_t bytes);
    // Gives back all but `bytes` of the share.
    void Shrink(size_t bytes);
    size_t Bytes() const { return bytes_; }

private:
    void Clear();

    AnswerMemory* memory_ = nullptr;
    int64_t account_ = 0;
    size_t bytes_ = 0;
};

}  // namespace server

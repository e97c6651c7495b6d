/*
 * Keeps the bytes that answers hold within a server-wide budget and a per-account budget, both
 * guarded by one mutex. An AnswerCharge is one answer's share. Cover grows the share through
 * Reserve, and Shrink or destruction returns bytes through Release, so each charge returns exactly
 * what it took.
 */
#include "server/api/answer_memory.h"

#include <utility>

namespace server {

bool AnswerMemory::Reserve(int64_t account, size_t bytes) {
    std::lock_guard lock(mutex_);
    size_t& byAccount = usedByAccount_[account];
    // Comparing against the room left, not the sum, cannot overflow because used_ never passes
    // limit_. For example, with a limit of 512, 500 used and a request for 20, 20 > 12 refuses it.
    if (bytes > limit_ - used_ || bytes > perAccount_ - byAccount) {
        // operator[] has just inserted a zero entry for a new account, so a refusal removes it
        // rather than leaving it in the map.
        if (byAccount == 0) usedByAccount_.erase(account);
        return false;
    }
    used_ += bytes;
    byAccount += bytes;
    return true;
}

void AnswerMemory::Release(int64_t account, size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    released_ += bytes;
    const auto it = usedByAccount_.find(account);
    // An account whose share drops to zero leaves the map.
    if (it != usedByAccount_.end() && (it->second -= bytes) == 0) usedByAccount_.erase(it);
}

AnswerMemory::Use AnswerMemory::Now() const {
    std::lock_guard lock(mutex_);
    return {used_, released_};
}

AnswerCharge::AnswerCharge(AnswerCharge&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      account_(other.account_),
      bytes_(std::exchange(other.bytes_, 0)) {}

AnswerCharge& AnswerCharge::operator=(AnswerCharge&& other) noexcept {
    if (this != &other) {
        // This charge's own share is returned before it takes over the other's.
        Clear();
        memory_ = std::exchange(other.memory_, nullptr);
        account_ = other.account_;
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool AnswerCharge::Cover(size_t bytes) {
    // Cover only grows the share, so a request at or below the current share succeeds without
    // reserving anything.
    if (!memory_ || bytes <= bytes_) return true;
    // Only the difference is reserved: a share of 100 asked to cover 150 reserves 50.
    if (!memory_->Reserve(account_, bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
}

void AnswerCharge::Shrink(size_t bytes) {
    if (!memory_ || bytes >= bytes_) return;
    memory_->Release(account_, bytes_ - bytes);
    bytes_ = bytes;
}

void AnswerCharge::Clear() {
    if (memory_ && bytes_) memory_->Release(account_, bytes_);
    bytes_ = 0;
}

}  // namespace server

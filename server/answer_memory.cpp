/*
 * AnswerMemory keeps a lock-free count of bytes taken under a fixed limit. AnswerCharge holds one
 * answer's share: Cover grows it, and Clear hands all of it back, which happens on destruction, on
 * move-assignment, or never for a share that was moved out.
 */
#include "server/answer_memory.h"

#include <algorithm>
#include <utility>

namespace server {

bool AnswerMemory::Reserve(size_t bytes) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
        // limit_ - min(used, limit_) is the room left, and it cannot wrap even when `used` is
        // above the limit. When the exchange fails, `used` is reloaded and the check repeats with
        // the new value.
        if (bytes > limit_ - std::min(used, limit_)) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

AnswerCharge::AnswerCharge(AnswerCharge&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

AnswerCharge& AnswerCharge::operator=(AnswerCharge&& other) noexcept {
    if (this != &other) {
        // The share held so far is released before the other's is taken over.
        Clear();
        memory_ = std::exchange(other.memory_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool AnswerCharge::Cover(size_t bytes) {
    // A charge without a budget covers anything. A smaller size keeps the larger share: 100 then
    // 40 still holds 100.
    if (!memory_ || bytes <= bytes_) return true;
    // Only the growth is reserved: going from 100 to 150 bytes takes 50.
    if (!memory_->Reserve(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
}

void AnswerCharge::Clear() {
    // Releases only a share that is actually held, then zeroes it, so a second Clear does nothing.
    if (memory_ && bytes_) memory_->Release(bytes_);
    bytes_ = 0;
}

}  // namespace server

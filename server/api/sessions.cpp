/*
 * Keeps the server's signed sessions in memory and parses the group rights text that a session
 * carries. Create derives a private key from a fresh session key and the password hash, and files
 * the entry both by ID and under its account, making room first when the account is full. Verify
 * reads the id, tick and signature from the URL, checks expiry, replay window and signature under
 * the mutex, then renews the entry. Drop is the one place that removes an entry from both maps, so
 * sessions_ and byAccount_ stay in step. The nonce is derived from the secret and the current time
 * period.
 */
#include "server/api/sessions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>

#include "orm/protocol.h"

namespace server {
namespace {

constexpr uint32_t kTickWindow = 20;   // 5 s in 256 ms ticks
constexpr int kNoncePeriodShift = 18;  // a nonce lives 2^18 ms, about 4.4 minutes

// Each 64-bit draw gives up to 16 hex digits, taken four bits at a time from the low end, so a
// length of 64 needs four draws.
std::string RandomHex(size_t length) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    std::string hex;
    hex.reserve(length);
    while (hex.size() < length) {
        uint64_t value = random();
        for (int i = 0; i < 16 && hex.size() < length; ++i, value >>= 4)
            hex += "0123456789abcdef"[value & 15];
    }
    return hex;
}

}  // namespace

// The first token sets flags and the lists follow in GET, POST, PUT, DELETE order, each closed by
// a 0. For example, "5,1-3,0,2,0" gives flags 5, GET on tables 1 to 3 and POST on table 2. Table
// numbers are clamped to 1..256, and tokens past the fourth list are ignored.
AccessRights AccessRights::Parse(std::string_view text) {
    AccessRights rights;
    int list = -1;  // -1: flags
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view token = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        int first = 0, last = 0;
        const size_t dash = token.find('-');
        std::from_chars(token.data(),
                        token.data() + (dash == std::string_view::npos ? token.size() : dash),
                        first);
        last = first;
        if (dash != std::string_view::npos)
            std::from_chars(token.data() + dash + 1, token.data() + token.size(), last);
        if (list < 0) {
            rights.flags = first;
            list = 0;
            continue;
        }
        if (list > 3) break;
        if (first == 0) {
            ++list;
            continue;
        }
        for (int t = std::max(first, 1); t <= std::min(last, 256); ++t)
            rights.tables[list][t] = true;
    }
    return rights;
}

// The limit is raised to at least 1, so that MakeRoomFor can always end. IDs start at a random
// number from 1 to 2^20.
SessionStore::SessionStore(const Clock& clock, size_t maxPerAccount)
    : clock_(clock),
      secret_(RandomHex(64)),
      maxPerAccount_(std::max<size_t>(1, maxPerAccount)),
      nextId_(static_cast<uint32_t>(std::random_device{}() % 0x100000) + 1),
      nextSweep_(clock_.Now()) {}

std::string SessionStore::Nonce(bool previous) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Subtracting one period lets a nonce handed out just before a period boundary still match on
    // a login just after it.
    const int64_t period = (ms >> kNoncePeriodShift) - (previous ? 1 : 0);
    return orm::Sha256Hex(secret_ + ":" + std::to_string(period));
}

SessionStore::Created SessionStore::Create(SessionInfo info, std::string_view passwordHashHexa,
                                           int timeoutMinutes) {
    // A zero or negative time-out falls back to 60 minutes, the value that is both stored and
    // returned to the client.
    if (timeoutMinutes <= 0) timeoutMinutes = 60;
    std::lock_guard lock(mutex_);
    // IDs are kept to 31 bits, so after wrapping a new ID can equal a live session's. That older
    // entry is dropped first, which keeps its account list accurate.
    const uint32_t id = nextId_++ & 0x7FFFFFFF;
    info.id = id;
    Created created{std::to_string(id) + "+" + RandomHex(32), timeoutMinutes};
    Entry entry;
    entry.info = std::move(info);
    entry.privateKey = orm::SessionPrivateKey(created.sessionKey, passwordHashHexa);
    entry.timeout = std::chrono::minutes(timeoutMinutes);
    entry.lastUse = clock_.Now();
    if (const auto reused = sessions_.find(id); reused != sessions_.end()) Drop(reused);
    // Room is made before the new ID is pushed, so the account never holds more than
    // maxPerAccount_ sessions.
    MakeRoomFor(entry.info.userId);
    byAccount_[entry.info.userId].push_back(id);
    sessions_[id] = std::move(entry);
    return created;
}

SessionStore::Check SessionStore::Verify(std::string_view url, SessionInfo& info,
                                         size_t& signedLength) {
    constexpr std::string_view kParam = "session_signature=";
    size_t at = 0;
    // Only a parameter that follows '?' or '&' counts. A match inside another parameter's name or
    // value is skipped, and the search goes on past it.
    for (;;) {
        at = url.find(kParam, at);
        if (at == std::string_view::npos) return Check::NoSignature;
        if (at > 0 && (url[at - 1] == '?' || url[at - 1] == '&')) break;
        at += kParam.size();
    }
    // The 24 hex characters hold three 8-digit fields: the session ID, the tick and the signature.
    const std::string_view hex = url.substr(at + kParam.size(), 24);
    uint32_t id = 0, tick = 0, signature = 0;
    if (hex.size() != 24 || !orm::ParseHex8(hex.substr(0, 8), id) ||
        !orm::ParseHex8(hex.substr(8, 8), tick) || !orm::ParseHex8(hex.substr(16, 8), signature))
        return Check::BadSignature;
    // The signed part is the URL up to, but not including, the '?' or '&' before the parameter.
    const std::string_view signedUrl = url.substr(0, at - 1);
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    DropExpired(now);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return Check::BadSignature;
    Entry& entry = it->second;
    if (now - entry.lastUse > entry.timeout) {
        Drop(it);
        return Check::BadSignature;
    }
    // A tick may lag the highest one seen by at most kTickWindow. With a highest tick of 100, tick
    // 80 passes but tick 79 fails. The widening to 64 bits keeps tick + 20 from wrapping.
    if (entry.ticked && uint64_t{tick} + kTickWindow < entry.highestTick)
        return Check::BadSignature;
    // The signature covers the tick's own hex text and the signed URL, keyed by the session's
    // private key.
    if (orm::UriSignature(entry.privateKey, hex.substr(8, 8), signedUrl) != signature)
        return Check::BadSignature;
    if (!entry.ticked || tick > entry.highestTick) entry.highestTick = tick;
    entry.ticked = true;
    entry.lastUse = now;
    info = entry.info;
    signedLength = signedUrl.size();
    return Check::Ok;
}

bool SessionStore::Remove(uint32_t id, std::string_view logonName) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !orm::EqualsNoCase(it->second.info.logonName, logonName))
        return false;
    Drop(it);
    return true;
}

void SessionStore::DropExpired(Clock::time_point now) {
    if (now < nextSweep_) {
        return;
    }
    // Sweeps run at most once a second, so a burst of Verify calls does not scan every session
    // each time.
    nextSweep_ = now + std::chrono::seconds(1);
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastUse > it->second.timeout ? Drop(it) : std::next(it);
}

// Returns the next iterator, so that DropExpired can erase while it walks the map. An account
// whose list becomes empty is removed entirely.
SessionStore::Sessions::iterator SessionStore::Drop(Sessions::iterator session) {
    const auto account = byAccount_.find(session->second.info.userId);
    if (account != byAccount_.end()) {
        std::erase(account->second, session->first);
        if (account->second.empty()) byAccount_.erase(account);
    }
    return sessions_.erase(session);
}

// Each pass drops the account's least recently used session, until fewer than maxPerAccount_
// remain.
void SessionStore::MakeRoomFor(int64_t account) {
    for (;;) {
        const auto found = byAccount_.find(account);
        if (found == byAccount_.end() || found->second.size() < maxPerAccount_) return;
        const std::vector<uint32_t>& ids = found->second;
        const uint32_t idlest =
            *std::min_element(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
                return sessions_.at(a).lastUse < sessions_.at(b).lastUse;
            });
        Drop(sessions_.find(idlest));
    }
}

}  // namespace server

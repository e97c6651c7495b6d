#pragma once
// Authentication state of the server: group rights, the rotating login nonce and signed
// sessions with sliding time-outs, at most so many for one account.
#include <bitset>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/api/clock.h"

namespace server {

enum class Verb { Get, Post, Put, Delete };

// AccessRights text of AuthGroup: "<flags>,<GET list>,0,<POST list>,0,<PUT list>,0,<DELETE
// list>,0" where the lists hold table numbers (model position + 1) and ranges "a-b".
struct AccessRights {
    static constexpr int kSqlInUrl = 4;
    static constexpr int kSelectWithoutTable = 32;

    int flags = 0;
    std::bitset<257> tables[4];

    static AccessRights Parse(std::string_view text);
    // `table` is the 0-based model position.
    bool Allows(Verb verb, int table) const {
        return table >= 0 && table < 256 && tables[static_cast<int>(verb)][table + 1];
    }
};

struct SessionInfo {
    uint32_t id = 0;
    int64_t userId = 0, groupId = 0;
    std::string logonName;
    bool isAdmin = false;
    AccessRights rights;
    int64_t moId = 0;       // the organisation whose Login is this user's name; 0 for none
    int64_t readScope = 0;  // the organisation whose patients alone it reads; 0: all of them
};

class SessionStore {
public:
    static constexpr size_t kDefaultMaxPerAccount = 100;

    // An account holds at most `maxPerAccount` sessions: a new one ends the one used least
    // recently.
    explicit SessionStore(const Clock& clock, size_t maxPerAccount = kDefaultMaxPerAccount);

    // The login nonce of the current period, or of the previous one.
    std::string Nonce(bool previous = false) const;

    struct Created {
        std::string sessionKey;  // "<id>+<private key hex>", the "result" of the login answer
        int timeoutMinutes;
    };
    Created Create(SessionInfo info, std::string_view passwordHashHexa, int timeoutMinutes);

    enum class Check { Ok, NoSignature, BadSignature };
    // Verifies the session_signature of `url` (request target without the leading '/');
    // on success fills `info`, raises the session's tick and renews its time-out, and sets
    // `signedLength` to the length of the signed part of `url`.
    Check Verify(std::string_view url, SessionInfo& info, size_t& signedLength);

    // Removes the session when it belongs to `logonName` (letter case ignored).
    bool Remove(uint32_t id, std::string_view logonName);

private:
    struct Entry {
        SessionInfo info;
        uint32_t privateKey = 0;
        uint32_t highestTick = 0;
        bool ticked = false;
        Clock::duration timeout;
        Clock::time_point lastUse;
    };
    using Sessions = std::unordered_map<uint32_t, Entry>;
    void DropExpired(Clock::time_point now);
    Sessions::iterator Drop(Sessions::iterator session);
    // Ends the account's sessions used least recently until it has room for one more.
    void MakeRoomFor(int64_t account);

    const Clock& clock_;
    std::string secret_;
    size_t maxPerAccount_;
    std::mutex mutex_;
    Sessions sessions_;
    std::unordered_map<int64_t, std::vector<uint32_t>> byAccount_;  // the sessions of each
    uint32_t nextId_;
    Clock::time_point nextSweep_;
};

}  // namespace server

#pragma once
// The server's small answers to the client: the two login steps, error bodies and the clock
// value. They come from the network, so every reader takes any bytes: deep nesting, invalid
// UTF-8 and wrong types give "unusable", never a crash.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orm {

// The server nonce of login step 1 ({"result":"…"}); empty when the answer is unusable.
std::string LoginNonce(std::string_view body);

// What login step 2 grants.
struct SessionAnswer {
    std::string key;         // "<id>+<private part>", the seed of the URI signatures
    uint32_t id = 0;         // the session id, never 0
    int timeoutMinutes = 0;  // 0 when the server did not announce one
    std::string logonName;   // the stored spelling of the name; empty when not announced
};
// Reads the answer of login step 2; nullopt with `why` (Russian) when it is unusable.
std::optional<SessionAnswer> ReadSessionAnswer(std::string_view body, std::string& why);

// The "errorText" of an error body; empty when the body carries none.
std::string ErrorText(std::string_view body);
// A 403 body that refuses the operation itself ("Forbidden…"), as opposed to one that
// refuses the session or its signature: logging in again would not change the answer.
bool IsAccessRefusal(std::string_view body);

// The server clock minus `now`, in seconds, from the time stamp answer (a decimal TTimeLog
// value); nullopt when the text holds no valid time.
std::optional<double> ServerClockOffset(std::string_view body, std::time_t now);

}  // namespace orm

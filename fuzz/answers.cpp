// The server's small answers as the client reads them: the login steps, error bodies, the
// clock value and a single record.
#include "orm/answers.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "orm/json.h"
#include "orm/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    orm::LoginNonce(body);
    std::string why;
    if (!orm::ReadSessionAnswer(body, why) && why.empty()) __builtin_trap();
    orm::ErrorText(body);
    orm::IsAccessRefusal(body);
    orm::ServerClockOffset(body, 0);
    orm::TSQLPatients patient;
    orm::RecordFromJson(body, patient);
    return 0;
}

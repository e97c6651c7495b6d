// The query of a request target, as the login handshake and every signed call read it.
#include <cstdint>
#include <string_view>

#include "server/api/query_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    // Decoding never makes a name or a value longer than its encoded text.
    for (const server::QueryParam& param : server::ParseQuery(query))
        if (param.name.size() + param.value.size() > query.size()) __builtin_trap();
    const server::AuthParameters auth = server::ReadAuthParameters(query);
    if (auth.userName.size() > query.size() || auth.password.size() > query.size())
        __builtin_trap();
    return 0;
}

// SQL as a client sends it to the server, with the protocol's inlined parameters.
#include "server/api/inline_params.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const server::InlinedSql inlined = server::ExtractInlinedParameters(sql);
    // Without (well-formed) parameters the text stays as written; each parameter becomes one "?".
    if (inlined.values.empty() ? inlined.sql != sql : inlined.sql.size() >= sql.size())
        __builtin_trap();
    return 0;
}

// A request's Accept-Encoding header, as the server chooses the coding of its answer.
#include <cstdint>
#include <string_view>

#include "server/api/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const server::ContentCoding coding = server::ChooseCoding(header);
    // A coding is chosen only when the header names one: never for a text without a letter
    // of either name or the star.
    if (coding != server::ContentCoding::Identity &&
        header.find_first_of("*gGdDzZ") == std::string_view::npos)
        __builtin_trap();
    return 0;
}

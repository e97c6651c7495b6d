#pragma once
// Text from outside made valid UTF-8 before it is written into an answer or a journal.
#include <string>
#include <string_view>

namespace server {

// `text` with every byte that starts no valid UTF-8 sequence (overlong forms, surrogates and
// code points past U+10FFFF included) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace server

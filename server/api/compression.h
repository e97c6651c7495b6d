#pragma once
// Compressed answers, for the clients that ask: a request's Accept-Encoding header chooses
// gzip or deflate (zlib), and answers long enough to gain are compressed. A client that asks
// for neither gets exactly the plain answer, with no header about codings at all, as before.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/api/answer_memory.h"

namespace server {

enum class ContentCoding { Identity, Gzip, Deflate };

// A longer Accept-Encoding (all its copies joined) is ignored: the answer goes plain.
inline constexpr size_t kMaxAcceptEncodingBytes = 1024;
// Shorter answers go plain: they fit one packet anyway.
inline constexpr size_t kMinCompressedBytes = 1400;

// The coding the request's Accept-Encoding asks for (its copies joined with ','): the one of
// gzip and deflate with the higher weight, gzip on a tie; Identity when the header is absent
// or too long, or gives both the weight 0. An entry whose weight is malformed is unacceptable.
ContentCoding ChooseCoding(std::optional<std::string_view> acceptEncoding);

// "gzip", "deflate"; nullptr for Identity.
const char* CodingName(ContentCoding coding);

// Replaces `body` by its compressed form; false (and `body` as it was) when it is too short,
// would not shrink, or `charge`, which holds the body's bytes, cannot also cover the
// compressed bytes while both exist. Afterwards the charge holds what the body holds.
bool Compress(std::string& body, ContentCoding coding, AnswerCharge& charge);

}  // namespace server

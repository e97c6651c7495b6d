#pragma once
// The query part of request targets: name=value pairs, and the parameters of the login
// handshake. Needs no database: a fuzzer may call it with any bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct QueryParam {
    std::string name, value;  // both URL-decoded
};

// name=value pairs of a query (the text after '?'), in order; empty pairs are skipped.
std::vector<QueryParam> ParseQuery(std::string_view query);

// The value of the first parameter called `name` (ASCII letter case ignored), or null.
const std::string* FindParam(const std::vector<QueryParam>& params, std::string_view name);
// The same value, or "" when there is none.
std::string ParamOr(const std::vector<QueryParam>& params, std::string_view name);

// What a request of root/auth carries: step 1 (UserName), step 2 (also Password and
// ClientNonce) or a logout (Session or SessionHex).
struct AuthParameters {
    std::string userName, password, clientNonce;
    std::optional<std::string> session, sessionHex;
};
AuthParameters ReadAuthParameters(std::string_view query);

}  // namespace server

/*
 * Splits a query string into URL-decoded name/value pairs and picks out the login handshake's
 * parameters by name, with letter case ignored.
 */
#include "server/api/query_params.h"

#include "orm/protocol.h"

namespace server {

std::vector<QueryParam> ParseQuery(std::string_view query) {
    std::vector<QueryParam> params;
    while (!query.empty()) {
        // Pairs are split on raw '&' and '=' before decoding, so an encoded %26 or %3D stays
        // inside a value. A pair with no '=' gets an empty value.
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        params.push_back(
            {orm::UrlDecode(pair.substr(0, eq)),
             eq == std::string_view::npos ? std::string() : orm::UrlDecode(pair.substr(eq + 1))});
    }
    return params;
}

const std::string* FindParam(const std::vector<QueryParam>& params, std::string_view name) {
    // With duplicate names, the first one wins.
    for (const QueryParam& param : params)
        if (orm::EqualsNoCase(param.name, name)) return &param.value;
    return nullptr;
}

std::string ParamOr(const std::vector<QueryParam>& params, std::string_view name) {
    const std::string* value = FindParam(params, name);
    return value ? *value : std::string();
}

AuthParameters ReadAuthParameters(std::string_view query) {
    const std::vector<QueryParam> params = ParseQuery(query);
    AuthParameters auth{ParamOr(params, "UserName"), ParamOr(params, "Password"),
                        ParamOr(params, "ClientNonce"), std::nullopt, std::nullopt};
    // A parameter that is present but empty still sets the optional, so "Session=" alone leads to
    // a logout attempt.
    if (const std::string* session = FindParam(params, "Session")) auth.session = *session;
    if (const std::string* hex = FindParam(params, "SessionHex")) auth.sessionHex = *hex;
    return auth;
}

}  // namespace server

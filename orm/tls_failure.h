#pragma once
// Why a secure (HTTPS) connection to the register server failed, in words for the user.
#include <string>
#include <string_view>

namespace orm {

// A sentence naming the cause when libcurl's `curlCode` is a failure of TLS: the server's
// certificate did not pass the check (`verifyResult` is OpenSSL's X509_V_* outcome, as
// libcurl reports it), the CA file could not be read, or no secure connection came about.
// Empty for any other outcome.
std::string TlsFailureText(int curlCode, long verifyResult, std::string_view host,
                           std::string_view caFile);

}  // namespace orm

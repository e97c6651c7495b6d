/*
 * Turns libcurl's TLS failure codes into Russian sentences for the user. TlsFailureText picks a
 * sentence by the curl code. Only for a failed peer verification does it ask CertificateProblem to
 * name the certificate fault, using OpenSSL's verification result and the host; curl codes it does
 * not list give an empty text.
 */
#include "orm/tls_failure.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace orm {
namespace {

// What the check found, as the end of "Сертификат сервера не прошел проверку: …". libcurl
// checks the host name itself, after a chain check that passed, and then reports 1.
std::string CertificateProblem(long verifyResult, std::string_view host) {
    switch (verifyResult) {
        // A failed verification whose chain result is OK or unspecified means the chain passed and
        // the host name check failed, so these say the certificate was not issued for the host.
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "он выдан не для адреса " + std::string(host) + ".";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "срок его действия истек.";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "срок его действия еще не наступил (проверьте часы этого компьютера).";
        // Every way of failing to reach a known root is reported as an unknown certification
        // authority.
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "он выдан неизвестным удостоверяющим центром.";
        case X509_V_ERR_CERT_REVOKED:
            return "он отозван.";
        // Any other result is shown by its number.
        default:
            return "ошибка проверки " + std::to_string(verifyResult) + ".";
    }
}

}  // namespace

std::string TlsFailureText(int curlCode, long verifyResult, std::string_view host,
                           std::string_view caFile) {
    switch (curlCode) {
        case CURLE_PEER_FAILED_VERIFICATION:
            return "Сертификат сервера не прошел проверку: " +
                   CertificateProblem(verifyResult, host);
        case CURLE_SSL_CACERT_BADFILE:
            // An empty caFile means the system's own CA certificates were in use, so the message
            // names no file.
            return caFile.empty()
                       ? std::string(
                             "Не удалось прочитать сертификаты удостоверяющих центров "
                             "этого компьютера.")
                       : "Не удалось прочитать сертификат удостоверяющего центра из файла «" +
                             std::string(caFile) + "».";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
            return "Не удалось установить защищенное соединение с сервером: он не отвечает по "
                   "HTTPS или не поддерживает TLS 1.2 и новее.";
        default:
            return {};
    }
}

}  // namespace orm

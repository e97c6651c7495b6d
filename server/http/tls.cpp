/*
 * Loads the server's certificate and private key from PEM files and checks them with GnuTLS before
 * HTTPS is served. Load reads each file whole and refuses a key file that any user may read. It
 * then records a warning when the first certificate is outside its validity period, and loads the
 * pair into scratch credentials to catch a mismatched or unusable key. Every failure returns null
 * with a message in error, and the destructor zeroes the key text.
 */
#include "server/http/tls.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <string.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

namespace server {

const char* const kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:%SERVER_PRECEDENCE";

namespace {

// Far above any certificate chain or key; a larger file is not one.
constexpr std::streamsize kLargestPemFile = 1 << 20;

bool ReadPemFile(const std::string& path, const char* what, std::string& text, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read the TLS ") + what + " " + path + ": " + strerror(errno);
        return false;
    }
    // Read in one piece: a text that grew would leave copies of a key in freed memory.
    text.resize(kLargestPemFile + 1);
    // Reads at most one byte past the cap, so a count above the cap proves the file is larger. For
    // example, a 2 MiB file yields 1 MiB + 1 bytes and is refused.
    file.read(text.data(), kLargestPemFile + 1);
    // A file shorter than the cap sets eof and fail but not bad, so only bad() counts as a read
    // failure.
    text.resize(static_cast<size_t>(file.gcount()));
    if (file.bad() || file.gcount() > kLargestPemFile) {
        error = std::string("the TLS ") + what + " " + path + " is no PEM file";
        return false;
    }
    return true;
}

bool ReadableByAll(const std::string& path) {
    // Only the bit that lets other users read is tested, so group read is allowed. A failed stat
    // yields false.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
}

gnutls_datum_t Datum(const std::string& text) {
    // The datum points into text without copying it, so text must outlive it. The size fits in
    // unsigned because files are capped at 1 MiB.
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned>(text.size())};
}

std::string DateText(time_t time) {
    tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    // The output, such as "2030-01-31 23:59 UTC", has 20 characters and fits the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

// A warning when the file's first certificate, the server's own, is not valid now; empty when
// it is. `error` says so when the file holds no certificate.
std::string ValidityWarningOf(const std::string& pem, const std::string& path, std::string& error) {
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_x509_crt_init(&certificate);
    const gnutls_datum_t data = Datum(pem);
    // PEM import takes the first certificate in the text and ignores the intermediates that follow
    // it.
    const int result = gnutls_x509_crt_import(certificate, &data, GNUTLS_X509_FMT_PEM);
    std::string warning;
    if (result < 0) {
        error = "the TLS certificate " + path +
                " holds no usable certificate: " + gnutls_strerror(result);
    } else {
        const time_t now = std::time(nullptr);
        const time_t from = gnutls_x509_crt_get_activation_time(certificate);
        const time_t until = gnutls_x509_crt_get_expiration_time(certificate);
        // Compares at one-second precision against the system clock. A certificate valid now
        // leaves the warning empty.
        if (until < now)
            warning = "the TLS certificate " + path + " expired on " + DateText(until) +
                      "; clients refuse it";
        else if (from > now)
            warning = "the TLS certificate " + path + " is valid only from " + DateText(from) +
                      "; clients refuse it until then";
    }
    // Runs on both the success and the failure path.
    gnutls_x509_crt_deinit(certificate);
    return warning;
}

// Empty when the key belongs to the certificate and GnuTLS can serve both.
std::string PairProblem(const std::string& certificate, const std::string& key,
                        const TlsFiles& files) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) return "out of memory";
    const gnutls_datum_t certificateData = Datum(certificate), keyData = Datum(key);
    // The pair is loaded only to validate it, and the credentials are freed at once. With no
    // password and no flags, an encrypted key falls through to the generic unusable-key message.
    const int result = gnutls_certificate_set_x509_key_mem2(credentials, &certificateData, &keyData,
                                                            GNUTLS_X509_FMT_PEM, nullptr, 0);
    gnutls_certificate_free_credentials(credentials);
    if (result == GNUTLS_E_CERTIFICATE_KEY_MISMATCH)
        return "the TLS key " + files.key + " does not belong to the certificate " +
               files.certificate;
    if (result < 0)
        return "the TLS key " + files.key +
               " is no usable private key (an unencrypted PEM key "
               "is needed): " +
               gnutls_strerror(result);
    return {};
}

}  // namespace

std::unique_ptr<TlsCredentials> TlsCredentials::Load(const TlsFiles& files, std::string& error) {
    auto credentials = std::make_unique<TlsCredentials>();
    // Short-circuits, so the key is not read when the certificate cannot be.
    if (!ReadPemFile(files.certificate, "certificate", credentials->certificate_, error) ||
        !ReadPemFile(files.key, "key", credentials->key_, error))
        return nullptr;
    // The key is already in key_ here; returning null destroys credentials, and the destructor
    // wipes it.
    if (ReadableByAll(files.key)) {
        error = "the TLS key " + files.key +
                " can be read by every user of this computer; let only the service read it "
                "(e.g. chmod 640, owner root, group velorum)";
        return nullptr;
    }
    // error must be empty on entry, because any text in it is read as a failure below.
    credentials->validityWarning_ =
        ValidityWarningOf(credentials->certificate_, files.certificate, error);
    if (!error.empty()) return nullptr;
    // PairProblem's text replaces error, so an empty result means success.
    error = PairProblem(credentials->certificate_, credentials->key_, files);
    return error.empty() ? std::move(credentials) : nullptr;
}

// explicit_bzero is not removed as a dead store, so the key bytes in the current buffer are
// zeroed.
TlsCredentials::~TlsCredentials() { explicit_bzero(key_.data(), key_.size()); }

}  // namespace server

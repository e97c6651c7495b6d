#pragma once
// HTTPS for the server: the certificate and private key it presents, checked when it starts,
// and the protocol versions and cipher suites it accepts.
#include <memory>
#include <string>

namespace server {

// Paths of PEM files: the server's certificate (followed by any intermediate certificates
// of its chain) and its private key.
struct TlsFiles {
    std::string certificate, key;
};

// GnuTLS priorities: TLS 1.2 and 1.3 only, forward-secret key exchange (ECDHE) and
// authenticated encryption (AES-GCM, ChaCha20-Poly1305), the server's order first.
extern const char* const kTlsPriorities;

// The texts of both files, checked to be a usable certificate and the key that belongs to it.
// The key stays in memory only as long as this object, which wipes it.
class TlsCredentials {
public:
    // Null with a message naming the file when a file cannot be read, holds no PEM data, the
    // key can be read by every user of the computer, or the key and certificate do not match.
    static std::unique_ptr<TlsCredentials> Load(const TlsFiles& files, std::string& error);
    TlsCredentials() = default;  // empty: only Load fills one
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    const std::string& Certificate() const { return certificate_; }
    const std::string& Key() const { return key_; }
    // A warning for the log when the certificate has expired or is not valid yet (clients
    // refuse it then); empty otherwise.
    const std::string& ValidityWarning() const { return validityWarning_; }

private:
    std::string certificate_, key_, validityWarning_;
};

}  // namespace server

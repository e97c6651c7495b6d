#pragma once
// A throwaway certificate authority and the server certificates the HTTPS tests need, made
// once per test program with the openssl command in a temporary folder.
#include <string>

namespace testsupport {

// A PEM certificate and its unencrypted PEM private key.
struct CertificateFiles {
    std::string certificate, key;
};

struct TestCertificates {
    std::string ca;               // the authority the clients are told to trust
    std::string otherCa;          // an authority that signed none of the certificates below
    CertificateFiles server;      // for 127.0.0.1 and localhost, by `ca`; an RSA key
    CertificateFiles wrongHost;   // for 10.0.0.1 and other.example, by `ca`
    CertificateFiles expired;     // for 127.0.0.1 and localhost, by `ca`, expired yesterday
    CertificateFiles selfSigned;  // for 127.0.0.1 and localhost, signed by its own key

    // Made on the first call, removed when the program ends; throws std::runtime_error when
    // openssl fails.
    static const TestCertificates& Get();
};

}  // namespace testsupport

/*
 * Builds throwaway certificate files once per program by running the openssl command into one
 * temporary folder. Two authorities are made first. One RSA server key is then signed by the first
 * authority three times, with different host names and lifetimes, and a separate EC key signs its
 * own certificate. Get keeps the folder and the finished set in function-local statics, so they
 * are made on the first call and removed at exit.
 */
#include "tests/support/test_certificates.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/server_process.h"

namespace testsupport {
namespace {

constexpr const char* kLoopbackNames = "subjectAltName=IP:127.0.0.1,DNS:localhost";

// The folder of the files; removed with the program's static objects.
class Folder {
public:
    Folder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal; path_ then holds the folder it created.
        char pattern[] = "/tmp/velorum-certificates-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~Folder() {
        // The error_code overload swallows failures, so removal during static destruction cannot
        // throw.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void OpenSsl(const std::vector<std::string>& args) {
    std::string output;
    // A nonzero exit becomes an exception naming the subcommand (the first argument) with
    // openssl's combined output; Get lets it escape.
    if (RunProgram("openssl", args, "", &output) != 0)
        throw std::runtime_error("openssl " + args.front() + " failed: " + output);
}

// An elliptic-curve key, quick to make; RSA where a test needs the most common kind.
std::string NewKey(const Folder& folder, const std::string& name, bool rsa = false) {
    const std::string key = folder.File(name + ".key");
    OpenSsl({"genpkey", "-algorithm", rsa ? "RSA" : "EC", "-pkeyopt",
             rsa ? "rsa_keygen_bits:2048" : "ec_paramgen_curve:P-256", "-out", key});
    return key;
}

std::string NewAuthority(const Folder& folder, const std::string& name) {
    const std::string key = NewKey(folder, name), certificate = folder.File(name + ".crt");
    OpenSsl({"req", "-x509", "-new", "-key", key, "-out", certificate, "-days", "30", "-subj",
             "/CN=Velorum test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    return certificate;
}

// A certificate for `key` with the names of `extensions`, signed by the authority `ca`
// (its key beside it) and valid for `days` (-1: expired yesterday).
std::string Sign(const Folder& folder, const std::string& name, const std::string& key,
                 const std::string& ca, const std::string& names, int days) {
    const std::string request = folder.File(name + ".csr"), extensions = folder.File(name + ".ext"),
                      certificate = folder.File(name + ".crt");
    // The extension file holds the given subjectAltName line plus serverAuth usage, and x509 reads
    // it through -extfile.
    std::ofstream(extensions) << names << "\nextendedKeyUsage=serverAuth\n";
    OpenSsl({"req", "-new", "-key", key, "-out", request, "-subj", "/CN=" + name});
    // The authority's key is found by replacing the last four characters, its ".crt", with ".key":
    // NewAuthority(folder, "ca") wrote ca.key and ca.crt side by side, so .../ca.crt gives
    // .../ca.key.
    const std::string caKey = ca.substr(0, ca.size() - 4) + ".key";
    OpenSsl({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
             certificate, "-days", std::to_string(days), "-extfile", extensions});
    return certificate;
}

}  // namespace

const TestCertificates& TestCertificates::Get() {
    // Declared before the certificates, so it is built first and, because statics are destroyed in
    // reverse order, removed only after them.
    static const Folder folder;
    static const TestCertificates certificates = [] {
        TestCertificates made;
        made.ca = NewAuthority(folder, "ca");
        made.otherCa = NewAuthority(folder, "other-ca");
        // One RSA key is shared by server, wrongHost and expired, so those three differ only in
        // host names and validity.
        const std::string key = NewKey(folder, "server", true);
        made.server = {Sign(folder, "server", key, made.ca, kLoopbackNames, 30), key};
        made.wrongHost = {Sign(folder, "wrong-host", key, made.ca,
                               "subjectAltName=IP:10.0.0.1,DNS:other.example", 30),
                          key};
        made.expired = {Sign(folder, "expired", key, made.ca, kLoopbackNames, -1), key};
        made.selfSigned.key = NewKey(folder, "self-signed");
        made.selfSigned.certificate = folder.File("self-signed.crt");
        OpenSsl({"req", "-x509", "-new", "-key", made.selfSigned.key, "-out",
                 made.selfSigned.certificate, "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                 kLoopbackNames});
        return made;
    }();
    return certificates;
}

}  // namespace testsupport

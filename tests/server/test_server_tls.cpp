// HTTPS: the register served over TLS 1.2 and 1.3 only, with the certificate and key checked
// when the server starts; clients that speak too old a protocol, too weak a cipher suite or
// plain HTTP are refused, and one that never finishes its handshake is cut off.
#include <sys/stat.h>

#include <fstream>

#include "tests/server/fixture.h"
#include "tests/server/raw_socket.h"
#include "tests/support/test_certificates.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;
using testsupport::TestCertificates;

// Serves with the given certificate and key, and hands the test CA to the test clients so they
// verify the server's chain.
testsupport::ServerTls Served(const testsupport::CertificateFiles& files) {
    return {files.certificate, files.key, TestCertificates::Get().ca};
}

// Reads the whole file into one string; a file that cannot be opened gives an empty string, so a
// search in it simply finds nothing.
std::string TextOf(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string ServerLog(const ServerProcess& server) { return TextOf(server.Dir() + "/server.log"); }

class TlsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The one-second request deadline lets the stalled-handshake test expect each connection
        // cut within 2.5 seconds, with 1.5 seconds of slack.
        server = StartSmallRegister({"--request-timeout-seconds", "1"},
                                    Served(TestCertificates::Get().server));
        ASSERT_TRUE(server);
    }
    static void TearDownTestSuite() { server.reset(); }

    // What `openssl s_client` says of a handshake with the server made with `args`.
    static std::string Handshake(const std::vector<std::string>& args) {
        // -brief keeps the report to a few lines such as CONNECTION ESTABLISHED and the protocol
        // version. -verify_return_error makes a certificate that fails against the test CA end the
        // handshake rather than go on.
        std::vector<std::string> all{"s_client",
                                     "-connect",
                                     "127.0.0.1:" + std::to_string(server->Port()),
                                     "-brief",
                                     "-CAfile",
                                     TestCertificates::Get().ca,
                                     "-verify_return_error"};
        all.insert(all.end(), args.begin(), args.end());
        std::string output;
        // The exit status is ignored: each case is judged only by the printed text gathered into
        // output.
        testsupport::RunProgram("openssl", all, "", &output);
        return output;
    }

    static inline std::unique_ptr<ServerProcess> server;
};

TEST_F(TlsServerTest, ServesTheProtocolOverHttpsAndSaysSo) {
    // The startup line names the https scheme, so the log itself tells that TLS is on.
    EXPECT_NE(ServerLog(*server).find(" on https://127.0.0.1:"), std::string::npos);
    auto demo = LoggedIn(*server, "ДЕМО");
    ASSERT_TRUE(demo);
    const HttpResponse patient = demo->Call("GET", "root/Patients/1");
    EXPECT_EQ(patient.status, 200);
    EXPECT_NE(patient.body.find("ИВАНОВ"), std::string::npos);
    // The SQL travels as the body of a GET, so a request carrying a body also crosses the TLS
    // layer.
    EXPECT_EQ(demo->Call("GET", "root", "SELECT count(*) AS n FROM Patients").status, 200);
}

TEST_F(TlsServerTest, OnlyTls12And13WithStrongSuitesAreSpoken) {
    struct Case {
        std::vector<std::string> args;
        const char* accepted;  // the protocol agreed, or nullptr when the server must refuse
    } cases[] = {
        {{"-tls1_3"}, "Protocol version: TLSv1.3"},
        {{"-tls1_2"}, "Protocol version: TLSv1.2"},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, "Protocol version: TLSv1.2"},
        {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, nullptr},
        {{"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, nullptr},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, nullptr},  // no AEAD
        {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, nullptr},     // no forward secrecy
        {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, nullptr},
    };
    for (const Case& test : cases) {
        const std::string said = Handshake(test.args);
        // The last argument names the case in the trace: the cipher, or the protocol switch when
        // no cipher is given.
        SCOPED_TRACE(test.args.back() + ": " + said);
        // The client must have tried: one that cannot offer anything gives up by itself.
        ASSERT_EQ(said.find("no protocols available"), std::string::npos);
        ASSERT_EQ(said.find("no ciphers available"), std::string::npos);
        // An accepted case must both connect and agree on the named version; a refused one must
        // only fail to connect, whatever error openssl prints.
        if (test.accepted) {
            EXPECT_NE(said.find("CONNECTION ESTABLISHED"), std::string::npos);
            EXPECT_NE(said.find(test.accepted), std::string::npos);
        } else {
            EXPECT_EQ(said.find("CONNECTION ESTABLISHED"), std::string::npos);
        }
    }
}

TEST_F(TlsServerTest, PlainHttpOnTheTlsPortGetsNoAnswer) {
    RawSocket plain(server->Port());
    ASSERT_TRUE(plain.Send("GET /root/timestamp HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The plain request is read for three seconds; TLS records or silence hold no HTTP status
    // line.
    EXPECT_EQ(plain.ReadAll(3s).find("HTTP/1.1"), std::string::npos);
    testsupport::HttpClient client("http://127.0.0.1:" + std::to_string(server->Port()) + "/");
    // A client speaking plain HTTP gets no status (0), while the same port still serves the TLS
    // client afterwards.
    EXPECT_EQ(client.Request("GET", "root/timestamp").status, 0);
    EXPECT_EQ(server->Http("GET", "root/timestamp").status, 200);
}

TEST_F(TlsServerTest, AHandshakeThatNeverEndsIsCutAtTheRequestDeadline) {
    // The length 11 is given because the bytes hold zeros, at which a plain C string would end.
    const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    // The empty string stands for a client that connects and sends nothing; both clients must be
    // cut by the one-second deadline.
    for (const std::string& sent : {std::string(), partialHello}) {
        RawSocket stalled(server->Port());
        ASSERT_TRUE(stalled.Connected());
        if (!sent.empty()) {
            ASSERT_TRUE(stalled.Send(sent));
        }
        EXPECT_TRUE(stalled.ClosedWithin(2500ms)) << sent.size() << " bytes sent";
    }
    // Cutting the stalled clients leaves the server answering others.
    EXPECT_EQ(server->Http("GET", "root/timestamp").status, 200);
}

// A file of `text` that `mode` lets be read.
std::string FileOf(const std::string& text, const std::string& path, mode_t mode) {
    // The temporary stream is flushed and closed at the end of its statement, before chmod sets
    // the mode.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

TEST(TlsServerStart, RefusesCertificatesAndKeysItCannotServe) {
    const TestCertificates& files = TestCertificates::Get();
    ServerProcess server(Options(false, false));
    // The copy of the real key is readable by everyone (0644), so only its mode can be refused;
    // the empty file is private (0600).
    const std::string openKey = FileOf(TextOf(files.server.key), server.Dir() + "/open.key", 0644);
    const std::string emptyFile = FileOf("", server.Dir() + "/empty.pem", 0600);
    struct Case {
        std::vector<std::string> tls;
        const char* message;
    } cases[] = {
        {{"--tls-cert", files.server.certificate}, "give both or neither"},
        {{"--tls-key", files.server.key}, "give both or neither"},
        {{"--tls-cert", files.server.certificate, "--tls-key", server.Dir() + "/none.key"},
         "cannot read the TLS key"},
        {{"--tls-cert", files.server.certificate, "--tls-key", files.selfSigned.key},
         "does not belong to the certificate"},
        {{"--tls-cert", files.server.key, "--tls-key", files.server.key},
         "holds no usable certificate"},
        {{"--tls-cert", emptyFile, "--tls-key", files.server.key}, "holds no usable certificate"},
        {{"--tls-cert", files.server.certificate, "--tls-key", emptyFile},
         "is no usable private key"},
        {{"--tls-cert", "/dev/zero", "--tls-key", files.server.key}, "is no PEM file"},
        {{"--tls-cert", files.server.certificate, "--tls-key", openKey},
         "can be read by every user"},
    };
    for (const Case& test : cases) {
        // Each case must end the serve command with exit status 1 and its own message.
        std::vector<std::string> args{"serve", "--db", server.DbPath(), "--port", "1"};
        args.insert(args.end(), test.tls.begin(), test.tls.end());
        std::string output;
        EXPECT_EQ(server.RunCommand(args, "", &output), 1) << output;
        EXPECT_NE(output.find(test.message), std::string::npos) << output;
        // No PEM header may reach the output, even when the refused file is a key.
        EXPECT_EQ(output.find("-----BEGIN"), std::string::npos) << "key material in the log";
    }
}

TEST(TlsServerStart, WarnsOfAnExpiredCertificateAndTakesTheSettingsFile) {
    const TestCertificates& files = TestCertificates::Get();
    ServerProcess server(Options(false, false));
    const std::string config = server.Dir() + "/velorum-server.conf";
    // The settings file names the expired pair, so the command line carries no TLS option of its
    // own.
    std::ofstream(config) << "tls-cert = " << files.expired.certificate
                          << "\ntls-key = " << files.expired.key << "\n";
    testsupport::ServerOptions options = Options(false, true, {}, {"--config", config});
    options.existingDb = server.DbPath();
    options.tls = testsupport::ServerTls{"", "", files.ca};  // the files come from the settings
    ServerProcess served(options);
    // An expired certificate only warns: the server still starts, naming the file and when it
    // expired.
    EXPECT_NE(ServerLog(served).find("warning: the TLS certificate " + files.expired.certificate +
                                     " expired on"),
              std::string::npos);
    EXPECT_EQ(served.Http("GET", "root/timestamp").status, 0);  // the client refuses it
    testsupport::HttpClient unchecked(served.BaseUrl());
    // A client that does not verify gets 200, so the expired pair is still served.
    EXPECT_EQ(unchecked.Request("GET", "root/timestamp").status, 200);
}

}  // namespace
}  // namespace servertest

// The REST client over HTTPS against a real velorum-server: it works with the CA it is told
// to trust, and refuses every server whose certificate does not pass, saying why in words
// for the user, before it sends anything.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "orm/rest_client.h"
#include "orm/tls_failure.h"
#include "tests/support/server_process.h"
#include "tests/support/test_certificates.h"

using namespace orm;
using testsupport::CertificateFiles;
using testsupport::ServerProcess;
using testsupport::TestCertificates;

namespace {

// ServeWith registers this Cyrillic login on every server, and each client logs in with it, so a
// non-ASCII name and password travel over TLS.
const std::string kUser = "ТЕСТ";
const std::string kPassword = "Пароль1";

// Builds a server holding one MO, one user, one diagnosis and one patient, then starts it. served
// chooses the certificate the server presents, and nullptr makes it serve plain HTTP. The server
// is created stopped (start = false) so the rows are in place before Start. The ID returned by
// AddMO goes into the patient's MO column.
std::unique_ptr<ServerProcess> ServeWith(const CertificateFiles* served) {
    testsupport::ServerOptions options;
    options.start = false;
    // The third member is the test CA, the same file the trusting clients are given.
    if (served) options.tls = {served->certificate, served->key, TestCertificates::Get().ca};
    auto server = std::make_unique<ServerProcess>(options);
    const int64_t mo = server->AddMO("ГБУЗ \"Тестовый ПНД\"", kUser);
    server->AddUser(kUser, kPassword, "User");
    server->ExecSql(
        "INSERT INTO Diagnose (ID, Code, \"Desc\") VALUES (1, 'F10.2', 'Синдром зависимости');"
        "INSERT INTO Patients (Fam, Im, Sex, Dr, MO, Uchet, DS) VALUES ('ИВАНОВ', 'ИВАН', 'М', "
        "'1970-01-02', " +
        std::to_string(mo) + ", 1, 1)");
    server->Start();
    return server;
}

// Connects to the given host on the server's port. An empty caFile is the setup the cases below
// call "system CAs only".
RestClient ClientOf(const ServerProcess& server, const std::string& host, bool tls,
                    const std::string& caFile) {
    RestClientOptions options;
    options.tls = tls;
    options.caFile = caFile;
    return RestClient(host, std::to_string(server.Port()), CreateModel(), options);
}

TEST(RestClientTls, WorksOverHttpsWithTheCaItTrusts) {
    const auto server = ServeWith(&TestCertificates::Get().server);
    // Both the IP address and the name are tried, so the served certificate must match each of
    // them for this test to pass.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        RestClient client = ClientOf(*server, host, true, TestCertificates::Get().ca);
        ASSERT_TRUE(client.ServerTimestampSynchronize()) << client.LastError();
        ASSERT_TRUE(client.SetUser(kUser, kPassword)) << client.LastError();
        const auto patients = client.ExecuteList("SELECT ID, Fam FROM Patients");
        ASSERT_TRUE(patients);
        EXPECT_EQ(patients->RowCount(), 1);
        // Row 0 of a result table is its header, so (1, 1) is the Fam of the single patient.
        EXPECT_EQ(patients->Get(1, 1), "ИВАНОВ");
        // A successful exchange leaves no TLS error text behind.
        EXPECT_TRUE(client.LastTlsError().empty());
    }
}

TEST(RestClientTls, RefusesServersItCannotTrustAndSaysWhy) {
    const TestCertificates& files = TestCertificates::Get();
    // Each case pairs a served certificate and a client setting with a fragment expected in the
    // Russian TLS error text.
    struct Case {
        const char* name;
        const CertificateFiles* served;  // nullptr: plain HTTP
        bool tls;
        std::string caFile;
        const char* tlsError;  // "": no answer, but no fault of TLS
    } cases[] = {
        {"unknown CA", &files.server, true, files.otherCa, "неизвестным удостоверяющим центром"},
        {"system CAs only", &files.server, true, "", "неизвестным удостоверяющим центром"},
        {"self-signed", &files.selfSigned, true, files.ca, "неизвестным удостоверяющим центром"},
        {"wrong host", &files.wrongHost, true, files.ca, "выдан не для адреса 127.0.0.1"},
        {"expired", &files.expired, true, files.ca, "срок его действия истек"},
        {"unreadable CA file", &files.server, true, "/nonexistent/ca.pem",
         "из файла «/nonexistent/ca.pem»"},
        {"server speaks plain HTTP", nullptr, true, files.ca, "защищенное соединение"},
        {"client speaks plain HTTP", &files.server, false, "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh server, so every certificate is served by its own process.
        const auto server = ServeWith(test.served);
        RestClient client = ClientOf(*server, "127.0.0.1", test.tls, test.caFile);
        EXPECT_FALSE(client.ServerTimestampSynchronize());
        EXPECT_FALSE(client.SetUser(kUser, kPassword));
        // Status 0 means no HTTP status was received, the plain-HTTP client's case included.
        EXPECT_EQ(client.LastStatus(), 0);
        // find of an empty fragment returns 0, so for the plain-HTTP client this check always
        // passes. The next line is the one that demands that its TLS text stays empty.
        EXPECT_NE(client.LastTlsError().find(test.tlsError), std::string::npos)
            << client.LastTlsError();
        EXPECT_EQ(client.LastTlsError().empty(), std::string(test.tlsError).empty());
        if (!client.LastTlsError().empty()) {
            // When TLS is the cause, the general error shown to the user is that same text.
            EXPECT_EQ(client.LastError(), client.LastTlsError());
        }
    }
}

// TlsFailureText turns a curl code and an OpenSSL verify result into words. The host сервер.мо is
// passed in so that it can appear in the wrong-host message.
TEST(TlsFailureText, NamesTheCauseOfEachFailure) {
    struct Case {
        int code;
        // Only the CURLE_PEER_FAILED_VERIFICATION cases give a verify result; the other codes pass
        // 0.
        long verifyResult;
        const char* caFile;
        const char* text;  // "": no fault of TLS
    } cases[] = {
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_HAS_EXPIRED, "",
         "срок его действия истек"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_NOT_YET_VALID, "", "еще не наступил"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_UNSPECIFIED, "", "не для адреса сервер.мо"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_HOSTNAME_MISMATCH, "", "не для адреса"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_REVOKED, "", "он отозван"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_INVALID_PURPOSE, "", "ошибка проверки 26"},
        {CURLE_SSL_CACERT_BADFILE, 0, "", "удостоверяющих центров этого компьютера"},
        {CURLE_SSL_CONNECT_ERROR, 0, "", "не поддерживает TLS 1.2"},
        {CURLE_COULDNT_CONNECT, 0, "", ""},
        {CURLE_OPERATION_TIMEDOUT, 0, "", ""},
        {CURLE_OK, 0, "", ""},
    };
    // X509_V_ERR_UNSPECIFIED is expected to read as a wrong host naming сервер.мо.
    // X509_V_ERR_INVALID_PURPOSE has no words of its own and shows as its numeric code 26.
    // Connection failures, timeouts and CURLE_OK give no text at all.
    for (const Case& test : cases) {
        const std::string text =
            TlsFailureText(test.code, test.verifyResult, "сервер.мо", test.caFile);
        EXPECT_NE(text.find(test.text), std::string::npos) << test.code << ": " << text;
        // As in the previous test, this is the check that keeps non-TLS codes silent, since find
        // of an empty fragment always matches.
        EXPECT_EQ(text.empty(), std::string(test.text).empty()) << test.code;
    }
}

}  // namespace

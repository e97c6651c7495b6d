#pragma once
// A small register served by a real velorum-server, shared by the server tests.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/server_process.h"

namespace servertest {

using testsupport::Encode;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
using testsupport::Session;

// Two organisations (1 "ДЕМО", 37 "ИТОГ"), their users (37's a regional account, which reads
// the whole register), an administrator, the export account, a guest and a user of the User
// group without an organisation.
inline const std::vector<std::string> kSmallRegister{
    "INSERT INTO MO (ID, Name, FullName, Login) VALUES (1,'Демо','Демонстрационная МО','ДЕМО'),"
    "(37,'Итог','Областной диспансер','ИТОГ')",
    "INSERT INTO Uchet (Name, Abbr) VALUES ('Д-учет','Д'),('Архивный','А')",
    "INSERT INTO Reason (Name) VALUES ('Выздоровление')",
    "INSERT INTO Diagnose (Code, Desc) VALUES ('F10.2','Синдром зависимости от алкоголя'),"
    "('Z03.2','Наблюдение')",
    "INSERT INTO Patients (ID, SS, Fam, Im, Ot, Sex, Dr, MO, Uchet, Reason, DS, Uchet_vzat, "
    "Uchet_snat, Input) VALUES "
    "(1,'112-233-445 95','ИВАНОВ','ИВАН','ИВАНОВИЧ','М','1970-05-06',1,1,0,1,'2001-02-03','',"
    "'2024-01-02T10:11:12'),"
    "(2,'','ПЕТРОВА','АННА','СЕРГЕЕВНА','Ж','1980-01-02',37,2,1,1,'2005-06-07','2020-03-04',"
    "'2024-01-02T10:11:12'),"
    "(3,'','СИДОРОВ','ПЁТР','','М','1990-09-09',1,1,0,2,'2010-10-10','','2024-05-06T07:08:09')",
    "INSERT INTO Options (Name, Value) VALUES ('Version','1')",
};

struct Account {
    const char *logon, *password, *group;
};
inline const Account kAccounts[] = {
    {"Admin", "admin-pass", "Admin"}, {"ДЕМО", "DEMO", "User"},    {"ИТОГ", "ITOG", "Region"},
    {"ЭКС", "EXPORT", "Export"},      {"Гость", "guest", "Guest"}, {"Оператор", "op", "User"},
};

// Server options without the designated-initializer warnings of partial aggregates.
inline testsupport::ServerOptions Options(bool demo, bool start,
                                          std::vector<std::string> fixtureSql = {},
                                          std::vector<std::string> serveArgs = {}) {
    testsupport::ServerOptions options;
    options.demo = demo;
    options.start = start;
    options.fixtureSql = std::move(fixtureSql);
    options.serveArgs = std::move(serveArgs);
    return options;
}

inline std::unique_ptr<ServerProcess> StartSmallRegister(
    std::vector<std::string> serveArgs = {}, std::optional<testsupport::ServerTls> tls = {}) {
    auto server = std::make_unique<ServerProcess>(
        testsupport::ServerOptions{.demo = false,
                                   .fixtureSql = kSmallRegister,
                                   .serveArgs = std::move(serveArgs),
                                   .start = false,
                                   .tls = std::move(tls)});
    for (const Account& account : kAccounts)
        if (!server->AddUser(account.logon, account.password, account.group)) return nullptr;
    server->Start();
    return server;
}

inline std::unique_ptr<Session> LoggedIn(const ServerProcess& server, const char* logon) {
    for (const Account& account : kAccounts) {
        if (std::string(account.logon) != logon) continue;
        auto session = std::make_unique<Session>(server.BaseUrl(), account.logon, account.password,
                                                 "", server.CaFile());
        if (session->Login()) return session;
    }
    ADD_FAILURE() << "cannot log in as " << logon;
    return nullptr;
}

// A suite on the small register, with the administrator, organisation 1 ("ДЕМО", which reads
// its own patients) and the regional account ("ИТОГ", which reads them all) signed in afresh
// for each test. Suites run one after another, so they may share the one server slot.
class SmallRegisterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = StartSmallRegister();
        ASSERT_TRUE(server);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        admin = LoggedIn(*server, "Admin");
        demo = LoggedIn(*server, "ДЕМО");
        total = LoggedIn(*server, "ИТОГ");
        ASSERT_TRUE(admin && demo && total);
    }
    static inline std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Session> admin, demo, total;
};

// Every row of every table but the users', as one text: equal snapshots mean nothing changed.
inline std::string Snapshot(const ServerProcess& server) {
    std::string all;
    for (const char* sql :
         {"SELECT group_concat(ID||'|'||coalesce(SS,'')||'|'||Fam||'|'||coalesce(MO,'')||'|'||"
          "coalesce(Dr,'')||'|'||coalesce(Uchet_snat,''), ';') FROM Patients",
          "SELECT group_concat(ID||'|'||Name||'|'||coalesce(Login,''), ';') FROM MO",
          "SELECT group_concat(ID||'|'||Code, ';') FROM Diagnose",
          "SELECT group_concat(ID||'|'||Name, ';') FROM Uchet",
          "SELECT group_concat(ID||'|'||Name||'|'||Value, ';') FROM Options",
          "SELECT group_concat(ID||'|'||LogonName||'|'||PasswordHashHexa||'|'||GroupRights, ';') "
          "FROM AuthUser",
          "SELECT group_concat(ID||'|'||Ident||'|'||AccessRights, ';') FROM AuthGroup"})
        all += server.QueryText(sql) + "\n";
    return all;
}

inline rapidjson::Document Json(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

}  // namespace servertest

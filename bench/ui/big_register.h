#pragma once
// The large register of the client benchmarks: 1 000 000 patients with plausible names, the
// first 100 000 in organisation 7, whose user "ТЕСТ" logs in; built straight into the
// database file of a server that is not serving yet.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"

namespace bench {

constexpr int kRegister = 1000000;
constexpr int kOrganisationPatients = 100000;
constexpr int kMO = 7;
inline constexpr char kLogin[] = "ТЕСТ";
inline constexpr char kPassword[] = "BENCH-PASSWORD";

// A register of plausible capitals-only names, every combination of surname, first name and
// patronymic present, and addresses: organisation 7 holds the first 100 000 patients, nine
// others the rest.
inline std::vector<std::string> RegisterSql() {
    const std::string surnames =
        R"(["ИВАНОВ","ПЕТРОВ","СИДОРОВ","СМИРНОВ","КУЗНЕЦОВ","ПОПОВ","ВАСИЛЬЕВ","СОКОЛОВ",)"
        R"("МИХАЙЛОВ","НОВИКОВ","ФЕДОРОВ","МОРОЗОВ","ВОЛКОВ","АЛЕКСЕЕВ","ЛЕБЕДЕВ","СЕМЕНОВ",)"
        R"("ЕГОРОВ","ПАВЛОВ","КОЗЛОВ","СТЕПАНОВ","НИКОЛАЕВ","ОРЛОВ","АНДРЕЕВ","МАКАРОВ",)"
        R"("НИКИТИН","ЗАХАРОВ","ЗАЙЦЕВ","СОЛОВЬЕВ","БОРИСОВ","ЯКОВЛЕВ","ГРИГОРЬЕВ","РОМАНОВ",)"
        R"("ВОРОБЬЕВ","СЕРГЕЕВ","КУЗЬМИН","ФРОЛОВ","АЛЕКСАНДРОВ","ДМИТРИЕВ","КОРОЛЕВ","ГУСЕВ"])";
    const std::string names =
        R"(["АЛЕКСАНДР","СЕРГЕЙ","ВЛАДИМИР","ЕЛЕНА","ТАТЬЯНА","АНДРЕЙ","АЛЕКСЕЙ","ОЛЬГА",)"
        R"("НАТАЛЬЯ","ДМИТРИЙ","ИРИНА","ПЕТР","НИКОЛАЙ","АННА","МИХАИЛ","СВЕТЛАНА"])";
    const std::string patronymics =
        R"(["АЛЕКСАНДРОВИЧ","СЕРГЕЕВНА","ВЛАДИМИРОВИЧ","ИВАНОВНА","ПЕТРОВИЧ","НИКОЛАЕВНА",)"
        R"("МИХАЙЛОВИЧ","ВИКТОРОВНА","ЮРЬЕВИЧ","ПАВЛОВНА","АНАТОЛЬЕВИЧ","ДМИТРИЕВНА"])";
    const std::string organisation =
        "CASE WHEN x <= " + std::to_string(kOrganisationPatients) + " THEN 7 ELSE 8 + x % 9 END";
    const std::string snils =
        "printf('%03d-%03d-%03d %02d', x * 7919 % 1000, x / 1000 % 1000, x % 997, x % 100)";
    const std::string surname = "json_extract('" + surnames +
                                "', '$[' || (x % 40) || ']') || "
                                "CASE x % 7 WHEN 0 THEN 'А' ELSE '' END";
    const std::string name = "json_extract('" + names + "', '$[' || (x / 40 % 16) || ']')";
    const std::string patronymic =
        "json_extract('" + patronymics + "', '$[' || (x / 640 % 12) || ']')";
    // 40 districts, 1 500 settlements, 20 000 streets.
    const std::string address =
        "'РАЙОН ' || (x % 40), 'ПОСЕЛОК ' || (x % 1500), 'УЛИЦА ' || (x * 7 % 20000)";
    return {
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10) "
        "INSERT INTO MO (ID, Name, Login) SELECT 6 + x, 'МО ' || x, "
        "CASE x WHEN 1 THEN 'ТЕСТ' ELSE 'МО' || x END FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) "
        "INSERT INTO Diagnose (ID, Code, Desc) SELECT x, 'F' || (x / 10) || '.' || (x % 10), "
        "'' FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(kRegister) +
            ") INSERT INTO Patients (MO, SS, Fam, Im, Ot, Sex, Dr, DS, Uchet_vzat, Uchet_snat, "
            "Region, Locality, Street) SELECT " +
            organisation + ", " + snils + ", " + surname + ", " + name + ", " + patronymic +
            ", CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, "
            "date('1930-01-01', '+' || (x % 30000) || ' days'), 1 + x % 600, "
            "date('2000-01-01', '+' || (x % 8000) || ' days'), "
            "CASE WHEN x % 5 = 0 THEN date('2019-01-01', '+' || (x % 1500) || ' days') "
            "ELSE '' END, " +
            address + " FROM n",
    };
}

// Fills the register with the server's indexes of Patients dropped and then built again, which
// is many times faster than keeping them up to date row by row.
inline void FillRegister(const testsupport::ServerProcess& server) {
    const std::string indexes = server.QueryText(
        "SELECT group_concat(sql, ';') FROM sqlite_master WHERE type = 'index' AND "
        "tbl_name = 'Patients' AND sql IS NOT NULL");
    const std::string names = server.QueryText(
        "SELECT group_concat('DROP INDEX ' || name, ';') FROM sqlite_master WHERE type = "
        "'index' AND tbl_name = 'Patients' AND sql IS NOT NULL");
    server.ExecSql(names);
    for (const std::string& sql : RegisterSql()) server.ExecSql(sql);
    server.ExecSql(indexes);
}

// A stopped server with the register and the organisation's user; Start() serves it.
inline std::unique_ptr<testsupport::ServerProcess> BuildRegister() {
    testsupport::ServerOptions options;
    options.start = false;
    auto server = std::make_unique<testsupport::ServerProcess>(options);
    FillRegister(*server);
    server->AddUser(kLogin, kPassword, "User");
    return server;
}

}  // namespace bench

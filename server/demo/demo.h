#pragma once
// The demo register: organisations, categories, reasons, ICD-10 chapter V with a few Z
// codes, a few thousand patients per organisation and the demo accounts.
#include <sqlite3.h>

#include <string>
#include <vector>

namespace server {

// An organisation's account the demo register made with a random password.
struct DemoPassword {
    std::string login, password;
};

// Fills a freshly created schema in one transaction: the same organisations and patients each
// time (fixed seed), but the organisations' passwords other than the documented demo accounts'
// drawn from the system's random source, which it hands back. Throws SqlError.
std::vector<DemoPassword> FillDemo(sqlite3* db);

}  // namespace server

#pragma once
// The demo register: organisations, categories, reasons, ICD-10 chapter V with a few Z
// codes, a few thousand patients per organisation and the demo accounts.
#include <sqlite3.h>

namespace server {

// Fills a freshly created schema in one transaction; deterministic (fixed seed).
// Throws SqlError.
void FillDemo(sqlite3* db);

}  // namespace server

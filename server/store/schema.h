#pragma once
// The register's schema: the eight tables as framework servers create them, and the numbered
// migrations that bring a register, made by `init` or by a framework server, up to this
// server's version. Migrations only add (indexes, rows, tables, columns); they never change
// or drop what a framework server relies on, so the file stays servable by one.
#include <sqlite3.h>

#include <string>
#include <vector>

namespace server {

struct Migration {
    const char* summary;                  // what it adds, in words, for the operator
    std::vector<const char*> statements;  // run in this order, in one transaction
};

// The n-th migration (counted from 1) brings a register to schema version n.
const std::vector<Migration>& Migrations();
int LatestSchemaVersion();

// The schema version kept in the database file (0 for a register made by a framework server).
int SchemaVersion(sqlite3* db);

// Creates the eight tables of the model, in one transaction, at schema version 0. The
// database must be empty.
void CreateTables(sqlite3* db);

// Runs one migration and records its version, in one transaction: all of it or nothing.
void ApplyMigration(sqlite3* db, int version);

}  // namespace server

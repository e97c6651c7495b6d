#include "server/store/schema.h"

#include "orm/model.h"
#include "server/store/database.h"
#include "server/store/transaction.h"

namespace server {
namespace {

std::string ColumnType(orm::FieldKind kind) {
    switch (kind) {
        case orm::FieldKind::Text:
            return "TEXT COLLATE SYSTEMNOCASE";
        case orm::FieldKind::DateTime:
            return "TEXT COLLATE ISO8601";
        case orm::FieldKind::Integer:
            return "INTEGER";
        case orm::FieldKind::Blob:
            return "BLOB";
    }
    return "TEXT";
}

}  // namespace

// Append a migration to add to the schema; never edit or reorder one that has been released.
// Each statement must also suit a register that already holds what it adds (a framework
// server's own index, a group made by hand): hence IF NOT EXISTS and WHERE NOT EXISTS.
// Indexes keep the collations of their columns, which framework servers register too.
const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> migrations{
        {"the indexes of the log-in, the list, the search and the statistics report, and the "
         "default groups",
         {
             "CREATE UNIQUE INDEX IF NOT EXISTS IndexAuthUserLogonName ON AuthUser(LogonName)",
             "CREATE INDEX IF NOT EXISTS IndexAuthUserGroupRights ON AuthUser(GroupRights)",
             "CREATE UNIQUE INDEX IF NOT EXISTS IndexAuthGroupIdent ON AuthGroup(Ident)",
             "CREATE INDEX IF NOT EXISTS IndexMOLogin ON MO(Login)",
             "CREATE INDEX IF NOT EXISTS IndexDiagnoseCode ON Diagnose(Code)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMO ON Patients(MO)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsName ON Patients(Fam, Im, Ot)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsSS ON Patients(SS)",
             // The list's search: the organisation's patients by name or SNILS prefix, in that
             // order. The birth date at the end also serves the statistics' count of distinct
             // persons.
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOName ON Patients(MO, Fam, Im, Ot, Dr)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOSS ON Patients(MO, SS)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsDS ON Patients(DS)",
             // The statistics report compares dates by day, per organisation and over the
             // whole register; each index carries the column itself too, so that counting
             // needs no table row.
             "CREATE INDEX IF NOT EXISTS IndexPatientsMODr ON Patients(MO, Date(Dr), Dr)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOUchetVzat ON "
             "Patients(MO, Date(Uchet_vzat), Uchet_vzat)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOUchetSnat ON "
             "Patients(MO, Date(Uchet_snat), Uchet_snat)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOLastVisit ON "
             "Patients(MO, Date(Last_visit), Last_visit)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOLastStac ON "
             "Patients(MO, Date(Last_stac), Last_stac)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOInput ON Patients(MO, Date(Input), Input)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMODS ON Patients(MO, DS)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsUchetSnat ON "
             "Patients(Date(Uchet_snat), Uchet_snat, MO)",
             "CREATE INDEX IF NOT EXISTS IndexPatientsInput ON "
             "Patients(Date(Input), Input, Uchet_snat, MO)",
             // Rights text: flags, then GET, POST, PUT, DELETE table lists (our model's
             // numbering: AuthUser 1, AuthGroup 2, MO 3 … Options 8).
             "INSERT INTO AuthGroup (Ident, SessionTimeout, AccessRights) SELECT g.column1, "
             "g.column2, g.column3 FROM (VALUES "
             "('Admin', 10, '47,1-256,0,1-256,0,1-256,0,1-256,0'), "
             "('Supervisor', 60, '46,1-256,0,3-256,0,3-256,0,3-256,0'), "
             "('User', 60, '14,3-256,0,3-256,0,3-256,0,3-256,0'), "
             "('Guest', 60, '0,3-256,0,0,0,0'), "
             "('Export', 60, '0,3-256,0,0,0,0')) g "
             "WHERE NOT EXISTS (SELECT 1 FROM AuthGroup a WHERE a.Ident = g.column1)",
         }},
        {"the indexes of the card's value lists",
         {
             // "distinct trim(<column>)" over the whole register: read from an index, skipping
             // each value's repeats, instead of from every row.
             "CREATE INDEX IF NOT EXISTS IndexPatientsTrimFam ON Patients(trim(Fam))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsTrimIm ON Patients(trim(Im))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsTrimOt ON Patients(trim(Ot))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsTrimRegion ON Patients(trim(Region))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsTrimLocality ON Patients(trim(Locality))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsTrimStreet ON Patients(trim(Street))",
         }},
        {"the audit trail: who added, changed, deleted or opened which patient, append-only",
         {
             // Outside the model, so client SQL reads it only as Admin and no route writes it.
             // Plain types and no custom collations: any SQLite tool can read it.
             "CREATE TABLE IF NOT EXISTS Audit (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
             "Time TEXT NOT NULL, LogonName TEXT NOT NULL, MO INTEGER, Address TEXT NOT NULL, "
             "TableName TEXT NOT NULL, RowID INTEGER NOT NULL, "
             "Action TEXT NOT NULL CHECK (Action IN ('add', 'update', 'delete', 'read')), "
             "Changes TEXT NOT NULL DEFAULT '{}')",
             "CREATE INDEX IF NOT EXISTS IndexAuditRow ON Audit(RowID, TableName)",
             "CREATE INDEX IF NOT EXISTS IndexAuditLogonName ON Audit(LogonName)",
             "CREATE TRIGGER IF NOT EXISTS AuditNoUpdate BEFORE UPDATE ON Audit "
             "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END",
             "CREATE TRIGGER IF NOT EXISTS AuditNoDelete BEFORE DELETE ON Audit "
             "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END",
             // INSERT OR REPLACE deletes the row it replaces without the delete trigger.
             "CREATE TRIGGER IF NOT EXISTS AuditNoReplace BEFORE INSERT ON Audit "
             "WHEN EXISTS (SELECT 1 FROM Audit WHERE ID = NEW.ID) "
             "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END",
         }},
        {"the group Region, whose members read the whole register",
         {
             // The User group's rights: a regional account writes only its own
             // organisation's patients, like any organisation's user.
             "INSERT INTO AuthGroup (Ident, SessionTimeout, AccessRights) "
             "SELECT 'Region', 60, '14,3-256,0,3-256,0,3-256,0,3-256,0' "
             "WHERE NOT EXISTS (SELECT 1 FROM AuthGroup WHERE Ident = 'Region')",
         }},
        {"the audit trail's index of patients, by blocks of 4096 events",
         {
             // Events come in ID order but for any patient. Indexed by patient alone, each
             // would go to a random place, and a large trail would cost the writing of an index
             // page for nearly every card opened. Led by the block of its ID, an event's entry
             // goes among those of the newest block; `audit --patient` looks in each block.
             "DROP INDEX IF EXISTS IndexAuditRow",
             "CREATE INDEX IF NOT EXISTS IndexAuditPatient ON Audit(ID >> 12, RowID)",
         }},
        {"every index of the patients led by the organisation",
         {
             // An organisation's statement walks only its own entries of an index led by MO.
             // An index of the whole register would show its terms other organisations'
             // entries before the scope has looked at the row, and tell by an error or the
             // time what is there. Each index here has an MO-led twin already, but these.
             "DROP INDEX IF EXISTS IndexPatientsName",
             "DROP INDEX IF EXISTS IndexPatientsSS",
             "DROP INDEX IF EXISTS IndexPatientsDS",
             "DROP INDEX IF EXISTS IndexPatientsUchetSnat",
             "DROP INDEX IF EXISTS IndexPatientsInput",
             "DROP INDEX IF EXISTS IndexPatientsTrimFam",
             "DROP INDEX IF EXISTS IndexPatientsTrimIm",
             "DROP INDEX IF EXISTS IndexPatientsTrimOt",
             "DROP INDEX IF EXISTS IndexPatientsTrimRegion",
             "DROP INDEX IF EXISTS IndexPatientsTrimLocality",
             "DROP INDEX IF EXISTS IndexPatientsTrimStreet",
             // The card's value lists, one organisation's distinct values each.
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOTrimFam ON Patients(MO, trim(Fam))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOTrimIm ON Patients(MO, trim(Im))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOTrimOt ON Patients(MO, trim(Ot))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOTrimRegion ON Patients(MO, trim(Region))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOTrimLocality ON "
             "Patients(MO, trim(Locality))",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOTrimStreet ON Patients(MO, trim(Street))",
             // An organisation's statements see the ID as a value, not as the row number, so
             // that none seeks the table itself; this finds their patient by ID instead.
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOID ON Patients(MO, CAST(ID AS INTEGER))",
         }},
        {"how far the audit trail has taken the journal of reads beside the register",
         {
             // One row: the journal file's generation and the offset up to which its events
             // are in Audit, written in the transaction that moves them.
             "CREATE TABLE IF NOT EXISTS AuditJournal (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
             "Generation TEXT NOT NULL, Offset INTEGER NOT NULL)",
         }},
        {"the organisation's name index with every column of the patient list",
         {
             // The list in name order, the clerk's main window, is then read from this index
             // alone, already in order: no table row and no sort.
             "DROP INDEX IF EXISTS IndexPatientsMOName",
             "CREATE INDEX IF NOT EXISTS IndexPatientsMOName ON "
             "Patients(MO, Fam, Im, Ot, Dr, SS, Sex, DS, Uchet_vzat, Uchet_snat)",
         }},
    };
    return migrations;
}

int LatestSchemaVersion() { return static_cast<int>(Migrations().size()); }

int SchemaVersion(sqlite3* db) {
    Statement version(db, "PRAGMA user_version");
    version.Step();
    return static_cast<int>(version.Int(0));
}

void CreateTables(sqlite3* db) {
    const auto model = orm::CreateModel();
    Transaction transaction(db, Transaction::Kind::Write);
    for (const orm::TableDef& table : model->Tables()) {
        std::string sql = "CREATE TABLE " + table.name + " (ID INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const orm::ColumnDef& column : table.columns)
            sql += ", " + column.name + " " + ColumnType(column.kind);
        sql += ")";
        Exec(db, sql.c_str());
    }
    transaction.Commit();
}

void ApplyMigration(sqlite3* db, int version) {
    const Migration& migration = Migrations().at(static_cast<size_t>(version - 1));
    Transaction transaction(db, Transaction::Kind::Write);
    for (const char* statement : migration.statements) Exec(db, statement);
    Exec(db, ("PRAGMA user_version=" + std::to_string(version)).c_str());
    transaction.Commit();
}

}  // namespace server

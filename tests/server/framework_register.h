/*
 * Supplies SQL statements that build a register as a framework server would, and a helper that
 * packs them into server options. FrameworkRegister turns `init` off and hands kFrameworkRegister
 * to the ServerProcess as its fixture SQL, so these statements alone make the tables, index,
 * groups, accounts and sample rows. The caller's `start` flag passes through unchanged.
 */
#pragma once
// A register as a framework server makes it: its table definitions (unique log-on names and
// group names, text columns with its collations), only the indexes those imply plus its index
// of users by group, its default groups and accounts (with the well-known default password
// "synopse"), and a few rows of every table.
#include <string>
#include <vector>

#include "tests/support/server_process.h"

namespace servertest {

// The hash carries its own single quotes, so it can be spliced straight into the VALUES list below
// as an SQL string literal. All three default accounts share it.
inline const std::string kFrameworkDefaultHash =
    "'67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd'";

// The statements run in this order: each table is created before its rows are inserted. No INSERT
// names an ID, so AUTOINCREMENT numbers rows from 1 in insertion order on the fresh tables.
// AuthGroup becomes Admin 1, Supervisor 2, User 3 and Guest 4, which the GroupRights values 1, 2
// and 3 of the accounts refer to. Likewise the patients' MO 1 and 2 and DS 1 and 2 point at the
// first and second rows of MO and Diagnose.
inline const std::vector<std::string> kFrameworkRegister{
    "CREATE TABLE AuthGroup (ID INTEGER PRIMARY KEY AUTOINCREMENT, Ident TEXT COLLATE "
    "SYSTEMNOCASE UNIQUE, SessionTimeout INTEGER, AccessRights TEXT COLLATE SYSTEMNOCASE)",
    "CREATE TABLE AuthUser (ID INTEGER PRIMARY KEY AUTOINCREMENT, LogonName TEXT COLLATE "
    "SYSTEMNOCASE UNIQUE, DisplayName TEXT COLLATE SYSTEMNOCASE, PasswordHashHexa TEXT COLLATE "
    "SYSTEMNOCASE, GroupRights INTEGER, Data BLOB)",
    "CREATE INDEX AuthUserGroupRights ON AuthUser(GroupRights)",
    "CREATE TABLE MO (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT COLLATE WIN32NOCASE, "
    "FullName TEXT COLLATE WIN32CASE, Address TEXT COLLATE SYSTEMNOCASE, Region TEXT COLLATE "
    "SYSTEMNOCASE, Login TEXT COLLATE SYSTEMNOCASE)",
    "CREATE TABLE Diagnose (ID INTEGER PRIMARY KEY AUTOINCREMENT, Code TEXT COLLATE "
    "SYSTEMNOCASE, Desc TEXT COLLATE SYSTEMNOCASE)",
    "CREATE TABLE Reason (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT COLLATE SYSTEMNOCASE)",
    "CREATE TABLE Uchet (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT COLLATE SYSTEMNOCASE, "
    "Abbr TEXT COLLATE SYSTEMNOCASE)",
    "CREATE TABLE Patients (ID INTEGER PRIMARY KEY AUTOINCREMENT, SS TEXT COLLATE SYSTEMNOCASE, "
    "Fam TEXT COLLATE SYSTEMNOCASE, Im TEXT COLLATE SYSTEMNOCASE, Ot TEXT COLLATE SYSTEMNOCASE, "
    "Sex TEXT COLLATE SYSTEMNOCASE, Dr TEXT COLLATE ISO8601, Region TEXT COLLATE SYSTEMNOCASE, "
    "Locality TEXT COLLATE SYSTEMNOCASE, Street TEXT COLLATE SYSTEMNOCASE, House TEXT COLLATE "
    "SYSTEMNOCASE, Flat TEXT COLLATE SYSTEMNOCASE, MO INTEGER, Uchet INTEGER, Reason INTEGER, "
    "DS INTEGER, Last_visit TEXT COLLATE ISO8601, Last_stac TEXT COLLATE ISO8601, Uchet_vzat "
    "TEXT COLLATE ISO8601, Uchet_snat TEXT COLLATE ISO8601, Input TEXT COLLATE ISO8601)",
    "CREATE TABLE Options (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT COLLATE SYSTEMNOCASE, "
    "Value TEXT COLLATE SYSTEMNOCASE)",
    "INSERT INTO AuthGroup (Ident, SessionTimeout, AccessRights) VALUES "
    "('Admin',10,'47,1-256,0,1-256,0,1-256,0,1-256,0'),"
    "('Supervisor',60,'46,1-256,0,3-256,0,3-256,0,3-256,0'),"
    "('User',60,'14,3-256,0,3-256,0,3-256,0,3-256,0'),('Guest',60,'0,3-256,0,0,0,0')",
    "INSERT INTO AuthUser (LogonName, DisplayName, PasswordHashHexa, GroupRights) VALUES "
    "('Admin','Admin'," +
        kFrameworkDefaultHash + ",1),('Supervisor','Supervisor'," + kFrameworkDefaultHash +
        ",2),('User','User'," + kFrameworkDefaultHash + ",3)",
    "INSERT INTO MO (Name, FullName, Login) VALUES ('ДЕМО', 'Яблоко', 'User'), ('Прочая', "
    "'Б', 'Z')",
    "INSERT INTO Diagnose (Code, Desc) VALUES ('F10.2', 'Алкоголь'), ('F20.0', 'Шизофрения')",
    "INSERT INTO Reason (Name) VALUES ('Выздоровление')",
    "INSERT INTO Uchet (Name, Abbr) VALUES ('Д-учет', 'Д')",
    "INSERT INTO Patients (SS, Fam, Im, Ot, Sex, Dr, MO, Uchet, Reason, DS, Uchet_vzat, "
    "Uchet_snat, Input) VALUES "
    "('112-233-445 95','ИВАНОВ','ИВАН','ИВАНОВИЧ','М','1970-05-06',1,1,0,1,'2001-02-03','',"
    "'2024-01-02T10:11:12'),"
    "('','ПЕТРОВА','АННА','','Ж','1980-01-02',2,1,1,2,'2005-06-07','2020-03-04',"
    "'2024-01-02T10:11:12')",
    "INSERT INTO Options (Name, Value) VALUES ('Version','1')",
};

// Options of a ServerProcess whose register is made that way instead of by `init`.
inline testsupport::ServerOptions FrameworkRegister(bool start) {
    testsupport::ServerOptions options;
    options.init = false;
    options.fixtureSql = kFrameworkRegister;
    // With `start` false the caller can still prepare the server, for example with AddUser as
    // StartSmallRegister does, before calling Start itself.
    options.start = start;
    return options;
}

}  // namespace servertest

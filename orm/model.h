#pragma once
// The record model shared by the client and the server: record classes whose fields map
// to the columns of one table each (inherited fields first), and the model of eight tables.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orm/datetime.h"
#include "orm/result_table.h"

namespace orm {

enum class FieldKind { Text, Integer, DateTime, Blob };

// A column of a record object, bound to the member that holds its value. `maxChars` bounds a
// text column's value in characters (Unicode code points): what the clerk's card can hold,
// with room to spare. The server refuses longer values; 0 for the columns of other kinds.
struct Field {
    std::string_view name;
    std::variant<std::string*, int32_t*, TDateTime*> value;
    FieldKind kind;
    size_t maxChars;
};

struct ColumnDef {
    std::string name;
    FieldKind kind;
    size_t maxChars = 0;  // of a text column; 0 for the others
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;  // without ID
    // Index of a column, letter case ignored; -1 when absent.
    int FindColumn(std::string_view column) const;
};

class TSQLRecord {
public:
    virtual ~TSQLRecord();
    int64_t ID = 0;

    virtual std::string_view TableName() const = 0;
    // Every column, inherited ones first, in declaration order.
    virtual std::vector<Field> Fields() = 0;
    virtual std::unique_ptr<TSQLRecord> CreateEmpty() const = 0;

    TableDef Describe();
    Field* FindField(std::vector<Field>& fields, std::string_view name) const;

    // Iteration over a result table (row 0 holds the column names): each FillOne reads
    // the next row into the columns whose names the table carries.
    void FillPrepare(std::unique_ptr<TSQLTable> table);
    bool FillOne();
    // Reads row `row` (1..RowCount()) of a result table into the matching columns.
    void FillRow(const TSQLTable& table, int row);
    void FillRewind();
    void FillClose();
    const TSQLTable* FillTable() const { return fillTable_.get(); }

private:
    std::unique_ptr<TSQLTable> fillTable_;
    int fillRow_ = 0;
};

// Text form of a field value as it travels in result tables; dates in ISO 8601.
std::string FieldText(const Field& field);
void SetFieldText(const Field& field, std::string_view text);

class TSQLAuthUser : public TSQLRecord {
public:
    std::string LogonName, DisplayName, PasswordHashHexa;
    int32_t GroupRights = 0;
    std::string Data;
    std::string_view TableName() const override { return "AuthUser"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

class TSQLAuthGroup : public TSQLRecord {
public:
    std::string Ident;
    int32_t SessionTimeout = 0;
    std::string AccessRights;
    std::string_view TableName() const override { return "AuthGroup"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

// Personal data of a person; never a table of its own. The columns, in their order:
class TSQLPerson : public TSQLRecord {
public:
    std::string SS;        // SNILS, the insurance number, as typed (masked or eleven digits)
    std::string Fam;       // surname, in capitals
    std::string Im;        // first name, in capitals
    std::string Ot;        // patronymic, in capitals
    std::string Sex;       // "М" male, "Ж" female
    TDateTime Dr = 0;      // date of birth
    std::string Region;    // district of the address
    std::string Locality;  // settlement of the address
    std::string Street;    // street of the address
    std::string House;     // house number
    std::string Flat;      // flat number
    std::vector<Field> Fields() override;
};

// A patient under dispensary observation: the person's columns, then these.
class TSQLPatients : public TSQLPerson {
public:
    int32_t MO = 0;      // id of the organisation (table MO) that keeps the patient
    int32_t Uchet = 0;   // id of the register category (table Uchet); 0 none chosen
    int32_t Reason = 0;  // id of the reason of removal from the register (table Reason); 0 none
    int32_t DS = 0;      // id of the diagnosis (table Diagnose)
    TDateTime Last_visit = 0;  // date of the last visit
    TDateTime Last_stac = 0;   // date of the last inpatient treatment
    TDateTime Uchet_vzat = 0;  // date taken onto the register
    TDateTime Uchet_snat = 0;  // date removed from the register; 0 while on it
    TDateTime Input = 0;       // date and time of the card's last save
    std::string_view TableName() const override { return "Patients"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

// A medical organisation taking part in the register.
class TSQLMO : public TSQLRecord {
public:
    std::string Name;      // short name, shown in lists and exports
    std::string FullName;  // full name
    std::string Address;
    std::string Region;  // district
    std::string Login;   // the log-on name its user logs in with (table AuthUser)
    std::string_view TableName() const override { return "MO"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

// A register category; "Архивный" marks patients removed from the register.
class TSQLUchet : public TSQLRecord {
public:
    std::string Name;  // the category's name
    std::string Abbr;  // its abbreviation
    std::string_view TableName() const override { return "Uchet"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

// A reason of removal from the register.
class TSQLReason : public TSQLRecord {
public:
    std::string Name;
    std::string_view TableName() const override { return "Reason"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

// An ICD-10 diagnosis.
class TSQLDiagnose : public TSQLRecord {
public:
    std::string Code;  // the ICD code as typed, e.g. F10.2
    std::string Desc;  // its description
    std::string_view TableName() const override { return "Diagnose"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

// A named setting kept on the server.
class TSQLOptions : public TSQLRecord {
public:
    std::string Name, Value;  // the setting's name and its value as text
    std::string_view TableName() const override { return "Options"; }
    std::vector<Field> Fields() override;
    std::unique_ptr<TSQLRecord> CreateEmpty() const override;
};

class TSQLModel {
public:
    TSQLModel(std::string root, std::vector<std::unique_ptr<TSQLRecord>> prototypes);
    const std::string& Root() const { return root_; }
    const std::vector<TableDef>& Tables() const { return tables_; }
    // Position of a table in the model (0-based), letter case ignored; -1 when absent.
    int TableIndex(std::string_view name) const;
    const TableDef* FindTable(std::string_view name) const;
    std::unique_ptr<TSQLRecord> NewRecord(std::string_view table) const;

private:
    std::string root_;
    std::vector<std::unique_ptr<TSQLRecord>> prototypes_;
    std::vector<TableDef> tables_;
};

// The register's model: root "root" and the tables AuthUser, AuthGroup, MO, Diagnose,
// Reason, Uchet, Patients, Options in this order.
std::unique_ptr<TSQLModel> CreateModel();

}  // namespace orm

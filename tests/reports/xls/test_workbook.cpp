// The .xls layer against templates made by another writer (python3-xlwt), read back by an
// independent reader (python3-xlrd) and a structural check of offsets and indexes
// (xls_tool.py beside this file).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "reports/xls/workbook.h"

namespace {

namespace fs = std::filesystem;

// Interpreter through which RunTool starts xls_tool.py; every fixture, dump, validation and
// comparison in these tests goes through it.
constexpr char kPython[] = "/usr/bin/python3";

// Counts days from 30 December 1899 and adds the time as a fraction of a day, which is the serial
// the tests pass to SetDate. For example, Serial(1900, 3, 1) is 61, and hour 9 with minute 30 adds
// 570 / 1440 ≈ 0.3958. Days before the epoch give negative values.
double Serial(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
    using namespace std::chrono;
    const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / 12 / 30};
    return days.count() + (hour * 60 + minute) / 1440.0;
}

// Single-quotes an argument for the shell.
std::string Quote(const std::string& s) {
    // Wraps the argument in single quotes and turns each embedded quote into '\'' (close, escaped
    // quote, reopen). So O'Брайен becomes 'O'\''Брайен', and the shell passes it as one word with
    // no expansion.
    std::string quoted = "'";
    for (const char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadText(const fs::path& file) {
    // Binary mode keeps the bytes as they are, so UTF-8 CSV output is compared byte for byte. A
    // missing file yields an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// status stays -1 when the pipe could not be opened or the tool did not exit normally.
struct ToolResult {
    int status = -1;
    std::string output;
};

// Runs the helper through the shell with each argument quoted. Stderr is merged into the captured
// text, so a failing check's message shows up in the assertion output.
ToolResult RunTool(const std::vector<std::string>& args) {
    std::string command = std::string(kPython) + " " + Quote(XLS_TOOL);
    for (const auto& a : args) command += " " + Quote(a);
    ToolResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    // Reads until fread returns 0 at end of stream. Chunks are only appended, so a UTF-8 sequence
    // split across two buffers is rejoined intact.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status. Only a normal exit yields the tool's exit code; a death by
    // signal counts as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A cell as xlrd sees it: its type (1 text, 2 number, 3 date, 6 blank), number format
// and value (dates as "YYYY-MM-DD hh:mm:ss").
struct Cell {
    // A default Cell{} serves as a placeholder value in maps where only the keys matter.
    int type = 0;
    std::string format, value;
    // The defaulted comparison covers type, format and value, so EXPECT_EQ on cells checks all
    // three.
    bool operator==(const Cell&) const = default;
};
using CellKey = std::tuple<int, int, int>;  // sheet, row, column

// Parsed form of the tool's dump. datemode stays -1 if no M record arrives.
struct Dump {
    int datemode = -1;
    std::vector<std::string> sheets;
    std::map<CellKey, Cell> cells;
    // The key is (sheet, column). The value joins width and format with a space, so one string
    // comparison covers both.
    std::map<std::pair<int, int>, std::string> columns;  // width and format per column
    std::map<CellKey, std::string> rich_text_runs;
};

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits on raw tabs before unescaping, so a tab written as \t inside a value stays within its
// field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(Unescape(field));
    // std::getline yields nothing after a final separator, so a cell record ending in an empty
    // value would lose that field. The extra field restores it, as for the empty text written at
    // row 1, column 10.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

// Dump lines are tab-separated records tagged by their first field: M date mode, S sheet name in
// the third field, W column width and format, R rich-text runs, and C a cell with sheet, row,
// column, type, format and value.
Dump ReadBack(const fs::path& file) {
    const ToolResult r = RunTool({"dump", file.string()});
    // EXPECT rather than ASSERT, so parsing still runs and the later checks report what was
    // actually read.
    EXPECT_EQ(r.status, 0) << r.output;
    Dump dump;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const auto f = SplitTabs(line);
        if (f[0] == "M") dump.datemode = std::stoi(f[1]);
        if (f[0] == "S") dump.sheets.push_back(f[2]);
        if (f[0] == "W") dump.columns[{std::stoi(f[1]), std::stoi(f[2])}] = f[3] + " " + f[4];
        if (f[0] == "R")
            dump.rich_text_runs[{std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3])}] = f[4];
        if (f[0] == "C")
            dump.cells[{std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3])}] =
                Cell{std::stoi(f[4]), f[5], f[6]};
    }
    return dump;
}

// Structural check of a saved file by the helper's validate mode. A nonzero status fails the test
// with the tool's message.
void ExpectValid(const fs::path& file) {
    const ToolResult r = RunTool({"validate", file.string()});
    EXPECT_EQ(r.status, 0) << r.output;
}

// Asks the tool whether the named sheet is the same in both files. Used for sheets the test never
// writes to.
void ExpectSameSheet(const fs::path& a, const fs::path& b, const std::string& sheet) {
    const ToolResult r = RunTool({"same-sheet", a.string(), b.string(), sheet});
    EXPECT_EQ(r.status, 0) << r.output;
}

// Every cell of `before` that was not written is unchanged in `after`.
void ExpectUntouchedCellsKept(const Dump& before, const Dump& after,
                              const std::map<CellKey, Cell>& written) {
    // Written keys are skipped; every other cell must exist in after with the same type, format
    // and value. ASSERT_NE returns only from this helper, so a lost cell ends the comparison but
    // not the calling test.
    for (const auto& [key, cell] : before.cells) {
        if (written.count(key)) continue;
        const auto it = after.cells.find(key);
        ASSERT_NE(it, after.cells.end())
            << "lost cell " << std::get<1>(key) << "," << std::get<2>(key);
        EXPECT_EQ(it->second, cell)
            << "changed cell " << std::get<1>(key) << "," << std::get<2>(key);
    }
    // at() throws if a rich-text cell that was not written has lost its runs, and gtest reports
    // the exception as a test failure.
    for (const auto& [key, runs] : before.rich_text_runs) {
        if (!written.count(key)) {
            EXPECT_EQ(after.rich_text_runs.at(key), runs);
        }
    }
    // Column settings and sheet names are compared whole, so a workbook that gained a sheet cannot
    // pass this helper.
    EXPECT_EQ(after.columns, before.columns);
    EXPECT_EQ(after.sheets, before.sheets);
}

class XlsTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the buffer and creates the directory, so the buffer then
    // holds the unique path.
    void SetUp() override {
        char pattern[] = "/tmp/xls-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Restores the owner's rights on the directory before removal, so remove_all can still
        // delete it if a test narrowed them.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // The tool writes the requested fixture kind into the temporary directory. The path is
    // returned even when that failed, and opening it then fails in turn.
    fs::path Fixture(const std::string& kind) {
        const fs::path file = dir_ / (kind + ".xls");
        const ToolResult r = RunTool({"fixture", kind, file.string()});
        EXPECT_EQ(r.status, 0) << r.output;
        return file;
    }
    // Returns null after a failed expectation carrying Open's message. Callers follow with
    // ASSERT_TRUE and stop there.
    std::unique_ptr<xls::Workbook> OpenOrFail(const fs::path& file) {
        std::string error;
        auto book = xls::Workbook::Open(file, &error);
        EXPECT_TRUE(book) << error;
        return book;
    }
    void SaveOrFail(const xls::Workbook& book, const fs::path& file) {
        std::string error;
        EXPECT_TRUE(book.Save(file, &error)) << error;
    }
    // The names are sorted, so two listings compare equal regardless of directory order. Used to
    // spot leftover files after a failed save.
    std::vector<std::string> FilesInDir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// One write through the API and the cell xlrd must read back.
struct Write {
    // Only the member chosen by kind is used: text for kText, number for the other three kinds.
    int row, col;
    enum Kind { kText, kInteger, kNumber, kDate } kind;
    std::string text;
    double number;
    Cell expected;
};

// Sends one Write to the setter for its kind and reports the coordinates together with any error
// message.
void Apply(xls::Sheet& sheet, const Write& w) {
    std::string error;
    bool ok = false;
    switch (w.kind) {
        case Write::kText:
            ok = sheet.SetText(w.row, w.col, w.text, &error);
            break;
        case Write::kInteger:
            // Integer writes travel as double inside Write, so the cast truncates. The values used
            // are whole and lie within the range a double holds exactly.
            ok = sheet.SetInteger(w.row, w.col, static_cast<std::int64_t>(w.number), &error);
            break;
        case Write::kNumber:
            ok = sheet.SetNumber(w.row, w.col, w.number, &error);
            break;
        case Write::kDate:
            ok = sheet.SetDate(w.row, w.col, w.number, &error);
            break;
    }
    EXPECT_TRUE(ok) << w.row << "," << w.col << ": " << error;
}

TEST_F(XlsTest, FillsTemplateKeepingFormatsAndEverythingElse) {
    const fs::path template_file = Fixture("patients");
    const std::string long_text(300, 'x');
    // Each entry gives row, column, kind, text, number and the cell xlrd should report. Integers
    // read back as floats ("42.0") because xlrd keeps every number as a float. Where the
    // applicable format is not a date format, a date serial reads back as a plain number of type
    // 2, as at row 3 and at column 200.
    const std::vector<Write> writes = {
        // text, Cyrillic and mixed, into a new row
        {1,
         0,
         Write::kText,
         "ГБУЗ «Областной наркологический диспансер» №1",
         0,
         {1, "General", "ГБУЗ «Областной наркологический диспансер» №1"}},
        {1, 1, Write::kText, "O'Брайен-Иванова\tЁлка", 0, {1, "General", "O'Брайен-Иванова\tЁлка"}},
        {1, 2, Write::kInteger, "", 42, {2, "General", "42.0"}},
        {1, 6, Write::kInteger, "", -536870912, {2, "General", "-536870912.0"}},
        {1, 7, Write::kInteger, "", 1099511627776.0, {2, "General", "1099511627776.0"}},
        {1, 8, Write::kNumber, "", 2.5, {2, "General", "2.5"}},
        {1, 9, Write::kText, long_text, 0, {1, "General", long_text}},
        {1, 10, Write::kText, "", 0, {1, "General", ""}},
        // dates take the column's format, a pre-formatted cell's, or the row's
        {1, 3, Write::kDate, "", Serial(1970, 5, 17), {3, "DD.MM.YYYY", "1970-05-17 00:00:00"}},
        {1,
         4,
         Write::kDate,
         "",
         Serial(2021, 3, 1, 9, 30),
         {3, "DD.MM.YYYY HH:MM", "2021-03-01 09:30:00"}},
        {2,
         3,
         Write::kDate,
         "",
         Serial(2021, 3, 1, 9, 30),
         {3, "DD.MM.YYYY HH:MM", "2021-03-01 09:30:00"}},
        {3, 3, Write::kDate, "", 40363.5, {2, "0.00", "40363.5"}},
        {1, 200, Write::kDate, "", 40363.5, {2, "General", "40363.5"}},
        // into the middle of a MULBLANK, over a text and over a number
        {5, 3, Write::kInteger, "", 7, {2, "0.000", "7.0"}},
        {6, 0, Write::kText, "новый текст", 0, {1, "General", "новый текст"}},
        {6, 1, Write::kInteger, "", -7, {2, "General", "-7.0"}},
        // the heading row itself can be rewritten
        {0, 1, Write::kText, "Фамилия пациента", 0, {1, "General", "Фамилия пациента"}},
    };
    auto book = OpenOrFail(template_file);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->SheetCount(), 2);
    xls::Sheet* sheet = book->SheetAt(0);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Name(), "Пациенты");
    for (const Write& w : writes) Apply(*sheet, w);
    std::string error;
    // A serial of 0 means no date. The call succeeds yet leaves the cell absent, which the check
    // after saving confirms.
    EXPECT_TRUE(sheet->SetDate(1, 5, 0, &error)) << error;  // no date: nothing written
    // Cyrillic, spaces and digits in the file name exercise saving to a path that is not plain
    // ASCII.
    const fs::path out = dir_ / "выгрузка на 09-30-00-01-03-2021.xls";
    SaveOrFail(*book, out);

    ExpectValid(out);
    const Dump before = ReadBack(template_file);
    const Dump after = ReadBack(out);
    // The template holds exactly one cell with rich-text runs; ExpectUntouchedCellsKept then
    // checks that those runs survive.
    ASSERT_EQ(before.rich_text_runs.size(), 1u);  // the formatted string of row 8 survives
    std::map<CellKey, Cell> written;
    // All writes go to sheet 0, so every key starts with 0.
    for (const Write& w : writes) written[{0, w.row, w.col}] = w.expected;
    for (const auto& [key, cell] : written) {
        const auto it = after.cells.find(key);
        ASSERT_NE(it, after.cells.end()) << std::get<1>(key) << "," << std::get<2>(key);
        EXPECT_EQ(it->second.type, cell.type) << std::get<1>(key) << "," << std::get<2>(key);
        EXPECT_EQ(it->second.format, cell.format) << std::get<1>(key) << "," << std::get<2>(key);
        EXPECT_EQ(it->second.value, cell.value) << std::get<1>(key) << "," << std::get<2>(key);
    }
    EXPECT_EQ(after.cells.count({0, 1, 5}), 0u);
    // Apart from the written cells, nothing on any sheet may change, including column settings and
    // the sheet list.
    ExpectUntouchedCellsKept(before, after, written);
    // The tool compares the second sheet as a whole.
    ExpectSameSheet(template_file, out, "Справочник");
    // The template itself is never written.
    EXPECT_EQ(ReadBack(template_file).cells, before.cells);
}

TEST_F(XlsTest, FindsSheetByNameIgnoringCaseAndLeavesOtherSheetsAlone) {
    const fs::path template_file = Fixture("statistics");
    auto book = OpenOrFail(template_file);
    ASSERT_TRUE(book);
    // Unknown names and indexes outside 0 to SheetCount() - 1 give null. The fixture has three
    // sheets, so index 3 is already out of range.
    EXPECT_EQ(book->FindSheet("Нет такого"), nullptr);
    EXPECT_EQ(book->SheetAt(3), nullptr);
    EXPECT_EQ(book->SheetAt(-1), nullptr);
    // The lookup ignores case in Cyrillic too. The mixed-case query finds the sheet stored as
    // ВЕЛОРУМ, and Name() reports the stored spelling.
    xls::Sheet* sheet = book->FindSheet("Велорум");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Name(), "ВЕЛОРУМ");
    const std::vector<std::pair<std::string, int>> counts = {
        {"ГБУЗ «Наркологический диспансер»", 1523},
        {"ГБУЗ «Психоневрологический диспансер»", 0},
        {"Negative", -7}};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ASSERT_TRUE(sheet->SetText(static_cast<int>(i), 0, counts[i].first));
        ASSERT_TRUE(sheet->SetInteger(static_cast<int>(i), 1, counts[i].second));
    }
    const fs::path out = dir_ / "статистика.xls";
    SaveOrFail(*book, out);
    ExpectValid(out);
    const Dump after = ReadBack(out);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const int row = static_cast<int>(i);
        // ВЕЛОРУМ is sheet 1 in this fixture, so its cells are keyed (1, row, column).
        EXPECT_EQ(after.cells.at({1, row, 0}).value, counts[i].first);
        // Integers read back with the number format "0" from the template; -7 becomes "-7.0".
        EXPECT_EQ(after.cells.at({1, row, 1}),
                  (Cell{2, "0", std::to_string(counts[i].second) + ".0"}));
    }
    ExpectSameSheet(template_file, out, "Сводка");
    ExpectSameSheet(template_file, out, "Прочее");
    // An empty written map means any template cell at the filled positions on sheet 1 would be
    // reported as changed, so those positions must be empty in the template.
    ExpectUntouchedCellsKept(ReadBack(template_file), after, {});
}

// A copy of a sheet goes after the last one, with the template's columns and cells but none of
// the cells written before; names are refused as a spreadsheet application refuses them.
TEST_F(XlsTest, SheetCopiesGoAfterTheLastSheet) {
    const fs::path template_file = Fixture("statistics");
    auto book = OpenOrFail(template_file);
    ASSERT_TRUE(book);
    // Written before the copy is made; this text must not appear on the copy.
    ASSERT_TRUE(book->SheetAt(1)->SetText(0, 0, "на первом листе"));
    std::string error;
    // Refused in turn: an empty name, a name that differs from an existing sheet only in case, and
    // a name longer than 31 characters.
    for (const char* refused : {"", "велорум", "Имя длиннее тридцати одного знака!"})
        EXPECT_EQ(book->AddSheetCopy(1, refused, &error), nullptr) << refused;
    // Source index 5 does not exist, so no copy is made.
    EXPECT_EQ(book->AddSheetCopy(5, "Копия", &error), nullptr);
    xls::Sheet* copy = book->AddSheetCopy(1, "Велорум (2)", &error);
    ASSERT_TRUE(copy) << error;
    EXPECT_EQ(book->SheetCount(), 4);
    ASSERT_TRUE(copy->SetText(1, 0, "на копии"));
    const fs::path out = dir_ / "копия.xls";
    SaveOrFail(*book, out);
    ExpectValid(out);
    const Dump before = ReadBack(template_file);
    const Dump after = ReadBack(out);
    ASSERT_EQ(after.sheets.size(), 4u);
    EXPECT_EQ(after.sheets[3], "Велорум (2)");
    EXPECT_EQ(after.cells.at({1, 0, 0}).value, "на первом листе");
    EXPECT_EQ(after.cells.at({3, 1, 0}).value, "на копии");
    // The copy has a cell at A1 exactly when the template's sheet 1 had one, so the earlier write
    // is not carried over.
    EXPECT_EQ(after.cells.count({3, 0, 0}), before.cells.count({1, 0, 0}));
    // Every column setting of the source sheet must reappear under the copy's index 3.
    for (const auto& [key, column] : before.columns) {
        if (key.first == 1) {
            EXPECT_EQ(after.columns.at({3, key.second}), column) << key.second;
        }
    }
    ExpectSameSheet(template_file, out, "Сводка");
}

// SHIPPED_TEMPLATES points at the templates the program ships. The patient template takes a full
// row of 19 columns.
TEST_F(XlsTest, ShippedTemplatesTakeAPatientRowAndStatistics) {
    const fs::path templates = SHIPPED_TEMPLATES;
    {
        auto book = OpenOrFail(templates / "шаблон.xls");
        ASSERT_TRUE(book);
        xls::Sheet* sheet = book->SheetAt(0);
        ASSERT_TRUE(sheet);
        for (int col = 0; col < 19; ++col) {
            // Zero-based columns 5 and 14 to 17 are dates; all other columns are text.
            const bool date = col == 5 || (col >= 14 && col <= 17);
            if (date) {
                ASSERT_TRUE(sheet->SetDate(1, col, Serial(1970, 5, 17, 13, 5)));
            } else {
                ASSERT_TRUE(sheet->SetText(1, col, "Значение " + std::to_string(col + 1)));
            }
        }
        const fs::path out = dir_ / "выгрузка.xls";
        SaveOrFail(*book, out);
        ExpectValid(out);
        const Dump dump = ReadBack(out);
        for (int col = 0; col < 19; ++col) {
            const bool date = col == 5 || (col >= 14 && col <= 17);
            // Row 0 holds the headings, which must stay text.
            EXPECT_EQ(dump.cells.at({0, 0, col}).type, 1) << "heading of column " << col + 1;
            const Cell& cell = dump.cells.at({0, 1, col});
            if (date) {
                // The template's date format shows only the day, yet the stored value keeps the
                // time 13:05.
                EXPECT_EQ(cell, (Cell{3, "dd.mm.yyyy", "1970-05-17 13:05:00"})) << col + 1;
            } else {
                // Text cells take the template's text format "@".
                EXPECT_EQ(cell, (Cell{1, "@", "Значение " + std::to_string(col + 1)})) << col + 1;
            }
        }
        EXPECT_EQ(dump.cells.at({0, 0, 0}).value, "Медицинская организация");
    }
    {
        auto book = OpenOrFail(templates / "статистика.xls");
        ASSERT_TRUE(book);
        xls::Sheet* sheet = book->FindSheet("Велорум");
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->SetText(0, 0, "ГБУЗ «Диспансер»"));
        ASSERT_TRUE(sheet->SetInteger(0, 1, 1523));
        const fs::path out = dir_ / "статистика на.xls";
        SaveOrFail(*book, out);
        ExpectValid(out);
        const Dump dump = ReadBack(out);
        EXPECT_EQ(dump.cells.at({0, 0, 0}), (Cell{1, "@", "ГБУЗ «Диспансер»"}));
        EXPECT_EQ(dump.cells.at({0, 0, 1}), (Cell{2, "0", "1523.0"}));
        ExpectSameSheet(templates / "статистика.xls", out, "Пояснения");
    }
}

// Converts the filled templates to CSV with LibreOffice and checks what a user would see. Skipped
// when soffice is not installed.
TEST_F(XlsTest, LibreOfficeShowsFilledShippedTemplatesAsMeant) {
    const fs::path soffice = "/usr/bin/soffice";
    if (!fs::exists(soffice)) GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is absent";
    const fs::path templates = SHIPPED_TEMPLATES;
    // Both files are written in the blocks below and then converted in a single soffice call.
    const fs::path patients = dir_ / "выгрузка.xls", statistics = dir_ / "статистика.xls";
    {
        auto book = OpenOrFail(templates / "шаблон.xls");
        ASSERT_TRUE(book);
        xls::Sheet* sheet = book->SheetAt(0);
        const char* texts[] = {
            "ГБУЗ «ОНД»", "123-456-789 64", "ИВАНОВ",  "ИВАН",      "ИВАНОВИЧ", "",
            "Мужской",    "Центральный",    "Щёлково", "Советская", "1",        "2",
            "Архивный",   "F10.2",          "",        "",          "",         "",
            "Выбыл"};
        for (int col = 0; col < 19; ++col) {
            const bool date = col == 5 || (col >= 14 && col <= 17);
            // Date column col gets 17 May 1970 plus col days. So index 5 shows 22.05.1970 and
            // index 14 shows 31.05.1970.
            ASSERT_TRUE(date ? sheet->SetDate(1, col, Serial(1970, 5, 17) + col)
                             : sheet->SetText(1, col, texts[col]));
        }
        SaveOrFail(*book, patients);
    }
    {
        auto book = OpenOrFail(templates / "статистика.xls");
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->FindSheet("Велорум")->SetText(0, 0, "ГБУЗ «ОНД»"));
        ASSERT_TRUE(book->FindSheet("Велорум")->SetInteger(0, 1, 1523));
        SaveOrFail(*book, statistics);
    }
    // Every sheet to CSV as displayed (UTF-8), with a private profile.
    const std::string command =
        Quote(soffice.string()) + " -env:UserInstallation=file://" + (dir_ / "profile").string() +
        " --headless --convert-to " +
        Quote("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1") +
        " --outdir " + Quote((dir_ / "csv").string()) + " " + Quote(patients.string()) + " " +
        Quote(statistics.string()) + " >/dev/null 2>&1";
    // std::system returns 0 only when soffice ran and exited with 0. Its output is discarded, so a
    // failure shows only as a nonzero status.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The converter writes one CSV per sheet, named after the book and the sheet.
    const std::string patient_csv = ReadText(dir_ / "csv" / "выгрузка-Пациенты.csv");
    // rfind at position 0 checks that the CSV starts with the heading row.
    EXPECT_EQ(patient_csv.rfind("Медицинская организация,СНИЛС,Фамилия,", 0), 0u) << patient_csv;
    EXPECT_NE(patient_csv.find("\nГБУЗ «ОНД»,123-456-789 64,ИВАНОВ,ИВАН,ИВАНОВИЧ,22.05.1970,"
                               "Мужской,Центральный,Щёлково,Советская,1,2,Архивный,F10.2,"
                               "31.05.1970,01.06.1970,02.06.1970,03.06.1970,Выбыл"),
              std::string::npos)
        << patient_csv;
    // The statistics sheet must hold exactly the one filled row and nothing else.
    EXPECT_EQ(ReadText(dir_ / "csv" / "статистика-Велорум.csv"), "ГБУЗ «ОНД»,1523\n");
}

// Thousands of distinct strings and several very long ones push the shared string table far past
// one record. It must be split across CONTINUE records and still read back correctly.
TEST_F(XlsTest, LargeStringTableRunsOverContinueRecords) {
    const fs::path template_file = Fixture("big-strings");
    auto book = OpenOrFail(template_file);
    ASSERT_TRUE(book);
    xls::Sheet* sheet = book->SheetAt(0);
    std::map<CellKey, std::string> texts;
    // Records every written text by its key, so each can be checked after saving and excluded from
    // the unchanged-cell check.
    const auto put = [&](int row, int col, const std::string& text) {
        ASSERT_TRUE(sheet->SetText(row, col, text));
        texts[{0, row, col}] = text;
    };
    for (int row = 0; row < 4000; ++row) {
        put(row, 2, "Новая строка " + std::to_string(row) + " Щёлково");
        // The same text goes into 4000 cells, and each must still read back as written.
        put(row, 3, "повтор");  // one shared string for many cells
    }
    std::string cyrillic, emoji;
    for (int i = 0; i < 12000; ++i) cyrillic += "Ю";
    // Each "a" is followed by a four-byte UTF-8 character that takes a surrogate pair in UTF-16.
    for (int i = 0; i < 5000; ++i) emoji += "a\xF0\x9F\x98\x80";  // pairs at odd positions
    put(0, 4, cyrillic);
    put(1, 4, std::string(10000, 'Z'));
    put(2, 4, emoji);
    // Overwrites a cell the template already holds; the new text must replace the old one.
    put(3, 1, "заменяет длинную строку");
    const fs::path out = dir_ / "out.xls";
    SaveOrFail(*book, out);
    ExpectValid(out);
    const Dump before = ReadBack(template_file);
    const Dump after = ReadBack(out);
    for (const auto& [key, text] : texts) EXPECT_EQ(after.cells.at(key).value, text);
    std::map<CellKey, Cell> written;
    // Only the keys matter here; the values are placeholders.
    for (const auto& [key, text] : texts) written[key] = {};
    ExpectUntouchedCellsKept(before, after, written);
}

TEST_F(XlsTest, SavedWorkbookServesAsTemplateAgain) {
    // xlwt pads its Workbook stream to 4096 bytes; the filled copy is smaller and lands in
    // the compound file's mini stream, which must read back as well.
    const fs::path first = dir_ / "first.xls";
    {
        auto book = OpenOrFail(Fixture("plain"));
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->SheetAt(0)->SetText(1, 0, "первая запись"));
        SaveOrFail(*book, first);
    }
    // A whole file under 4096 bytes means its Workbook stream falls below the compound file's
    // 4096-byte cutoff and is kept in the mini stream.
    ASSERT_LT(fs::file_size(first), 4096u);
    const fs::path second = dir_ / "second.xls";
    {
        // The saved output is reopened as a template, so the reader must find the Workbook stream
        // inside the mini stream.
        auto book = OpenOrFail(first);
        ASSERT_TRUE(book);
        // Enough rows to move the Workbook stream out of the mini stream again.
        for (int row = 2; row < 300; ++row)
            ASSERT_TRUE(book->SheetAt(0)->SetText(row, 0, "запись " + std::to_string(row)));
        SaveOrFail(*book, second);
    }
    // A file over 8192 bytes shows the stream has grown past the mini stream cutoff again.
    ASSERT_GT(fs::file_size(second), 8192u);
    ExpectValid(second);
    const Dump dump = ReadBack(second);
    // Both the fixture's heading and the first round's row must survive the two rounds.
    EXPECT_EQ(dump.cells.at({0, 0, 0}).value, "Заголовок");
    EXPECT_EQ(dump.cells.at({0, 1, 0}).value, "первая запись");
    EXPECT_EQ(dump.cells.at({0, 299, 0}).value, "запись 299");
}

// This fixture holds only a number, so the first text write must create the shared string table.
TEST_F(XlsTest, TemplateWithoutStringTableGetsOneAfterItsBof) {
    const fs::path filled = dir_ / "filled.xls";
    {
        auto book = OpenOrFail(Fixture("no-strings"));
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->SheetAt(0)->SetText(1, 0, "первая запись"));
        SaveOrFail(*book, filled);
    }
    // The filled file must open again with this library, not only with xlrd.
    ASSERT_TRUE(OpenOrFail(filled));
    ExpectValid(filled);
    const Dump dump = ReadBack(filled);
    // The fixture's single cell is a number.
    EXPECT_EQ(dump.cells.at({0, 0, 0}).value, "42.0");
    EXPECT_EQ(dump.cells.at({0, 1, 0}).value, "первая запись");
}

TEST_F(XlsTest, WorkbookMadeByExcelKeepsItsStreamsAndSheets) {
    // A sample workbook installed with python3-xlrd; the test is skipped when it is absent.
    const fs::path sample = "/usr/share/doc/python3-xlrd/examples/namesdemo.xls";
    if (!fs::exists(sample)) GTEST_SKIP() << "python3-xlrd's example workbook is not installed";
    auto book = OpenOrFail(sample);
    ASSERT_TRUE(book);
    ASSERT_GT(book->SheetCount(), 1);
    xls::Sheet* sheet = book->SheetAt(0);
    // Rows 20 to 319 each receive a name in column 0 and a date in column 1.
    for (int row = 0; row < 300; ++row) {
        ASSERT_TRUE(sheet->SetText(row + 20, 0, "Пациент " + std::to_string(row)));
        ASSERT_TRUE(sheet->SetDate(row + 20, 1, Serial(1980, 1, 1) + row));
    }
    const fs::path out = dir_ / "out.xls";
    SaveOrFail(*book, out);
    ExpectValid(out);
    // The tool compares the compound file's streams with the sample's.
    const ToolResult streams = RunTool({"same-streams", sample.string(), out.string()});
    EXPECT_EQ(streams.status, 0) << streams.output;
    const Dump before = ReadBack(sample);
    const Dump after = ReadBack(out);
    std::map<CellKey, Cell> written;
    for (int row = 0; row < 300; ++row) {
        written[{0, row + 20, 0}] = {};
        written[{0, row + 20, 1}] = {};
        EXPECT_EQ(after.cells.at({0, row + 20, 0}).value, "Пациент " + std::to_string(row));
    }
    ExpectUntouchedCellsKept(before, after, written);
    // Every sheet after the first is compared as a whole.
    for (int i = 1; i < book->SheetCount(); ++i)
        ExpectSameSheet(sample, out, book->SheetAt(i)->Name());
}

// The fixture uses the 1904 date system. SetDate still takes a serial counted from 30 December
// 1899, and the cell must read back as the same calendar day and time.
TEST_F(XlsTest, DatesFollowTheWorkbooksDateSystem) {
    auto book = OpenOrFail(Fixture("date1904"));
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->SheetAt(0)->SetDate(0, 0, Serial(2021, 3, 1, 12, 0)));
    const fs::path out = dir_ / "out.xls";
    SaveOrFail(*book, out);
    const Dump dump = ReadBack(out);
    // datemode 1 is xlrd's flag for the 1904 system.
    EXPECT_EQ(dump.datemode, 1);
    EXPECT_EQ(dump.cells.at({0, 0, 0}), (Cell{3, "DD.MM.YYYY", "2021-03-01 12:00:00"}));
}

// Spreadsheets count a 29 February 1900 that never was, so their serials of the days before
// 1 March 1900 show another day in one reader and the right one in another (xlrd calls them
// ambiguous); such days, and the days before any serial, go into the cell as text. From
// 1 March 1900 on the serial must read back as the same day under the leap-year rule.
TEST_F(XlsTest, DatesWithoutAFaithfulSerialAreWrittenAsText) {
    using namespace std::chrono;
    struct Case {
        double value;
        Cell expected;
    };
    // A date that has no faithful serial is stored as text in day.month.year form, under the date
    // format.
    const auto text = [](const char* shown) { return Cell{1, "DD.MM.YYYY", shown}; };
    std::vector<Case> cases = {
        {Serial(1812, 9, 7), text("07.09.1812")},
        // Before 1899-12-30 the time of day still counts forwards from midnight.
        {Serial(1850, 1, 1) - 0.25, text("01.01.1850 06:00:00")},
        {Serial(9999, 12, 31), {3, "DD.MM.YYYY", "9999-12-31 00:00:00"}},
        {Serial(9999, 12, 31) + 1, text("01.01.10000")},
    };
    // Walks day by day across the end of 1899 and the fictitious 29 February 1900. Values run from
    // -5 (25 December 1899) to 65 (5 March 1900). Values 1 to 60 cover 31 December 1899 to 28
    // February 1900 and must go in as text. 1 March 1900, value 61, is the first one stored as a
    // serial.
    for (sys_days day = 1899y / December / 25; day <= 1900y / March / 5; day += days{1}) {
        const year_month_day date{day};
        char shown[16], iso[24];
        std::snprintf(shown, sizeof shown, "%02u.%02u.%04d", unsigned{date.day()},
                      unsigned{date.month()}, int{date.year()});
        std::snprintf(iso, sizeof iso, "%04d-%02u-%02u 00:00:00", int{date.year()},
                      unsigned{date.month()}, unsigned{date.day()});
        // Days since 30 December 1899, the same count that Serial produces.
        const double value = (day - sys_days{1899y / December / 30}).count();
        if (value == 0) continue;  // the register's "no date"
        cases.push_back(
            {value, day < 1900y / March / 1 ? text(shown) : Cell{3, "DD.MM.YYYY", iso}});
    }
    // Each case goes into column 3 of its own row, starting at row 10.
    auto book = OpenOrFail(Fixture("patients"));
    ASSERT_TRUE(book);
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(book->SheetAt(0)->SetDate(10 + static_cast<int>(i), 3, cases[i].value));
    const fs::path out = dir_ / "out.xls";
    SaveOrFail(*book, out);
    ExpectValid(out);
    const Dump dump = ReadBack(out);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(dump.cells.at({0, 10 + static_cast<int>(i), 3}), cases[i].expected)
            << "value " << cases[i].value;

    // In the 1904 system, 1 January 1904 is serial 0 and earlier days have no serial. The test
    // expects both to be stored as text, and 2 January 1904 as a date.
    auto book1904 = OpenOrFail(Fixture("date1904"));
    ASSERT_TRUE(book1904);
    const double values1904[] = {Serial(1903, 12, 31), Serial(1904, 1, 1), Serial(1904, 1, 2)};
    for (int row = 0; row < 3; ++row)
        ASSERT_TRUE(book1904->SheetAt(0)->SetDate(row, 0, values1904[row]));
    // Overwrites the first book's output; only the 1904 results are read from this point on.
    SaveOrFail(*book1904, out);
    const Dump dump1904 = ReadBack(out);
    EXPECT_EQ(dump1904.cells.at({0, 0, 0}), text("31.12.1903"));
    EXPECT_EQ(dump1904.cells.at({0, 1, 0}), text("01.01.1904"));
    EXPECT_EQ(dump1904.cells.at({0, 2, 0}), (Cell{3, "DD.MM.YYYY", "1904-01-02 00:00:00"}));
}

// Fills every row up to kMaxRow with a 40-letter Cyrillic prefix plus the row number, then writes
// the sheet's last cell.
TEST_F(XlsTest, LastRowOfTheSheetAndAFileOverSevenMegabytes) {
    // Past 109 FAT sectors the compound file needs DIFAT sectors.
    auto book = OpenOrFail(Fixture("plain"));
    ASSERT_TRUE(book);
    xls::Sheet* sheet = book->SheetAt(0);
    std::string padding;
    for (int i = 0; i < 40; ++i) padding += "Ж";
    for (int row = 1; row <= xls::kMaxRow; ++row)
        ASSERT_TRUE(sheet->SetText(row, 0, padding + std::to_string(row)));
    ASSERT_TRUE(sheet->SetInteger(xls::kMaxRow, xls::kMaxColumn, 255));
    const fs::path out = dir_ / "big.xls";
    SaveOrFail(*book, out);
    // 7u << 20 is 7 MiB, that is 7340032 bytes.
    EXPECT_GT(fs::file_size(out), 7u << 20);
    ExpectValid(out);
    const Dump dump = ReadBack(out);
    EXPECT_EQ(dump.cells.at({0, xls::kMaxRow, 0}).value, padding + std::to_string(xls::kMaxRow));
    EXPECT_EQ(dump.cells.at({0, xls::kMaxRow, xls::kMaxColumn}).value, "255.0");
    // Filling starts at row 1, so the fixture's heading in row 0 must stay as it was.
    EXPECT_EQ(dump.cells.at({0, 0, 0}).value, "Заголовок");
}

TEST_F(XlsTest, RefusesFilesItCannotFillWithAClearMessage) {
    // Each case names a fixture kind the tool builds, or null for a path that is never created,
    // and a phrase the error must contain.
    const struct {
        const char* fixture;  // nullptr: a path that does not exist
        const char* message;
    } cases[] = {
        {nullptr, "не найден"},
        {"empty", "не является книгой Excel 97–2003"},
        {"text", "не является книгой Excel 97–2003"},
        {"xlsx", "Excel 2007 и новее"},
        {"truncated", "повреждён"},
        {"encrypted", "защищена паролем"},
        {"biff5", "устаревшем формате"},
        {"book-stream", "устаревшем формате"},
        {"biff4", "устаревшем формате"},
    };
    // Open must fail, and its message must contain both the expected phrase and the file's path.
    for (const auto& c : cases) {
        // The null case refers to шаблон.xls, which never exists in the fresh directory.
        const fs::path file = c.fixture ? Fixture(c.fixture) : dir_ / "шаблон.xls";
        std::string error;
        EXPECT_EQ(xls::Workbook::Open(file, &error), nullptr) << (c.fixture ? c.fixture : "");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
}

TEST_F(XlsTest, RefusesCellsOutsideTheSheetAndValuesItCannotStore) {
    const fs::path template_file = Fixture("patients");
    auto book = OpenOrFail(template_file);
    ASSERT_TRUE(book);
    xls::Sheet& sheet = *book->SheetAt(0);
    const struct {
        int row, col;
    } outside[] = {{xls::kMaxRow + 1, 0}, {0, xls::kMaxColumn + 1}, {-1, 0}, {0, -1}};
    // Each position is one past the last row or column, or negative. All four setters must refuse
    // it with the same message.
    for (const auto& cell : outside) {
        const std::vector<std::function<bool(std::string*)>> setters = {
            [&](std::string* e) { return sheet.SetText(cell.row, cell.col, "x", e); },
            [&](std::string* e) { return sheet.SetInteger(cell.row, cell.col, 1, e); },
            [&](std::string* e) { return sheet.SetNumber(cell.row, cell.col, 1, e); },
            [&](std::string* e) { return sheet.SetDate(cell.row, cell.col, 40000, e); },
        };
        for (const auto& set : setters) {
            std::string error;
            EXPECT_FALSE(set(&error)) << cell.row << "," << cell.col;
            EXPECT_NE(error.find("вне листа"), std::string::npos) << error;
        }
    }
    std::string error;
    // NaN and infinity are refused; their messages are not checked.
    EXPECT_FALSE(sheet.SetNumber(1, 1, std::nan(""), &error));
    EXPECT_FALSE(sheet.SetDate(1, 1, INFINITY, &error));
    // 32768 characters is one over the limit named in the message, while exactly 32767 is
    // accepted.
    EXPECT_FALSE(sheet.SetText(1, 1, std::string(32768, 'a'), &error));
    EXPECT_NE(error.find("32767"), std::string::npos) << error;
    EXPECT_TRUE(sheet.SetText(1, 1, std::string(32767, 'a'), &error)) << error;
    const fs::path out = dir_ / "out.xls";
    SaveOrFail(*book, out);
    ExpectValid(out);
    // Only the accepted text at (1, 1) may differ; none of the refused writes may leave a trace.
    std::map<CellKey, Cell> written = {{{0, 1, 1}, {}}};
    ExpectUntouchedCellsKept(ReadBack(template_file), ReadBack(out), written);
}

TEST_F(XlsTest, RefusesCellsOtherCellsDependOnAndSheetsWithoutCells) {
    {
        auto book = OpenOrFail(Fixture("array-formula"));
        ASSERT_TRUE(book);
        std::string error;
        // Row 6, column 2 lies under an array formula and is refused; the cell beside it is
        // accepted.
        EXPECT_FALSE(book->SheetAt(0)->SetText(6, 2, "x", &error));
        EXPECT_NE(error.find("формулу массива"), std::string::npos) << error;
        EXPECT_TRUE(book->SheetAt(0)->SetText(6, 3, "рядом можно", &error)) << error;
    }
    {
        auto book = OpenOrFail(Fixture("chart-sheet"));
        ASSERT_TRUE(book);
        // The second sheet of this fixture is a chart sheet and has no cells.
        xls::Sheet* chart = book->SheetAt(1);
        EXPECT_FALSE(chart->IsWorksheet());
        std::string error;
        EXPECT_FALSE(chart->SetInteger(0, 0, 1, &error));
        EXPECT_NE(error.find("не содержит ячеек"), std::string::npos) << error;
        EXPECT_TRUE(book->SheetAt(0)->IsWorksheet());
    }
}

// Each failed save must leave the directory listing exactly as it was, with no partial or
// temporary file left behind.
TEST_F(XlsTest, FailedSaveLeavesNoFileBehind) {
    const fs::path template_file = Fixture("plain");
    auto book = OpenOrFail(template_file);
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->SheetAt(0)->SetText(1, 0, "данные"));
    const fs::path read_only = dir_ / "только чтение";
    fs::create_directory(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path occupied = dir_ / "занято.xls";
    fs::create_directory(occupied);
    // The first two targets are a path whose folder does not exist and a path that is an existing
    // directory.
    std::vector<fs::path> targets = {dir_ / "нет папки" / "out.xls", occupied};
    if (::geteuid() != 0) targets.push_back(read_only / "out.xls");  // root writes anyway
    const auto files_before = FilesInDir();
    for (const fs::path& target : targets) {
        std::string error;
        EXPECT_FALSE(book->Save(target, &error)) << target;
        EXPECT_NE(error.find("Не удалось сохранить файл"), std::string::npos) << error;
        EXPECT_EQ(FilesInDir(), files_before) << target;
    }
    // The occupied path must still be a directory, and nothing may have been written into the
    // read-only one.
    EXPECT_TRUE(fs::is_directory(occupied));
    EXPECT_TRUE(fs::is_empty(read_only));

    // A write that fails half-way (file size limit) keeps the existing file as it was.
    const fs::path existing = dir_ / "existing.xls";
    // A file with the known content "old", whose bytes are checked after the failed save.
    std::ofstream(existing) << "old";
    const auto files_with_existing = FilesInDir();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the size limit return an error instead of ending the
    // process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // With the limit at 1000 bytes, the save is expected to fail part-way through writing.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The old limit and signal handler are restored right after this call and before any
    // assertion. So a failing check cannot leave the limit in force for the tests that follow.
    const bool saved_anyway = book->Save(existing, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(saved_anyway);
    EXPECT_NE(error.find("Не удалось сохранить файл"), std::string::npos) << error;
    EXPECT_EQ(ReadText(existing), "old");
    EXPECT_EQ(FilesInDir(), files_with_existing);

    // Saving over an existing file replaces it whole.
    SaveOrFail(*book, existing);
    // The final save replaces "old" with a complete workbook that passes validation.
    ExpectValid(existing);
}

}  // namespace
